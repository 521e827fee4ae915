import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createFlash, createTimers } from './timers.js';

describe('createTimers', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('runs each callback once its time has come', () => {
    const timers = createTimers();
    const ran = [];
    timers.later(() => ran.push('a'), 100);
    timers.later(() => ran.push('b'), 50);
    vi.advanceTimersByTime(60);
    expect(ran).toEqual(['b']);
    vi.advanceTimersByTime(40);
    expect(ran).toEqual(['b', 'a']);
  });

  it('clearAll cancels every timer still due, and only those', () => {
    const timers = createTimers();
    const ran = [];
    timers.later(() => ran.push('early'), 10);
    timers.later(() => ran.push('late'), 100);
    vi.advanceTimersByTime(20);
    timers.clearAll();
    vi.advanceTimersByTime(200);
    expect(ran).toEqual(['early']);
    timers.later(() => ran.push('after'), 10);
    vi.advanceTimersByTime(10);
    expect(ran).toEqual(['early', 'after']);
  });

  it('uses the given timer functions and clears only the pending ids', () => {
    const cleared = [];
    const due = new Map();
    let next = 0;
    const timers = createTimers({
      setTimer: (fn) => {
        due.set(++next, fn);
        return next;
      },
      clearTimer: (id) => cleared.push(id),
    });
    expect(timers.later(() => {}, 5)).toBe(1);
    timers.later(() => {}, 5);
    due.get(1)();
    timers.clearAll();
    expect(cleared).toEqual([2]);
  });
});

describe('createFlash', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('shows a message and clears it after its time; a newer one restarts the clock', () => {
    const patches = [];
    const flash = createFlash((p) => patches.push(p), 'toast');
    flash.show('one', 100);
    vi.advanceTimersByTime(60);
    flash.show('two', 100);
    vi.advanceTimersByTime(60);
    expect(patches).toEqual([{ toast: 'one' }, { toast: 'two' }]);
    vi.advanceTimersByTime(40);
    expect(patches).toEqual([{ toast: 'one' }, { toast: 'two' }, { toast: null }]);
  });

  it('cancel keeps the message from being cleared', () => {
    const patches = [];
    const flash = createFlash((p) => patches.push(p), 'status');
    flash.show('hi', 50);
    flash.cancel();
    vi.advanceTimersByTime(100);
    expect(patches).toEqual([{ status: 'hi' }]);
  });
});
