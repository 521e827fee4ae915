// @vitest-environment jsdom
import { act } from 'react';
import { describe, expect, test } from 'vitest';
import { createObservable } from '../lib/observable.js';
import { mountPerTest } from '../testing/mount.js';
import useStore from './useStore.js';

const dom = mountPerTest();

// A store that records its starts and stops and counts its makes.
function recorder(log) {
  log.push('make');
  const store = createObservable({ n: 0 });
  return { ...store, start: () => log.push('start'), stop: () => log.push('stop') };
}

function Probe({ make, deps, start, snapshot, onStore }) {
  const [state, store] = useStore(make, deps, start, snapshot);
  onStore?.(store);
  return <span data-n={state.n}>{state.n}</span>;
}

const shown = () => dom.host.querySelector('span').textContent;

describe('useStore', () => {
  test('makes the store once, starts it, renders its changes and stops it on unmount', async () => {
    const log = [];
    let store;
    const make = () => recorder(log);
    await dom.render(<Probe make={make} deps={[]} onStore={(s) => (store = s)} />);
    expect(log).toEqual(['make', 'start']);
    expect(shown()).toBe('0');
    await act(async () => store.set({ n: 3 }));
    expect(shown()).toBe('3');
    expect(log).toEqual(['make', 'start']);
    act(() => dom.root.unmount());
    dom.root = null;
    expect(log).toEqual(['make', 'start', 'stop']);
  });

  test('a change of deps makes a new store: the old one stops, the new one starts', async () => {
    const log = [];
    const make = () => recorder(log);
    await dom.render(<Probe make={make} deps={['a']} />);
    await act(async () => dom.root.render(<Probe make={make} deps={['b']} />));
    expect(log).toEqual(['make', 'start', 'make', 'stop', 'start']);
  });

  test('a snapshot that keeps the state drawn leaves a change undrawn until it lets it through', async () => {
    let store;
    // Draws only even values of n.
    const evenOnly = (s) => {
      let drawn = null;
      return () => {
        const state = s.getState();
        if (!drawn || state.n % 2 === 0) drawn = state;
        return drawn;
      };
    };
    await dom.render(<Probe make={() => recorder([])} deps={[]} snapshot={evenOnly} onStore={(s) => (store = s)} />);
    await act(async () => store.set({ n: 1 }));
    expect(shown()).toBe('0');
    await act(async () => store.set({ n: 2 }));
    expect(shown()).toBe('2');
  });

  test('start null leaves the store unstarted but still stops it', async () => {
    const log = [];
    await dom.render(<Probe make={() => recorder(log)} deps={[]} start={null} />);
    expect(log).toEqual(['make']);
    act(() => dom.root.unmount());
    dom.root = null;
    expect(log).toEqual(['make', 'stop']);
  });
});
