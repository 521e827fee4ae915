// The Settings view's loads and actions over an injected invoke: the interval, the agent
// auto-send switch, saving the three page settings, the debug bundle and the paths the
// page names. Plain JavaScript with its own small state, started and stopped with the view.

import { Command } from './commands.js';
import { PAGE_SETTINGS, errorText } from './shell.js';
import { DEFAULT_INTERVAL, SETTING_KEYS, isOn, parseInterval } from './settings.js';

export const SAVED_MS = 2500;
export const BUNDLE_LABEL_MS = 5000;

export function settingsInitialState() {
  return { interval: DEFAULT_INTERVAL, autosend: false, autosendBusy: false, saving: false, saved: false, bundle: null, paths: null };
}

// onError(err): the shell's banner; onSaved(values): the shell keeps the three texts.
export function createSettingsModel({ invoke, onError = () => {}, onSaved = () => {}, log = console }) {
  let state = settingsInitialState();
  let running = false;
  const subscribers = new Set();
  const timers = new Set();

  const set = (patch) => {
    if (!running) return;
    state = { ...state, ...patch };
    for (const fn of subscribers) fn();
  };
  const later = (fn, ms) => {
    const id = setTimeout(() => {
      timers.delete(id);
      fn();
    }, ms);
    timers.add(id);
    return id;
  };
  const call = (name, args) => {
    try {
      return Promise.resolve(invoke(name, args));
    } catch (err) {
      return Promise.reject(err);
    }
  };
  const readSetting = (key) => call(Command.getSetting, { key });

  function start() {
    running = true;
    readSetting(SETTING_KEYS.syncInterval).then((v) => set({ interval: parseInterval(v) }), () => {});
    readSetting(SETTING_KEYS.autosend).then((v) => set({ autosend: isOn(v) }), () => {});
    call(Command.getDataPaths).then((paths) => set({ paths: paths && typeof paths === 'object' ? paths : null }), () => {});
  }

  function stop() {
    running = false;
    for (const id of timers) clearTimeout(id);
    timers.clear();
  }

  function selectInterval(minutes) {
    set({ interval: minutes });
    return call(Command.setSetting, { key: SETTING_KEYS.syncInterval, value: String(minutes) }).catch(() => {});
  }

  // Shows what the store holds after the write: a failed write or read keeps the label.
  async function toggleAutosend() {
    if (state.autosendBusy) return;
    set({ autosendBusy: true });
    try {
      await call(Command.setSetting, { key: SETTING_KEYS.autosend, value: state.autosend ? 'false' : 'true' });
      set({ autosend: isOn(await readSetting(SETTING_KEYS.autosend)) });
    } catch (err) {
      onError(err);
    } finally {
      set({ autosendBusy: false });
    }
  }

  async function save(texts) {
    if (state.saving) return;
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
    if (state.bundle?.busy) return;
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
    getState: () => state,
    subscribe(fn) {
      subscribers.add(fn);
      return () => subscribers.delete(fn);
    },
    start,
    stop,
    actions: { selectInterval, toggleAutosend, save, exportBundle },
  };
}
