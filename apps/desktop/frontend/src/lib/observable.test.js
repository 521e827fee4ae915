import { describe, expect, it, vi } from 'vitest';
import { createObservable, heldIfSame, safeInvoke } from './observable.js';

describe('createObservable', () => {
  it('starts from the initial state and merges object patches', () => {
    const store = createObservable({ a: 1, b: 2 });
    expect(store.getState()).toEqual({ a: 1, b: 2 });
    store.set({ b: 3 });
    expect(store.getState()).toEqual({ a: 1, b: 3 });
  });

  it('merges what a function patch returns from the current state', () => {
    const store = createObservable({ n: 1, keep: 'x' });
    store.set((s) => ({ n: s.n + 1 }));
    store.set((s) => ({ n: s.n * 10 }));
    expect(store.getState()).toEqual({ n: 20, keep: 'x' });
  });

  it('hands out a new state object on each change and leaves the old one as it was', () => {
    const store = createObservable({ n: 1 });
    const before = store.getState();
    store.set({ n: 2 });
    expect(store.getState()).not.toBe(before);
    expect(before).toEqual({ n: 1 });
  });

  it('tells every subscriber after the state changed', () => {
    const store = createObservable({ n: 0 });
    const seen = [];
    store.subscribe(() => seen.push(['first', store.getState().n]));
    store.subscribe(() => seen.push(['second', store.getState().n]));
    store.set({ n: 5 });
    expect(seen).toEqual([
      ['first', 5],
      ['second', 5],
    ]);
  });

  it('ignores a falsy patch: no change, no call', () => {
    const store = createObservable({ n: 0 });
    const fn = vi.fn();
    store.subscribe(fn);
    const before = store.getState();
    store.set(null);
    store.set(undefined);
    store.set(() => false);
    expect(fn).not.toHaveBeenCalled();
    expect(store.getState()).toBe(before);
  });

  it('ignores a patch of the current values, but not a new key or a new object', () => {
    const list = [1];
    const store = createObservable({ n: 0, list });
    const fn = vi.fn();
    store.subscribe(fn);
    const before = store.getState();
    store.set({ n: 0, list });
    store.set((s) => ({ n: s.n }));
    expect(fn).not.toHaveBeenCalled();
    expect(store.getState()).toBe(before);
    store.set({ list: [1] });
    store.set({ extra: undefined });
    expect(fn).toHaveBeenCalledTimes(2);
    expect(store.getState()).toEqual({ n: 0, list: [1], extra: undefined });
  });

  it('stops calling a subscriber once unsubscribed', () => {
    const store = createObservable({ n: 0 });
    const stays = vi.fn();
    const leaves = vi.fn();
    store.subscribe(stays);
    const unsubscribe = store.subscribe(leaves);
    store.set({ n: 1 });
    unsubscribe();
    store.set({ n: 2 });
    expect(leaves).toHaveBeenCalledTimes(1);
    expect(stays).toHaveBeenCalledTimes(2);
  });
});

describe('heldIfSame', () => {
  const held = [{ id: 'a1', tags: ['x'] }];
  it.each([
    ['an equal answer keeps the value held', held, [{ id: 'a1', tags: ['x'] }], held],
    ['a changed answer replaces it', held, [{ id: 'a1', tags: ['y'] }], 'answer'],
    ['a longer answer replaces it', held, [...held, { id: 'a2' }], 'answer'],
    ['nothing held yet: the answer', undefined, [], 'answer'],
    ['a held null and an empty list differ', null, [], 'answer'],
  ])('%s', (_, before, answer, expected) => {
    expect(heldIfSame(before, answer)).toBe(expected === 'answer' ? answer : expected);
  });

  it('makes a patch of the same answer tell no one', () => {
    const store = createObservable({ list: [{ id: 1 }] });
    const fn = vi.fn();
    store.subscribe(fn);
    store.set((s) => ({ list: heldIfSame(s.list, [{ id: 1 }]) }));
    expect(fn).not.toHaveBeenCalled();
    store.set((s) => ({ list: heldIfSame(s.list, [{ id: 2 }]) }));
    expect(fn).toHaveBeenCalledTimes(1);
  });
});

describe('safeInvoke', () => {
  it('resolves with what the command answers, given directly or as a promise', async () => {
    await expect(safeInvoke(() => 7)('a')).resolves.toBe(7);
    await expect(safeInvoke(() => Promise.resolve('ok'))('a')).resolves.toBe('ok');
  });

  it('turns a synchronous throw into a rejection', async () => {
    const boom = new Error('boom');
    const invoke = safeInvoke(() => {
      throw boom;
    });
    let result;
    expect(() => {
      result = invoke('a');
    }).not.toThrow();
    await expect(result).rejects.toBe(boom);
  });

  it('passes a refusal through', async () => {
    await expect(safeInvoke(() => Promise.reject('no'))('a')).rejects.toBe('no');
  });

  it('calls with the name alone when there are no args, and with both otherwise', async () => {
    const raw = vi.fn(() => null);
    const invoke = safeInvoke(raw);
    await invoke('first');
    await invoke('second', { key: 'k' });
    expect(raw.mock.calls).toEqual([['first'], ['second', { key: 'k' }]]);
    expect(raw.mock.calls[0]).toHaveLength(1);
  });
});
