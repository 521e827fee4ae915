import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { createFakeBridge } from '../testing/fakeBridge.js';
import { createStream, filterStream, showsInvitation, streamDetail, unavailableText } from './stream.js';

const list = [
  { id: '1', source: 'mac', title: 'Mail' },
  { id: '2', source: 'iphone', title: 'SMS' },
];

describe('stream rules', () => {
  test.each([
    ['all', ['1', '2']],
    ['mac', ['1']],
    ['iphone', ['2']],
  ])('the %s chip keeps %j', (filter, ids) => {
    expect(filterStream(list, filter).map((n) => n.id)).toEqual(ids);
  });

  test('iPhone over Mac notifications only is empty', () => {
    expect(filterStream([list[0]], 'iphone')).toEqual([]);
  });

  test.each([
    [null, false, null],
    [{ enabled: false, available: false }, true, 'Notification stream unavailable. Full Disk Access is required.'],
    [{ enabled: true, available: true }, false, null],
    [
      { enabled: true, available: false, reason: 'no notification DB on this Mac' },
      false,
      'Notification stream unavailable — no notification DB on this Mac. Full Disk Access is required.',
    ],
  ])('status %j: invitation %s, strip %j', (status, invitation, strip) => {
    expect(showsInvitation(status)).toBe(invitation);
    expect(unavailableText(status)).toBe(strip);
  });

  test.each([
    [{ subtitle: 'Ann', body: 'Hi' }, 'Ann · Hi'],
    [{ subtitle: null, body: 'Hi' }, 'Hi'],
    [{}, ''],
  ])('detail of %j', (n, text) => {
    expect(streamDetail(n)).toBe(text);
  });
});

describe('the stream', () => {
  let stream;
  const settle = () => vi.advanceTimersByTimeAsync(0);
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    stream?.stop();
    vi.useRealTimers();
  });

  test('status and list on start; the box, the event and the switch reload what they should', async () => {
    let enabled = false;
    const bridge = createFakeBridge({
      notification_stream_status: () => ({ enabled, available: enabled }),
      list_notifications: list,
      set_notifications_enabled: (args) => {
        enabled = args.enabled;
        return null;
      },
      mark_notification_handled: ({ id }) => (id === '1' ? null : Promise.reject('gone')),
    });
    const onError = vi.fn();
    stream = createStream({ ...bridge, onError });
    stream.start();
    await settle();
    expect(stream.getState()).toMatchObject({ status: { enabled: false }, list, loading: false });
    stream.setIncludeMuted(true);
    bridge.emit('notifications-updated', null);
    expect(bridge.callsOf('list_notifications').map((c) => c.args)).toEqual([
      { limit: 200, includeMuted: false },
      { limit: 200, includeMuted: true },
      { limit: 200, includeMuted: true },
    ]);
    await stream.enable();
    await settle();
    expect(stream.getState().status).toEqual({ enabled: true, available: true });
    expect(bridge.callsOf('notification_stream_status')).toHaveLength(2);

    await stream.handled(list[1]);
    await stream.handled(list[0]);
    expect(stream.getState().list).toEqual([list[1]]);
    expect(onError.mock.calls).toEqual([['gone']]);
  });

  test('a failed status read leaves the status unset', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const bridge = createFakeBridge({ notification_stream_status: () => Promise.reject('locked'), list_notifications: [] });
    stream = createStream(bridge);
    stream.start();
    await settle();
    expect(stream.getState()).toMatchObject({ status: null, loading: false });
    warn.mockRestore();
  });
});
