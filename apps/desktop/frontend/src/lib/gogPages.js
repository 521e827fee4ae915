// The Gmail and Calendar pages' loads: whether gog is installed, its account list, adding an
// account as a connection and authorising another one. The page renders its state through
// subscribe/getState (or an onChange); "gog-auth-updated" ends an authorisation and
// reloads the list.
import { Command } from './commands.js';
import { createObservable, errorText } from './observable.js';
import { normalizeAddress } from './setup.js';

export const GOG_AUTH_EVENT = 'gog-auth-updated';

// services: "gmail" (Gmail page) or "gmail,calendar" (Calendar page).
export function createGogPage({ invoke, listen, services, onChange }) {
  const listCommand = services === 'gmail' ? Command.gogAuthList : Command.gogCalendarList;
  const store = createObservable({ status: null, accounts: [], loading: false, adding: null, authorizing: null, error: null });
  if (onChange) store.subscribe(() => onChange(store.getState()));
  let stopped = false;
  let unlisten = null;

  const set = (patch) => {
    if (!stopped) store.set(patch);
  };

  async function reload() {
    set({ loading: true });
    try {
      const accounts = await invoke(listCommand);
      set({ accounts: Array.isArray(accounts) ? accounts : [], loading: false, error: null });
    } catch (err) {
      set({ loading: false, error: errorText(err) });
    }
  }

  async function recheck() {
    let status;
    try {
      status = await invoke(Command.gogStatus);
    } catch {
      status = null;
    }
    const installed = status?.installed === true;
    // The list first, so that the page never shows an empty list that is still loading.
    if (installed) await reload();
    set({ status: { installed, path: installed ? status.path ?? null : null } });
  }

  async function authorize(text) {
    const address = normalizeAddress(text);
    if (!address) return;
    set({ authorizing: address, error: null });
    try {
      await invoke(Command.gogAuthorize, { address, services });
    } catch (err) {
      set({ authorizing: null, error: errorText(err) });
    }
  }

  // connect: the shell's onConnectEmail or onConnectCalendar; its failure shows here.
  async function add(address, connect) {
    set({ adding: address, error: null });
    try {
      await connect(address);
      set({ adding: null });
    } catch (err) {
      set({ adding: null, error: errorText(err) });
    }
  }

  function start() {
    Promise.resolve()
      .then(() =>
        listen(GOG_AUTH_EVENT, () => {
          set({ authorizing: null });
          reload();
        }),
      )
      .then((off) => {
        if (typeof off !== 'function') return;
        if (stopped) off();
        else unlisten = off;
      })
      .catch((err) => console.warn(`listen ${GOG_AUTH_EVENT} failed:`, err));
    recheck();
  }

  function stop() {
    stopped = true;
    unlisten?.();
    unlisten = null;
  }

  return { start, stop, recheck, reload, authorize, add, getState: store.getState, subscribe: store.subscribe };
}
