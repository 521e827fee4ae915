import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { createFakeBridge } from '../testing/fakeBridge.js';
import { LATER_SYNC_HOLD_MS, createLaterList, dueBadge, showsDone } from './later.js';

describe('Later cards', () => {
  test.each([
    [0, null],
    [undefined, null],
    [Date.UTC(2026, 2, 14, 12) / 1000, '⏰ Mar 14'],
  ])('due %j shows %j', (dateDue, badge) => {
    expect(dueBadge({ dateDue }, 'en-US')).toBe(badge);
  });

  test.each([
    ['in_progress', true],
    ['archived', true],
    ['completed', false],
  ])('"✓ Done" on %s: %s', (tab, shown) => {
    expect(showsDone(tab)).toBe(shown);
  });
});

describe('the Later list', () => {
  let list;
  const settle = () => vi.advanceTimersByTimeAsync(0);
  const items = [
    { conversationId: 'C01', ts: '1.1' },
    { conversationId: 'C01', ts: '1.2' },
  ];
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    list?.stop();
    vi.useRealTimers();
  });

  test('loads the tab, reloads on a tab change and on "conversations-updated"', async () => {
    const bridge = createFakeBridge({ db_list_later: ({ tab }) => [{ conversationId: tab, ts: '1' }] });
    list = createLaterList(bridge);
    list.start();
    list.selectTab('completed');
    bridge.emit('conversations-updated', '{}');
    await settle();
    expect(bridge.callsOf('db_list_later').map((c) => c.args.tab)).toEqual(['in_progress', 'completed', 'completed']);
    expect(list.getState()).toMatchObject({ loading: false, items: [{ conversationId: 'completed' }] });
  });

  test.each([
    ['answers', () => null, [], 1],
    ['fails', () => Promise.reject('not stored'), [['not stored']], 2],
  ])('"✓ Done" that %s removes the card at once', async (_, answer, banners, loads) => {
    const onError = vi.fn();
    const bridge = createFakeBridge({ db_list_later: () => items, mark_later_done: answer });
    list = createLaterList({ ...bridge, onError });
    list.start();
    await settle();
    const pending = list.done(items[0]);
    expect(list.getState().items).toEqual([items[1]]);
    await pending;
    await settle();
    expect(bridge.callsOf('mark_later_done').map((c) => c.args)).toEqual([{ conversationId: 'C01', ts: '1.1' }]);
    expect(onError.mock.calls).toEqual(banners);
    expect(bridge.callsOf('db_list_later')).toHaveLength(loads);
    expect(list.getState().items).toHaveLength(loads === 2 ? 2 : 1);
  });

  test('"↻ Sync" asks with an empty object and stays busy 2.5 s after the answer', async () => {
    const bridge = createFakeBridge({ db_list_later: [], request_later_fetch: null });
    list = createLaterList(bridge);
    list.start();
    await list.sync();
    expect(bridge.callsOf('request_later_fetch').map((c) => c.args)).toEqual([{}]);
    await vi.advanceTimersByTimeAsync(LATER_SYNC_HOLD_MS - 1);
    expect(list.getState().syncing).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(list.getState().syncing).toBe(false);
  });
});
