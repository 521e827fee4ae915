// Loads and polls of the Full Disk Access card and the extension install card. The
// components own no timers or commands of their own: they start these and render.
import { Command } from './commands.js';
import { createObservable } from './observable.js';

export const EXTENSION_POLL_MS = 4000;
export const EXTENSION_CTA_KEY = 'extension_cta_dismissed';
export const OPENING_HOLD_MS = 1500;

// Whether Full Disk Access is granted; a failure counts as not granted.
export async function fullDiskAccessGranted(invoke) {
  try {
    const status = await invoke(Command.fullDiskAccessStatus);
    return status?.granted === true;
  } catch {
    return false;
  }
}

// Checks now and every time the window gains focus (the user coming back from System
// Settings). Returns the stop function.
export function watchFullDiskAccess({ invoke, onStatus, target = globalThis.window }) {
  let stopped = false;
  const check = () =>
    fullDiskAccessGranted(invoke).then((granted) => {
      if (!stopped) onStatus(granted);
    });
  check();
  target?.addEventListener?.('focus', check);
  return () => {
    stopped = true;
    target?.removeEventListener?.('focus', check);
  };
}

// Runs a command whose failure is only logged.
export function runLogged(invoke, name) {
  return Promise.resolve()
    .then(() => invoke(name))
    .catch((err) => console.warn(`${name} failed:`, err));
}

// The install card's state: {dismissed, hasProfile}, each null until first known. It reads
// the dismiss setting once and asks for browser profiles at once and every 4 s.
export function watchExtensionCard({ invoke, onChange, intervalMs = EXTENSION_POLL_MS }) {
  let stopped = false;
  const store = createObservable({ dismissed: null, hasProfile: null });
  store.subscribe(() => onChange(store.getState()));
  const emit = (patch) => {
    if (!stopped) store.set(patch);
  };
  invoke(Command.getSetting, { key: EXTENSION_CTA_KEY }).then(
    (value) => emit({ dismissed: value === 'true' }),
    () => emit({ dismissed: false }),
  );
  const poll = () =>
    invoke(Command.listExtensionInstances).then(
      (list) => emit({ hasProfile: Array.isArray(list) && list.length > 0 }),
      () => emit({ hasProfile: false }),
    );
  poll();
  const timer = setInterval(poll, intervalMs);
  return () => {
    stopped = true;
    clearInterval(timer);
  };
}

export function extensionCardVisible({ dismissed, hasProfile }) {
  return dismissed === false && hasProfile === false;
}

// Stores the dismissal; a failure is ignored, the card hides anyway.
export function dismissExtensionCard(invoke) {
  return Promise.resolve()
    .then(() => invoke(Command.setSetting, { key: EXTENSION_CTA_KEY, value: 'true' }))
    .catch(() => {});
}

// Where "Get the extension" leads, and what the developer steps show for the extensions page.
export const CHROME_WEB_STORE_URL = 'https://chromewebstore.google.com/search/Velto';
export const CHROME_EXTENSIONS_ADDRESS = 'chrome://extensions';

// Opens a web address with the system handler; a failure is only logged.
export function openLogged(openUrl, url) {
  return Promise.resolve()
    .then(() => openUrl(url))
    .catch((err) => console.warn(`opening ${url} failed:`, err));
}
