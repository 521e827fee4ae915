// The first-run onboarding's loads and actions over an injected invoke: the Contacts status,
// whether iMessage is on, the skip, and turning both local sources on in one step.

import { Command } from './commands.js';
import { createObservable, safeInvoke } from './observable.js';
import { isOn } from './settings.js';

export const SKIPPED_KEY = 'onboarding_local_skipped';

// Which offer the page makes: "offer" (turn the local sources on), "grant" (they are on but
// cannot read yet) or "ready" (skipped, or on and readable).
export function onboardingStep({ skipped, contacts, imessageOn }) {
  if (skipped) return 'ready';
  const localOn = contacts?.enabled === true || imessageOn;
  if (!localOn) return 'offer';
  return contacts?.available === true ? 'ready' : 'grant';
}

export function onboardingInitialState() {
  return { loaded: false, skipped: false, contacts: null, imessageOn: false, busy: false };
}

// onStart(): switches to the Connections view.
export function createOnboarding({ invoke, onStart = () => {} }) {
  const store = createObservable(onboardingInitialState());
  const { getState } = store;
  let running = false;
  // Nothing lands after stop().
  const set = (patch) => {
    if (running) store.set(patch);
  };
  const call = safeInvoke(invoke);
  const status = () => call(Command.contactsStatus).catch(() => null);

  async function start() {
    running = true;
    const [contacts, imessage, skipped] = await Promise.all([
      status(),
      call(Command.getSetting, { key: 'imessage_enabled' }).catch(() => null),
      call(Command.getSetting, { key: SKIPPED_KEY }).catch(() => null),
    ]);
    set({ loaded: true, contacts, imessageOn: isOn(imessage), skipped: isOn(skipped) });
  }

  function stop() {
    running = false;
  }

  // Failing steps do not stop the sequence; only a readable status leaves for Connections.
  async function turnOn() {
    if (getState().busy) return;
    set({ busy: true });
    await call(Command.enableContacts).catch(() => {});
    await call(Command.connectImessage).catch(() => {});
    const contacts = await status();
    const wasRunning = running;
    set({ imessageOn: true, contacts, busy: false });
    if (wasRunning && contacts?.available === true) onStart();
  }

  function skip() {
    set({ skipped: true });
    return call(Command.setSetting, { key: SKIPPED_KEY, value: 'true' }).catch(() => {});
  }

  return {
    getState,
    subscribe: store.subscribe,
    start,
    stop,
    actions: { turnOn, skip },
  };
}
