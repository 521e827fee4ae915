// A stand-in for the native bridge in unit tests: commands answer from a table of
// handlers, every call is recorded, and the test delivers events itself.

export function createFakeBridge(handlers = {}) {
  const calls = [];
  const listeners = new Map();
  const table = { ...handlers };

  return {
    calls,
    handlers: table,
    callsOf: (name) => calls.filter((c) => c.name === name),
    invoke(name, args) {
      calls.push({ name, args });
      const handler = table[name];
      if (handler === undefined) return Promise.reject(`unknown command: ${name}`);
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
