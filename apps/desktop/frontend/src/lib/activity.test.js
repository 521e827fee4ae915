import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { createFakeBridge } from '../testing/fakeBridge.js';
import { ACTIVITY_SYNC_HOLD_MS, activityActor, activityHint, activityTitle, createActivityFeed } from './activity.js';

const row = (over) => ({ conversationId: 'C01', channelName: 'general', actorName: 'Ana', ...over });

describe('activity titles', () => {
  // The name part in brackets.
  const shown = ({ before, name, after }) => `${before}[${name}]${after}`;
  test.each([
    [{ type: 'thread_v2' }, 'Thread in [#general]'],
    [{ type: 'message_reaction', reactionName: 'tada' }, '[Ana] reacted :tada:'],
    [{ type: 'message_reaction', actorName: null, reactionName: null }, '[Someone] reacted'],
    [{ type: 'dm', conversationId: 'D01', channelName: 'Ana Ruiz' }, 'DM · [Ana Ruiz]'],
    [{ type: 'bot_dm_bundle', conversationId: 'D02', channelName: 'Jira' }, 'App message in [Jira]'],
    [{ type: 'at_user' }, 'Mention in [#general]'],
    [{ type: 'at_user_group' }, 'Group mention in [#general]'],
    [{ type: 'at_channel' }, '@channel in [#general]'],
    [{ type: 'at_everyone' }, '@everyone in [#general]'],
    [{ type: 'list_record_assigned' }, 'list record assigned in [#general]'],
    [{ type: 'at_user', channelName: '#ops' }, 'Mention in [#ops]'],
    [{ type: 'at_user', channelName: null }, 'Mention in [#C01]'],
    [{ type: 'at_user', conversationId: 'G01', channelName: 'private' }, 'Mention in [private]'],
  ])('%j → %s', (over, title) => {
    expect(shown(activityTitle(row(over)))).toBe(title);
  });

  test.each([
    [{ type: 'at_user' }, 'Ana'],
    [{ type: 'dm' }, null],
    [{ type: 'message_reaction' }, null],
    [{ type: 'thread_v2', actorName: '' }, null],
  ])('actor of %j is %j', (over, actor) => {
    expect(activityActor(row(over))).toBe(actor);
  });

  test.each([
    [{ workspaceHint: 'acme', unreadCount: 1 }, 'acme'],
    [{ workspaceHint: 'acme', unreadCount: 4 }, 'acme · 4 unread'],
  ])('hint line of %j', (over, line) => {
    expect(activityHint(row(over))).toBe(line);
  });
});

describe('the activity feed', () => {
  let feed;
  const settle = () => vi.advanceTimersByTimeAsync(0);
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    feed?.stop();
    vi.useRealTimers();
  });

  test('loads on start, per tab, on "conversations-updated", and keeps only the newest answer', async () => {
    const answers = [];
    const bridge = createFakeBridge({
      db_list_activity: ({ view }) => new Promise((resolve) => answers.push(() => resolve([{ id: view }]))),
    });
    feed = createActivityFeed(bridge);
    feed.start();
    expect(bridge.callsOf('db_list_activity').map((c) => c.args)).toEqual([{ view: 'all', limit: 100 }]);
    feed.selectTab('mentions');
    expect(bridge.callsOf('db_list_activity')[1].args).toEqual({ view: 'mentions', limit: 100 });
    answers[1]();
    await settle();
    answers[0]();
    await settle();
    expect(feed.getState()).toMatchObject({ tab: 'mentions', items: [{ id: 'mentions' }], loading: false });

    bridge.emit('conversations-updated', '{}');
    expect(bridge.callsOf('db_list_activity')).toHaveLength(3);
    feed.stop();
    answers[2]();
    await settle();
    expect(bridge.listenerCount('conversations-updated')).toBe(0);
    expect(feed.getState().items).toEqual([{ id: 'mentions' }]);
  });

  test('a failed load ends the loading and keeps the rows', async () => {
    const bridge = createFakeBridge({ db_list_activity: () => Promise.reject('db locked') });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    feed = createActivityFeed(bridge);
    feed.start();
    await settle();
    expect(feed.getState()).toMatchObject({ items: [], loading: false });
    expect(warn).toHaveBeenCalled();
    warn.mockRestore();
  });

  test.each([
    ['answers', () => null, null],
    ['fails', () => Promise.reject('No connected browser fulfills Slack — open it and connect first.'), 'No connected browser fulfills Slack — open it and connect first.'],
  ])('"↻ Sync" that %s stays busy until 3 s after the answer', async (_, answer, banner) => {
    const onError = vi.fn();
    const bridge = createFakeBridge({ db_list_activity: [], request_activity_fetch: answer });
    feed = createActivityFeed({ ...bridge, onError });
    feed.start();
    await feed.sync();
    await feed.sync();
    expect(bridge.callsOf('request_activity_fetch')).toHaveLength(1);
    expect(feed.getState().syncing).toBe(true);
    await vi.advanceTimersByTimeAsync(ACTIVITY_SYNC_HOLD_MS - 1);
    expect(feed.getState().syncing).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(feed.getState().syncing).toBe(false);
    expect(onError.mock.calls).toEqual(banner ? [[banner]] : []);
  });
});
