import { describe, expect, test, vi } from 'vitest';
import { createFakeBridge } from '../testing/fakeBridge.js';
import { createOnboarding, onboardingStep } from './onboarding.js';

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

  test.each([
    ['readable afterwards: starts', status(true, true), 1, 'ready'],
    ['not readable: stays on the grant step', status(true, false), 0, 'grant'],
  ])('turning on, %s', async (_, after, starts, step) => {
    let contacts = status(false, false);
    const bridge = createFakeBridge({
      contacts_status: () => contacts,
      get_setting: null,
      enable_contacts: () => {
        contacts = after;
        throw 'enable failed';
      },
      connect_imessage: () => {
        throw 'no chat.db';
      },
    });
    const onStart = vi.fn();
    const model = createOnboarding({ invoke: bridge.invoke, onStart });
    await model.start();
    expect(onboardingStep(model.getState())).toBe('offer');
    const run = model.actions.turnOn();
    expect(model.getState().busy).toBe(true);
    await run;
    expect(bridge.calls.map((c) => c.name).slice(-3)).toEqual(['enable_contacts', 'connect_imessage', 'contacts_status']);
    expect(model.getState()).toMatchObject({ busy: false, imessageOn: true });
    expect(onStart).toHaveBeenCalledTimes(starts);
    expect(onboardingStep(model.getState())).toBe(step);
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
