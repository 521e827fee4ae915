// The first-run onboarding's loads and actions over an injected invoke: the Contacts status,
// whether iMessage is on, the skip, and turning both local sources on in one step.

import { Command } from './commands.js';
import { createObservable, errorText, safeInvoke } from './observable.js';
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

// The line that says which local sources read, or null: a switch alone is not enough, and
// iMessage counts only when its connect did not fail.
export function localOnText({ contacts, imessageOn, imessageError }) {
  const on = [];
  if (contacts?.enabled === true && contacts?.available === true) on.push('Contacts');
  if (imessageOn && !imessageError) on.push('iMessage');
  return on.length ? `${on.join(' & ')} on` : null;
}

export function onboardingInitialState() {
  return { loaded: false, skipped: false, contacts: null, imessageOn: false, imessageError: null, busy: false };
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

  // Failing steps do not stop the sequence; iMessage's error stays on the page, and only a
  // readable status without it leaves for Connections. The switch is read back, since a
  // connect without a Messages database leaves it off.
  async function turnOn() {
    if (getState().busy) return;
    set({ busy: true });
    await call(Command.enableContacts).catch(() => {});
    const imessageError = await call(Command.connectImessage).then(
      () => null,
      (err) => errorText(err),
    );
    const [contacts, imessage] = await Promise.all([
      status(),
      call(Command.getSetting, { key: 'imessage_enabled' }).catch(() => null),
    ]);
    const wasRunning = running;
    set({ imessageOn: isOn(imessage), imessageError, contacts, busy: false });
    if (wasRunning && contacts?.available === true && !imessageError) onStart();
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
