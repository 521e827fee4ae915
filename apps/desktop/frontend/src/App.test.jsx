// @vitest-environment jsdom
import { act } from 'react';
import { describe, expect, test, vi } from 'vitest';
import AppShell from './App.jsx';
import { createFakeBridge } from './testing/fakeBridge.js';
import { mountPerTest } from './testing/mount.js';

const SNAP = JSON.stringify({ platforms: { slack: { accounts: [], conversations: [] } } });

const dom = mountPerTest({ now: Date.parse('2026-03-10T12:00:00Z') });

async function mount(bridge) {
  await dom.render(<AppShell bridge={bridge} />);
}

const text = (sel) => dom.host.querySelector(sel)?.textContent;
const click = (el) => act(() => el.dispatchEvent(new MouseEvent('click', { bubbles: true })));

function backend(overrides = {}) {
  return createFakeBridge({
    get_setting: null,
    list_connections: [],
    list_actions: [],
    load_conversations: SNAP,
    // what the onboarding and the Settings view read when they are shown
    contacts_status: { enabled: false, available: false, contactsLoaded: 0 },
    list_extension_instances: [],
    get_data_paths: { dataDir: '/home/u/.velto/data', veltoDir: '/home/u/.velto' },
    // the Stream view's own loads
    notification_stream_status: { enabled: true, available: true },
    // What the Connections view reads while it is shown.
    list_source_labels: {},
    recent_activity: [],
    list_notifications: [],
    ...overrides,
  });
}

describe('AppShell', () => {
  test('draws the header, the eight tabs and the footer, and moves between views', async () => {
    const bridge = backend();
    await mount(bridge);
    expect(text('h1')).toBe('Velto');
    expect(text('[data-testid=header-status]')).toBe('updated just now');
    const tabs = [...dom.host.querySelectorAll('[role=tab]')];
    expect(tabs.map((t) => t.textContent)).toEqual([
      'Inbox', 'Activity', 'Stream', 'Agenda', 'Later', 'People', 'Connections', 'Settings',
    ]);
    expect(dom.host.querySelector('[data-view=inbox]')).not.toBeNull();
    expect(text('[data-testid=footer-link]')).toBe('View connections →');
    expect(text('[data-testid=build-label]')).toMatch(/^v0\.1\.1 · /);
    expect(dom.host.querySelector('footer').textContent).toContain('Local · nothing has left this machine');

    await click(tabs[2]);
    expect(dom.host.querySelector('[data-view=notifications] h2').textContent).toBe('Stream');
    expect(dom.host.querySelector('[data-view=inbox]')).toBeNull();
    expect(tabs[2].getAttribute('aria-selected')).toBe('true');
    expect(text('[data-testid=footer-link]')).toBe('Back to inbox →');
    await click(dom.host.querySelector('[data-testid=footer-link]'));
    expect(dom.host.querySelector('[data-view=inbox]')).not.toBeNull();
    await click(dom.host.querySelector('[data-testid=footer-link]'));
    expect(dom.host.querySelector('[data-view=connections]')).not.toBeNull();

    await act(() => vi.advanceTimersByTimeAsync(61_000));
    expect(text('[data-testid=header-status]')).toBe('updated 1m ago');
  });

  test('no view runs an animation without end: each one that decorates stops', async () => {
    // what the other views read when they are shown
    await mount(backend({ db_list_activity: [], list_events: [], db_list_later: [], db_list_people: [], list_merge_suggestions: [] }));
    const animations = () =>
      [...dom.host.querySelectorAll('[style]')].map((el) => el.style.animation).filter((a) => a && a !== 'none');
    // The onboarding's glow and rise are there, and both end.
    expect(dom.host.querySelector('[data-onboarding]')).not.toBeNull();
    expect(animations()).toHaveLength(2);
    const tabs = [...dom.host.querySelectorAll('[role=tab]')];
    for (const tab of tabs) {
      await click(tab);
      for (const a of animations()) expect(a, tab.textContent).not.toMatch(/infinite/);
    }
    await click(tabs[0]);
    expect(animations().every((a) => !a.includes('infinite'))).toBe(true);
  });

  test('each view opens at its top, or where the user left that same view', async () => {
    await mount(backend());
    const box = dom.host.querySelector('[data-testid=view-scroll]');
    const tab = (label) => [...dom.host.querySelectorAll('[role=tab]')].find((t) => t.textContent === label);
    const scrollTo = (y) =>
      act(() => {
        box.scrollTop = y;
        box.dispatchEvent(new Event('scroll'));
      });
    // [view to open, the offset it opens at, the offset the user then scrolls it to]
    const steps = [
      ['Inbox', 0, 300],
      ['Settings', 0, 640],
      ['Connections', 0, 83],
      ['Inbox', 300, null],
      ['Settings', 640, 120],
      ['Connections', 83, null],
      ['Settings', 120, null],
    ];
    for (const [view, opensAt, scrolledTo] of steps) {
      await click(tab(view));
      expect(box.scrollTop, view).toBe(opensAt);
      if (scrolledTo !== null) await scrollTo(scrolledTo);
    }
  });

  test('a failed load shows the banner and "—"; an event brings the snapshot and clears it', async () => {
    const bridge = backend({ load_conversations: () => Promise.reject('load_conversations: no such table: conversations') });
    await mount(bridge);
    expect(text('[role=alert]')).toBe('load_conversations: no such table: conversations');
    expect(text('[data-testid=header-status]')).toBe('—');
    expect(dom.host.textContent).not.toContain('Loading…');
    await act(async () => bridge.emit('conversations-updated', SNAP));
    expect(dom.host.querySelector('[role=alert]')).toBeNull();
    expect(text('[data-testid=header-status]')).toBe('updated just now');
  });

  test('"Loading…" while the first load runs; the refresh button reloads', async () => {
    let answer;
    const bridge = backend({ load_conversations: () => new Promise((r) => (answer = r)) });
    await mount(bridge);
    expect(dom.host.textContent).toContain('Loading…');
    expect(text('[data-testid=header-status]')).toBe('syncing…');
    await act(async () => answer(SNAP));
    expect(dom.host.textContent).not.toContain('Loading…');
    await click(dom.host.querySelector('[title="Refresh all sources"]'));
    expect(bridge.callsOf('load_conversations')).toHaveLength(2);
  });

  test('"open-connection" shows Connections', async () => {
    const bridge = backend();
    await mount(bridge);
    await act(async () => bridge.emit('open-connection', 'linkedin'));
    expect(dom.host.querySelector('[data-view=connections]')).not.toBeNull();
    expect(dom.host.querySelector('[role=tab][aria-selected=true]').textContent).toBe('Connections');
  });

  test('unmounting ends the subscriptions and the poll', async () => {
    const bridge = backend();
    await mount(bridge);
    act(() => dom.root.unmount());
    dom.root = null;
    expect(bridge.listenerCount('conversations-updated')).toBe(0);
    const polls = bridge.callsOf('list_connections').length;
    await vi.advanceTimersByTimeAsync(10_000);
    expect(bridge.callsOf('list_connections')).toHaveLength(polls);
  });
});
