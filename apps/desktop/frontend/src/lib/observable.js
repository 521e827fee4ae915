// The small observable state every load/poll module keeps, and the invoke wrapper they
// share, so that components render through useSyncExternalStore and a bridge that throws
// fails like one that refuses.

// set(patch) merges an object, or what a function of the current state returns; a falsy
// patch changes nothing and tells no one.
export function createObservable(initial) {
  let state = initial;
  const subscribers = new Set();
  return {
    getState: () => state,
    subscribe(fn) {
      subscribers.add(fn);
      return () => subscribers.delete(fn);
    },
    set(patch) {
      const next = typeof patch === 'function' ? patch(state) : patch;
      if (!next) return;
      state = { ...state, ...next };
      for (const fn of subscribers) fn();
    },
  };
}

// invoke(name, args) as a promise: a synchronous throw becomes a rejection. Without args the
// command is called with the name alone.
export function safeInvoke(invoke) {
  return (name, args) => {
    try {
      return Promise.resolve(args === undefined ? invoke(name) : invoke(name, args));
    } catch (err) {
      return Promise.reject(err);
    }
  };
}
