import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { createFakeBridge } from '../testing/fakeBridge.js';
import { BUNDLE_IDLE, bundleLabel } from './settings.js';
import { createSettingsModel } from './settingsView.js';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

// A settings table behind get_setting / set_setting; `failWrite` refuses writes of one key.
function store(initial = {}, { failWrite, failRead } = {}) {
  const values = { ...initial };
  return createFakeBridge({
    get_setting: ({ key }) => {
      if (key === failRead) throw 'read failed';
      return values[key] ?? null;
    },
    set_setting: ({ key, value }) => {
      if (key === failWrite) throw 'database is locked';
      values[key] = value;
      return null;
    },
    get_data_paths: { dataDir: '/h/data', veltoDir: '/h' },
    export_debug_bundle: '/d/velto-debug.zip',
  });
}

async function started(bridge, opts = {}) {
  const model = createSettingsModel({ invoke: bridge.invoke, ...opts });
  model.start();
  await vi.advanceTimersByTimeAsync(0);
  return model;
}

describe('the Settings view model', () => {
  test('reads the interval, the switch and the paths when shown; a click stores the interval', async () => {
    const bridge = store({ sync_interval_minutes: '45', agent_autosend_enabled: 'true' });
    const model = await started(bridge);
    expect(model.getState()).toMatchObject({ interval: 45, autosend: true, paths: { veltoDir: '/h' } });
    await model.actions.selectInterval(180);
    expect(bridge.callsOf('set_setting').at(-1).args).toEqual({ key: 'sync_interval_minutes', value: '180' });
    expect(model.getState().interval).toBe(180);
  });

  test('the switch shows what the store holds after the write', async () => {
    const bridge = store({ agent_autosend_enabled: 'true' });
    const model = await started(bridge);
    await model.actions.toggleAutosend();
    expect(bridge.callsOf('set_setting').at(-1).args).toEqual({ key: 'agent_autosend_enabled', value: 'false' });
    expect(bridge.callsOf('get_setting').filter((c) => c.args.key === 'agent_autosend_enabled')).toHaveLength(2);
    expect(model.getState().autosend).toBe(false);
  });

  test.each([
    ['write', { failWrite: 'agent_autosend_enabled' }, 'database is locked'],
    ['re-read', { failRead: 'agent_autosend_enabled' }, 'read failed'],
  ])('a failed %s keeps the label and tells the banner', async (_, failure, text) => {
    const bridge = store({ agent_autosend_enabled: 'true' }, failure);
    const onError = vi.fn();
    const model = createSettingsModel({ invoke: bridge.invoke, onError });
    model.start();
    await vi.advanceTimersByTimeAsync(0);
    const before = model.getState().autosend;
    await model.actions.toggleAutosend();
    expect(model.getState().autosend).toBe(before);
    expect(onError).toHaveBeenCalledWith(text);
    expect(model.getState().autosendBusy).toBe(false);
  });

  test('Save stores the three texts, runs onSaved and shows "saved ✓" for 2.5 s; a failure reports nothing', async () => {
    const onSaved = vi.fn();
    const bridge = store();
    const model = await started(bridge, { onSaved });
    const texts = { triageContext: '', draftTone: 'warm', draftSignature: 'Jo' };
    await model.actions.save(texts);
    expect(bridge.callsOf('set_setting').map((c) => c.args)).toEqual([
      { key: 'triage_context', value: '' },
      { key: 'draft_tone', value: 'warm' },
      { key: 'draft_signature', value: 'Jo' },
    ]);
    expect(onSaved).toHaveBeenCalledWith(texts);
    expect(model.getState().saved).toBe(true);
    await vi.advanceTimersByTimeAsync(2500);
    expect(model.getState().saved).toBe(false);

    const failing = store({}, { failWrite: 'draft_tone' });
    const onSaved2 = vi.fn();
    const log = { warn: vi.fn() };
    const m2 = await started(failing, { onSaved: onSaved2, log });
    await m2.actions.save(texts);
    expect(onSaved2).not.toHaveBeenCalled();
    expect(m2.getState()).toMatchObject({ saved: false, saving: false });
    expect(log.warn).toHaveBeenCalled();
  });

  test('the debug bundle label: busy, the outcome, back after 5 s', async () => {
    const bridge = store();
    bridge.handlers.export_debug_bundle = () => {
      throw 'zip failed';
    };
    const model = await started(bridge);
    const done = model.actions.exportBundle();
    expect(bundleLabel(model.getState().bundle)).toBe('Zipping…');
    await done;
    expect(bundleLabel(model.getState().bundle)).toBe('Failed: zip failed');
    await vi.advanceTimersByTimeAsync(4999);
    expect(bundleLabel(model.getState().bundle)).toBe('Failed: zip failed');
    await vi.advanceTimersByTimeAsync(1);
    expect(bundleLabel(model.getState().bundle)).toBe(BUNDLE_IDLE);
    bridge.handlers.export_debug_bundle = '/d/x.zip';
    await model.actions.exportBundle();
    expect(bundleLabel(model.getState().bundle)).toBe('Saved to Desktop · revealed in Finder ✓');
    model.stop();
  });
});
