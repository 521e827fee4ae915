// The timeouts a store keeps while it runs, so that stop() can cancel every one still due.
// The global timers are looked up at each call, so that fake timers installed later apply.
export function createTimers({
  setTimer = (fn, ms) => setTimeout(fn, ms),
  clearTimer = (id) => clearTimeout(id),
} = {}) {
  const pending = new Set();
  return {
    // Runs fn after ms unless cleared first; returns the timer's id.
    later(fn, ms) {
      const id = setTimer(() => {
        pending.delete(id);
        fn();
      }, ms);
      pending.add(id);
      return id;
    },
    clearAll() {
      for (const id of pending) clearTimer(id);
      pending.clear();
    },
  };
}

// A message in state[key] that clears itself after ms; a newer one replaces it and its timer.
export function createFlash(set, key) {
  let timer = null;
  return {
    show(text, ms) {
      clearTimeout(timer);
      set({ [key]: text });
      timer = setTimeout(() => {
        timer = null;
        set({ [key]: null });
      }, ms);
    },
    cancel: () => clearTimeout(timer),
  };
}
