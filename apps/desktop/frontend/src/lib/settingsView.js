// The Settings view's loads and actions over an injected invoke: the interval, the agent
// auto-send switch, saving the three page settings, the debug bundle and the paths the
// page names. Plain JavaScript with its own small state, started and stopped with the view.

import { Command } from './commands.js';
import { createObservable, errorText, safeInvoke } from './observable.js';
import { PAGE_SETTINGS } from './shell.js';
import { DEFAULT_INTERVAL, SETTING_KEYS, isOn, parseInterval } from './settings.js';
import { createTimers } from './timers.js';

export const SAVED_MS = 2500;
export const BUNDLE_LABEL_MS = 5000;

export function settingsInitialState() {
  return { interval: DEFAULT_INTERVAL, autosend: false, autosendBusy: false, saving: false, saved: false, bundle: null, paths: null };
}

// onError(err): the shell's banner; onSaved(values): the shell keeps the three texts.
export function createSettingsModel({ invoke, onError = () => {}, onSaved = () => {}, log = console }) {
  const store = createObservable(settingsInitialState());
  const { getState } = store;
  let running = false;
  const timers = createTimers();

  // Nothing lands after stop().
  const set = (patch) => {
    if (running) store.set(patch);
  };
  const { later } = timers;
  const call = safeInvoke(invoke);
  const readSetting = (key) => call(Command.getSetting, { key });

  function start() {
    running = true;
    readSetting(SETTING_KEYS.syncInterval).then((v) => set({ interval: parseInterval(v) }), () => {});
    readSetting(SETTING_KEYS.autosend).then((v) => set({ autosend: isOn(v) }), () => {});
    call(Command.getDataPaths).then((paths) => set({ paths: paths && typeof paths === 'object' ? paths : null }), () => {});
  }

  function stop() {
    running = false;
    timers.clearAll();
  }

  function selectInterval(minutes) {
    set({ interval: minutes });
    return call(Command.setSetting, { key: SETTING_KEYS.syncInterval, value: String(minutes) }).catch(() => {});
  }

  // Shows what the store holds after the write: a failed write or read keeps the label.
  async function toggleAutosend() {
    if (getState().autosendBusy) return;
    set({ autosendBusy: true });
    try {
      await call(Command.setSetting, { key: SETTING_KEYS.autosend, value: getState().autosend ? 'false' : 'true' });
      set({ autosend: isOn(await readSetting(SETTING_KEYS.autosend)) });
    } catch (err) {
      onError(err);
    } finally {
      set({ autosendBusy: false });
    }
  }

  async function save(texts) {
    if (getState().saving) return;
    set({ saving: true });
    try {
      await Promise.all(
        Object.entries(PAGE_SETTINGS).map(([name, key]) => call(Command.setSetting, { key, value: texts[name] ?? '' })),
      );
    } catch (err) {
      log.warn('saving settings failed:', err);
      set({ saving: false });
      return;
    }
    set({ saving: false, saved: true });
    onSaved({ triageContext: texts.triageContext, draftTone: texts.draftTone, draftSignature: texts.draftSignature });
    later(() => set({ saved: false }), SAVED_MS);
  }

  async function exportBundle() {
    if (getState().bundle?.busy) return;
    set({ bundle: { busy: true } });
    let outcome;
    try {
      outcome = { path: await call(Command.exportDebugBundle) };
    } catch (err) {
      outcome = { error: errorText(err) };
    }
    set({ bundle: outcome });
    later(() => set({ bundle: null }), BUNDLE_LABEL_MS);
  }

  return {
    getState,
    subscribe: store.subscribe,
    start,
    stop,
    actions: { selectInterval, toggleAutosend, save, exportBundle },
  };
}
