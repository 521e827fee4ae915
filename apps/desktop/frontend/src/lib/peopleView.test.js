import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { createFakeBridge } from '../testing/fakeBridge.js';
import { createPeopleList, createPersonDetail, createSeedCard, invoker, PULLING_NOTE } from './peopleView.js';

const flush = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const thread = (conversations) => ({ platforms: ['whatsapp', 'slack'], conversations, messages: [] });
const wa = { platform: 'whatsapp', conversationId: '4915@s.whatsapp.net', name: 'Dee' };
const slack = { platform: 'slack', conversationId: 'D0ANA', name: 'Ana' };

describe('the pull', () => {
  function setup({ slackFails = false } = {}) {
    const bridge = createFakeBridge({
      db_person_messages: () => thread([wa, slack]),
      whatsapp_fetch_history: { fetched: 3 },
      request_conversation_fetch: () => {
        if (slackFails) throw 'No connected browser fulfills slack — open it and connect first.';
        return { requested: true };
      },
    });
    const detail = createPersonDetail({ invoke: invoker(bridge) });
    return { bridge, detail };
  }

  test.each([
    [false, PULLING_NOTE],
    [true, 'No connected browser fulfills slack — open it and connect first.'],
  ])('slack refuses: %s — fetches each conversation, reloads with limit + 20, again 3 s later', async (slackFails, note) => {
    const { bridge, detail } = setup({ slackFails });
    await detail.open({ id: 'p1' });
    expect(bridge.callsOf('db_person_messages').map((c) => c.args)).toEqual([{ personId: 'p1', limit: 30 }]);

    const done = detail.pull();
    expect(detail.getState()).toMatchObject({ pulling: true, note: PULLING_NOTE });
    detail.pull(); // ignored while pulling
    await flush();
    expect(bridge.callsOf('whatsapp_fetch_history').map((c) => c.args)).toEqual([{ conversationId: wa.conversationId, count: 20 }]);
    expect(bridge.callsOf('request_conversation_fetch').map((c) => c.args)).toEqual([{ platform: 'slack', conversationId: 'D0ANA' }]);
    expect(bridge.callsOf('db_person_messages').map((c) => c.args.limit)).toEqual([30, 50]);
    expect(detail.getState()).toMatchObject({ pulling: true, note, limit: 50 });

    await vi.advanceTimersByTimeAsync(2999);
    expect(bridge.callsOf('db_person_messages')).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(bridge.callsOf('db_person_messages').map((c) => c.args.limit)).toEqual([30, 50, 50]);
    expect(detail.getState()).toMatchObject({ pulling: false, note: null });

    // The next pull raises the limit again.
    const second = detail.pull();
    await vi.advanceTimersByTimeAsync(3000);
    await second;
    expect(bridge.callsOf('db_person_messages').at(-1).args.limit).toBe(70);
  });

  test('does nothing without conversations', async () => {
    const bridge = createFakeBridge({ db_person_messages: thread([]) });
    const detail = createPersonDetail({ invoke: invoker(bridge) });
    await detail.open({ id: 'p1' });
    await detail.pull();
    expect(detail.getState().pulling).toBe(false);
    expect(bridge.calls.map((c) => c.name)).toEqual(['db_person_messages']);
  });

  test('opening another person mid-pull resets the limit and drops the old pull', async () => {
    const { bridge, detail } = setup();
    await detail.open({ id: 'p1' });
    detail.pull();
    await flush();
    await detail.open({ id: 'p2' });
    expect(detail.getState()).toMatchObject({ limit: 30, pulling: false, note: null });
    await vi.advanceTimersByTimeAsync(3000);
    expect(bridge.callsOf('db_person_messages').map((c) => c.args)).toEqual([
      { personId: 'p1', limit: 30 },
      { personId: 'p1', limit: 50 },
      { personId: 'p2', limit: 30 },
    ]);
  });
});

describe('the person detail', () => {
  test('a failing thread load gives the empty thread; a late answer for another person is dropped', async () => {
    let answer;
    const bridge = createFakeBridge({
      db_person_messages: ({ personId }) =>
        personId === 'slow' ? new Promise((r) => (answer = r)) : Promise.reject('no such person'),
    });
    const detail = createPersonDetail({ invoke: invoker(bridge) });
    detail.open({ id: 'slow' });
    await detail.open({ id: 'gone' });
    answer(thread([wa]));
    await flush();
    expect(detail.getState().thread).toEqual({ platforms: [], conversations: [], messages: [] });
  });

  test('the merge panel loads every other person once; a merge failure is the note', async () => {
    const onMerged = vi.fn();
    let refuse = true;
    const bridge = createFakeBridge({
      db_person_messages: thread([]),
      db_list_people: { people: [{ id: 'p1' }, { id: 'p2', displayName: 'Bo' }], total: 2, namedTotal: 1 },
      merge_people: () => (refuse ? Promise.reject('person not found: p2') : null),
    });
    const detail = createPersonDetail({ invoke: invoker(bridge), onMerged });
    await detail.open({ id: 'p1' });
    await detail.toggleMerge();
    await detail.toggleMerge();
    await detail.toggleMerge();
    expect(bridge.callsOf('db_list_people').map((c) => c.args)).toEqual([{ limit: 2000, filter: 'all' }]);
    expect(detail.getState().others.map((p) => p.id)).toEqual(['p2']);

    await detail.merge('p2');
    expect(detail.getState().note).toBe('person not found: p2');
    expect(onMerged).not.toHaveBeenCalled();
    refuse = false;
    await detail.merge('p2');
    expect(bridge.callsOf('merge_people').at(-1).args).toEqual({ fromId: 'p1', intoId: 'p2' });
    expect(onMerged).toHaveBeenCalledTimes(1);
  });
});

