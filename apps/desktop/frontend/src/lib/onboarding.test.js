import { describe, expect, test, vi } from 'vitest';
import { createFakeBridge } from '../testing/fakeBridge.js';
import { createOnboarding, localOnText, onboardingStep } from './onboarding.js';

const status = (enabled, available) => ({ enabled, available, contactsLoaded: available ? 3 : 0 });

describe('the onboarding', () => {
  test.each([
    [{ skipped: false, contacts: status(false, false), imessageOn: false }, 'offer'],
    [{ skipped: false, contacts: null, imessageOn: false }, 'offer'],
    [{ skipped: false, contacts: status(true, false), imessageOn: false }, 'grant'],
    [{ skipped: false, contacts: null, imessageOn: true }, 'grant'],
    [{ skipped: false, contacts: status(true, true), imessageOn: false }, 'ready'],
    [{ skipped: true, contacts: status(false, false), imessageOn: false }, 'ready'],
    [{ skipped: true, contacts: status(true, false), imessageOn: true }, 'ready'],
  ])('%j shows %s', (state, step) => expect(onboardingStep(state)).toBe(step));

  const NO_DB = 'chat.db not found. Is this a Mac with Messages?';
  const UNREADABLE = 'Failed to open chat.db: unable to open database file. Is Full Disk Access granted?';
  // [name, Contacts after enabling, what connect_imessage does, the switch it leaves,
  //  starts, step, the line of what is on]
  test.each([
    ['both readable: starts', status(true, true), null, 'true', 1, 'ready', 'Contacts & iMessage on'],
    ['no Messages database beside readable Contacts', status(true, true), NO_DB, null, 0, 'ready', 'Contacts on'],
    ['no Messages database, Contacts unreadable', status(true, false), NO_DB, null, 0, 'grant', null],
    ['an unreadable Messages database keeps its switch', status(true, false), UNREADABLE, 'true', 0, 'grant', null],
  ])('turning on, %s', async (_, after, connectError, switchAfter, starts, step, line) => {
    let contacts = status(false, false);
    let imessageSwitch = null;
    const bridge = createFakeBridge({
      contacts_status: () => contacts,
      get_setting: ({ key }) => (key === 'imessage_enabled' ? imessageSwitch : null),
      enable_contacts: () => {
        contacts = after;
        throw 'enable failed';
      },
      connect_imessage: () => {
        imessageSwitch = switchAfter;
        if (connectError) throw connectError;
        return 'Synced 0 chats (0 messages) from iMessage';
      },
    });
    const onStart = vi.fn();
    const model = createOnboarding({ invoke: bridge.invoke, onStart });
    await model.start();
    expect(onboardingStep(model.getState())).toBe('offer');
    const run = model.actions.turnOn();
    expect(model.getState().busy).toBe(true);
    await run;
    expect(bridge.calls.map((c) => c.name).slice(-4, -2)).toEqual(['enable_contacts', 'connect_imessage']);
    // The error stays for the page; the switch is what the backend kept.
    expect(model.getState()).toMatchObject({ busy: false, imessageOn: switchAfter === 'true', imessageError: connectError });
    expect(onStart).toHaveBeenCalledTimes(starts);
    expect(onboardingStep(model.getState())).toBe(step);
    expect(localOnText(model.getState())).toBe(line);
  });

  test('reads the skip and iMessage settings; skipping stores it and hides the offer even when the write fails', async () => {
    const bridge = createFakeBridge({
      contacts_status: () => {
        throw 'no status';
      },
      get_setting: ({ key }) => (key === 'imessage_enabled' ? 'yes' : null),
      set_setting: () => {
        throw 'locked';
      },
    });
    const model = createOnboarding({ invoke: bridge.invoke });
    await model.start();
    expect(model.getState()).toMatchObject({ loaded: true, imessageOn: false, skipped: false, contacts: null });
    await model.actions.skip();
    expect(bridge.callsOf('set_setting')[0].args).toEqual({ key: 'onboarding_local_skipped', value: 'true' });
    expect(onboardingStep(model.getState())).toBe('ready');
  });
});
