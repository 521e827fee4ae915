// The React root of a view test: a fresh host element for each test, fake timers (set to
// `now` when given) and the root unmounted and removed after it.
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, beforeEach, vi } from 'vitest';

globalThis.IS_REACT_ACT_ENVIRONMENT = true;

// Call once at the top of a test file; dom.host and dom.root are the current test's.
export function mountPerTest({ now } = {}) {
  const dom = {
    host: null,
    root: null,
    // Renders the element and lets the answers the fake bridge already holds land.
    async render(element) {
      dom.root = createRoot(dom.host);
      await act(async () => dom.root.render(element));
      await act(() => vi.advanceTimersByTimeAsync(0));
    },
  };
  beforeEach(() => {
    vi.useFakeTimers();
    if (now !== undefined) vi.setSystemTime(now);
    dom.host = document.createElement('div');
    document.body.appendChild(dom.host);
  });
  afterEach(() => {
    act(() => dom.root?.unmount());
    dom.root = null;
    dom.host.remove();
    vi.useRealTimers();
  });
  return dom;
}
