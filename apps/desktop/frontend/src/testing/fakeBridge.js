// A stand-in for the native bridge in unit tests: commands answer from a table of
// handlers, every call is recorded, and the test delivers events itself. A call that no
// handler answers, or to a name the page's command list does not hold, is refused and also
// kept for the check after each test (testing/setup.js): the page swallows some refusals,
// and a test must not pass because one was swallowed.

import { COMMAND_NAMES } from '../lib/commands.js';

const KNOWN = new Set(COMMAND_NAMES);
const unanswered = [];

// A handler that answers as a backend without the command would: refused, on purpose.
export const UNREGISTERED = Symbol('unregistered');

// The refused calls since the last take, across every fake bridge; emptied by the take.
export function takeUnansweredCalls() {
  return unanswered.splice(0);
}

export function createFakeBridge(handlers = {}) {
  const calls = [];
  const listeners = new Map();
  for (const name of Object.keys(handlers)) {
    if (!KNOWN.has(name)) throw new Error(`fake handler for ${name}, which the page never calls`);
  }
  const table = { ...handlers };

  return {
    calls,
    handlers: table,
    callsOf: (name) => calls.filter((c) => c.name === name),
    invoke(name, args) {
      calls.push({ name, args });
      const handler = KNOWN.has(name) ? table[name] : undefined;
      if (handler === undefined) unanswered.push(name);
      if (handler === undefined || handler === UNREGISTERED) return Promise.reject(`unknown command: ${name}`);
      try {
        return Promise.resolve(typeof handler === 'function' ? handler(args) : handler);
      } catch (err) {
        return Promise.reject(err);
      }
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      return Promise.resolve(() => listeners.get(event)?.delete(handler));
    },
    emit(event, payload) {
      for (const handler of [...(listeners.get(event) ?? [])]) handler(payload);
    },
    listenerCount: (event) => listeners.get(event)?.size ?? 0,
    openUrl: (url) => {
      calls.push({ name: 'openUrl', args: { url } });
      return Promise.resolve();
    },
  };
}
