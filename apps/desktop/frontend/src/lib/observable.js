// The small observable state every load/poll module keeps, so that components render through
// useSyncExternalStore, and what they share around the bridge: an invoke wrapper under which a
// bridge that throws fails like one that refuses, and the text of a refusal.

// set(patch) merges an object, or what a function of the current state returns; a falsy
// patch, or one whose values are all the current ones, changes nothing and tells no one.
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
      // A patch that changes no value (a poll's same answer) redraws nothing.
      if (Object.keys(next).every((k) => k in state && Object.is(state[k], next[k]))) return;
      state = { ...state, ...next };
      for (const fn of subscribers) fn();
    },
  };
}

// A poll's answer: the value held when the answer equals it (as JSON), so that a patch of the
// same answer changes nothing and the page is not drawn again.
export function heldIfSame(held, answer) {
  return held !== undefined && JSON.stringify(held) === JSON.stringify(answer) ? held : answer;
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

// The text of a rejected command: the bridge rejects with the backend's error text.
export function errorText(err) {
  if (typeof err === 'string') return err;
  if (err && typeof err.message === 'string') return err.message;
  return String(err);
}