describe('the list', () => {
  test('loads primary, switches to all, reloads both after a resolution even when it fails', async () => {
    const bridge = createFakeBridge({
      db_list_people: ({ filter }) => ({ people: filter === 'all' ? [{ id: 'a' }, { id: 'b' }] : [{ id: 'a' }], total: 2, namedTotal: 1 }),
      list_merge_suggestions: { suggestions: [{ id: 's1', a: { id: 'a' }, b: { id: 'b' } }] },
      resolve_suggestion: () => Promise.reject('suggestion not found'),
    });
    const list = createPeopleList({ invoke: invoker(bridge) });
    await list.start();
    expect(list.getState()).toMatchObject({ total: 2, namedTotal: 1, loaded: true });
    expect(list.getState().people).toHaveLength(1);
    await list.toggleShowAll();
    expect(list.getState().people).toHaveLength(2);
    await list.resolve('s1', 'reject');
    expect(bridge.callsOf('db_list_people').map((c) => c.args)).toEqual([
      { limit: 1000, filter: 'primary' },
      { limit: 1000, filter: 'all' },
      { limit: 1000, filter: 'all' },
    ]);
    expect(bridge.callsOf('resolve_suggestion')[0].args).toEqual({ id: 's1', outcome: 'reject' });
    expect(bridge.callsOf('list_merge_suggestions')).toHaveLength(2);
  });
});

describe('the seeding card', () => {
  const status = (enabled, available) => ({ enabled, available, contactsLoaded: available ? 40 : 0 });

  test.each([
    ['readable', status(true, true), false],
    ['not readable', status(true, false), true],
    ['refused', null, true],
  ])('enabling, %s: Full Disk Access needed is %s', async (_, answer, needsFda) => {
    const bridge = createFakeBridge({
      contacts_status: () => answer ?? status(false, false),
      enable_contacts: () => answer ?? Promise.reject('cannot write setting'),
      preview_contact_seed: { matchedHandles: 0, samples: [] },
    });
    const card = createSeedCard({ invoke: invoker(bridge) });
    await card.enable();
    expect(card.getState()).toMatchObject({ needsFda, busy: null });
    expect(bridge.callsOf('preview_contact_seed')).toHaveLength(answer?.available ? 1 : 0);
  });

  test('naming hands its text to the toast and reloads; a failure hands "Seed failed"', async () => {
    const toasts = [];
    const onPeopleChanged = vi.fn();
    let fail = false;
    const bridge = createFakeBridge({
      apply_contact_seed: () => (fail ? Promise.reject('database is locked') : { applied: 1, orphansRemoved: 0, peopleNow: 9 }),
      preview_contact_seed: { matchedHandles: 0, samples: [] },
    });
    const card = createSeedCard({ invoke: invoker(bridge), onSeedApplied: (t) => toasts.push(t), onPeopleChanged });
    await card.apply();
    fail = true;
    await card.apply();
    expect(toasts).toEqual(['Named 1 handle from Contacts · 9 people', 'Seed failed: database is locked']);
    expect(onPeopleChanged).toHaveBeenCalledTimes(1);
    expect(bridge.callsOf('preview_contact_seed')).toHaveLength(1);
  });

  test('disconnecting clears the preview, reloads the status and the people', async () => {
    const toasts = [];
    const onPeopleChanged = vi.fn();
    let enabled = true;
    const bridge = createFakeBridge({
      contacts_status: () => status(enabled, true),
      preview_contact_seed: { matchedHandles: 2, distinctPeople: 1, contactsLoaded: 40, samples: [] },
      disable_contacts: () => {
        enabled = false;
        return null;
      },
    });
    const card = createSeedCard({ invoke: invoker(bridge), onSeedApplied: (t) => toasts.push(t), onPeopleChanged });
    await card.start();
    expect(card.getState().preview.matchedHandles).toBe(2);
    await card.disconnect();
    expect(card.getState()).toMatchObject({ preview: null, status: { enabled: false } });
    expect(toasts).toEqual(['Contacts disconnected']);
    expect(onPeopleChanged).toHaveBeenCalledTimes(1);
  });
});
