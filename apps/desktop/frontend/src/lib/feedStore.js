// The common machinery of the views that load their own data (Activity, Later, Agenda,
// Stream): a small observable state, list loads where only the newest request's answer
// lands, the one backend event that reloads, and the timers of the sync buttons. A run lasts
// from start() to stop(); nothing lands after stop(), and React's development mode may start
// a store again.

import { createObservable, errorText, safeInvoke } from './observable.js';
import { createTimers } from './timers.js';

export function createFeedStore(initial, { invoke, listen }) {
  const { getState, subscribe, set } = createObservable(initial);
  let generation = 0;
  let running = false;
  const unlisteners = [];
  const timers = createTimers();
  const latest = new Map(); // load key -> number of its newest request

  const call = safeInvoke(invoke);
  // Answers of an earlier run are dropped.
  const live = (run) => running && run === generation;

  return {
    getState,
    subscribe,
    set,
    call,
    get running() {
      return running;
    },
    // Invokes a list command; `apply(answer)` runs only for the newest request of `key` in
    // this run. A failure is logged and leaves the state; `done()` runs after either outcome
    // of the newest request.
    load(key, name, args, apply, done) {
      const run = generation;
      const n = (latest.get(key) ?? 0) + 1;
      latest.set(key, n);
      const current = () => live(run) && latest.get(key) === n;
      return call(name, args).then(
        (answer) => {
          if (current()) apply(answer);
        },
        (err) => {
          if (current()) console.warn(`${name} failed: ${errorText(err)}`);
        },
      ).finally(() => {
        if (current()) done?.();
      });
    },
    // A user action: resolves with its answer, or hands the failure to onFailure and
    // resolves with undefined; either only while the run lasts.
    act(name, args, onFailure) {
      const run = generation;
      return call(name, args).then(
        (answer) => (live(run) ? { ok: true, answer } : undefined),
        (err) => {
          if (live(run)) onFailure?.(err);
          return undefined;
        },
      );
    },
    later(fn, ms) {
      const run = generation;
      timers.later(() => {
        if (live(run)) fn();
      }, ms);
    },
    start(events, onStart) {
      if (running) return;
      running = true;
      generation += 1;
      const run = generation;
      for (const [event, handler] of Object.entries(events)) {
        Promise.resolve(listen(event, () => live(run) && handler()))
          .then((unlisten) => {
            if (live(run)) unlisteners.push(unlisten);
            else unlisten?.();
          })
          .catch((err) => console.warn(`listen ${event} failed: ${errorText(err)}`));
      }
      onStart();
    },
    stop() {
      running = false;
      generation += 1;
      for (const unlisten of unlisteners.splice(0)) unlisten?.();
      timers.clearAll();
    },
  };
}

// "↻ Sync": busy from the click until `holdMs` after the command answered; a failure goes
// to onError (the shell's banner), so that a refused sync does not look done.
export function syncAction(store, name, args, holdMs, onError) {
  return () => {
    if (store.getState().syncing) return Promise.resolve();
    store.set({ syncing: true });
    return store.act(name, args, onError).then(() => {
      if (store.running) store.later(() => store.set({ syncing: false }), holdMs);
    });
  };
}

// A list with tabs and "↻ Sync" (Activity, Later): loaded on start, on a tab change and on
// "conversations-updated"; the previous tab's items stay until the new answer arrives.
// `list` and `args(tab)` name the list command; `sync` is {command, args, holdMs}.
export function createTabbedList({ invoke, listen, onError }, { tab, list, args, sync }) {
  const store = createFeedStore({ tab, items: [], loading: true, syncing: false }, { invoke, listen });
  const load = () =>
    store.load(
      'list',
      list,
      args(store.getState().tab),
      (items) => store.set({ items: Array.isArray(items) ? items : [] }),
      () => store.set({ loading: false }),
    );
  return {
    store,
    load,
    getState: store.getState,
    subscribe: store.subscribe,
    start: () => store.start({ 'conversations-updated': load }, load),
    stop: store.stop,
    selectTab(next) {
      if (next === store.getState().tab) return;
      store.set({ tab: next });
      load();
    },
    sync: syncAction(store, sync.command, sync.args, sync.holdMs, onError),
  };
}
