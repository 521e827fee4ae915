import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { createFakeBridge } from '../testing/fakeBridge.js';
import { FAILED_ARGS, QUEUE_ARGS, isSend, outcomeUnknown, recentFailures } from './inboxActions.js';
import { createShell } from './shell.js';

const SNAP = JSON.stringify({ platforms: {} });
const NO_BROWSER = 'No connected browser fulfills slack — open it and connect first.';

function backend(overrides = {}) {
  return createFakeBridge({
    get_setting: null,
    list_connections: [],
    load_conversations: SNAP,
    list_actions: [],
    ...overrides,
  });
}

const settle = () => vi.advanceTimersByTimeAsync(0);
let shell;
beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(Date.parse('2026-03-10T12:00:00Z'));
});
afterEach(() => {
  shell?.stop();
  shell = null;
  vi.restoreAllMocks();
  vi.useRealTimers();
});

async function started(bridge) {
  shell = createShell(bridge);
  shell.start();
  await settle();
  bridge.calls.length = 0;
  return shell;
}
// The shell's own connection poll runs beside; it is left out.
const names = (bridge) => bridge.calls.map((c) => c.name).filter((n) => n !== 'list_connections');
const state = () => shell.getState();

// The toast is shown for exactly `ms`.
async function expectToastFor(text, ms) {
  expect(state().toast).toBe(text);
  await vi.advanceTimersByTimeAsync(ms - 1);
  expect(state().toast).toBe(text);
  await vi.advanceTimersByTimeAsync(1);
  expect(state().toast).toBeNull();
}

describe('status and channel preference', () => {
  test.each([
    ['status', 'done', 'set_conversation_status', { status: 'done' }, 'Cleared from Inbox', 2500],
    ['status', 'read', 'set_conversation_status', { status: 'read' }, 'Marked read', 2000],
    ['status', 'excluded', 'set_conversation_status', { status: 'excluded' }, 'Conversation excluded from Velto', 3500],
    ['status', 'inbox', 'set_conversation_status', { status: 'inbox' }, 'Conversation restored', 3500],
    ['pref', 'important', 'set_channel_pref', { pref: 'important' }, 'Starred — always shown', 2500],
    ['pref', 'muted', 'set_channel_pref', { pref: 'muted' }, 'Muted — hidden from inbox', 2500],
    ['pref', null, 'set_channel_pref', { pref: null }, 'Reset to default', 2500],
  ])('%s %s: the command, a reload, then the toast', async (kind, value, command, arg, toast, ms) => {
    let release;
    const bridge = backend({ [command]: null });
    await started(bridge);
    bridge.handlers.load_conversations = () => new Promise((r) => (release = r));
    const run = kind === 'status' ? shell.actions.setStatus('slack', 'D1', value) : shell.actions.setChannelPref('slack', 'D1', value);
    await settle();
    expect(names(bridge)).toEqual([command, 'load_conversations']);
    expect(bridge.calls[0].args).toEqual({ platform: 'slack', conversationId: 'D1', ...arg });
    expect(state().toast).toBeNull(); // not before the reload answered
    release(SNAP);
    await run;
    await expectToastFor(toast, ms);
  });

  test('a failed command goes to the banner: no reload, no toast', async () => {
    const bridge = backend({ set_conversation_status: () => Promise.reject('conversation not found: slack/D9') });
    await started(bridge);
    await shell.actions.setStatus('slack', 'D9', 'done');
    expect(names(bridge)).toEqual(['set_conversation_status']);
    expect(state()).toMatchObject({ error: 'conversation not found: slack/D9', toast: null });
  });

  test('a failed reload still shows the toast, and its error in the banner', async () => {
    const bridge = backend({ set_channel_pref: null });
    await started(bridge);
    bridge.handlers.load_conversations = () => Promise.reject('database is locked');
    await shell.actions.setChannelPref('slack', 'C1', 'muted');
    expect(state()).toMatchObject({ error: 'database is locked', toast: 'Muted — hidden from inbox' });
  });
});

describe('pull, Later and purge', () => {
  test('pull: the toast at once, a reload 2.5 s later, the toast gone 3.5 s later', async () => {
    const bridge = backend({ request_conversation_fetch: null });
    await started(bridge);
    await shell.actions.pullMore('slack', 'D1');
    expect(bridge.calls).toEqual([{ name: 'request_conversation_fetch', args: { platform: 'slack', conversationId: 'D1' } }]);
    expect(state().toast).toBe('Pulling more messages…');
    await vi.advanceTimersByTimeAsync(2499);
    expect(names(bridge)).not.toContain('load_conversations');
    await vi.advanceTimersByTimeAsync(1);
    expect(names(bridge)).toContain('load_conversations');
    await expectToastFor('Pulling more messages…', 1000);
  });

  test('pull refused: the refusal in the banner, no toast and no reload', async () => {
    const bridge = backend({ request_conversation_fetch: () => Promise.reject(NO_BROWSER) });
    await started(bridge);
    await shell.actions.pullMore('slack', 'D1');
    await vi.advanceTimersByTimeAsync(3000);
    expect(state()).toMatchObject({ error: NO_BROWSER, toast: null });
    expect(names(bridge)).not.toContain('load_conversations');
  });

  test('save to Later sends the latest message id, does not reload, and needs that id', async () => {
    const bridge = backend({ save_to_later: null });
    await started(bridge);
    await shell.actions.saveToLater({ conversationId: 'D1', lastMessage: { text: 'x' } });
    expect(bridge.calls).toEqual([]);
    await shell.actions.saveToLater({ conversationId: 'D1', lastMessage: { id: '1700000000.000100' } });
    expect(bridge.calls).toEqual([{ name: 'save_to_later', args: { conversationId: 'D1', ts: '1700000000.000100' } }]);
    await expectToastFor('Saved to Later', 2500);
  });

  test('purge: the first click arms for 4 s; a second one within purges, reloads and counts', async () => {
    const bridge = backend({ purge_excluded_conversation: { messagesDeleted: 12, peopleDeleted: 1, handlesDeleted: 2 } });
    await started(bridge);
    const armed = () => state().purgeArmed.length > 0;
    await shell.actions.purgeClick('whatsapp', 'W1');
    expect(armed()).toBe(true);
    await vi.advanceTimersByTimeAsync(4000);
    expect(armed()).toBe(false);
    // after 4 s a click arms again rather than purging
    await shell.actions.purgeClick('whatsapp', 'W1');
    expect(names(bridge)).toEqual([]);
    await vi.advanceTimersByTimeAsync(3900);
    await shell.actions.purgeClick('whatsapp', 'W1');
    expect(names(bridge)).toEqual(['purge_excluded_conversation', 'load_conversations']);
    expect(armed()).toBe(false);
    await expectToastFor('Purged 12 messages · 1 people · 2 handles', 5500);
  });

  test('each row arms on its own; a refused purge goes to the banner', async () => {
    const bridge = backend({ purge_excluded_conversation: () => Promise.reject('conversation is not excluded') });
    await started(bridge);
    await shell.actions.purgeClick('slack', 'A');
    await shell.actions.purgeClick('slack', 'B');
    expect(state().purgeArmed).toHaveLength(2);
    expect(bridge.calls).toEqual([]);
    await shell.actions.purgeClick('slack', 'B');
    expect(state()).toMatchObject({ error: 'conversation is not excluded', toast: null });
    expect(state().purgeArmed).toHaveLength(1);
  });

  test('a refused address is only written to the console', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const bridge = backend();
    bridge.openUrl = () => Promise.reject('refused: slack://channel?id=D1');
    await started(bridge);
    await shell.actions.openAddress({ platform: 'slack', conversationId: 'D1' });
    expect(warn).toHaveBeenCalledWith('open slack://channel?id=D1 refused:', 'refused: slack://channel?id=D1');
    expect(state()).toMatchObject({ error: null, toast: null });
  });
});

describe('approval queue', () => {
  const draft = { id: 'a1', type: 'send_message', created_by: 'agent', source_platform: 'slack', payload: 'hello' };

  const failure = (id, updated_at, error = 'No connected browser for linkedin') => ({ ...draft, id, status: 'failed', error, updated_at });
  const POLL = [
    ['list_actions', QUEUE_ARGS],
    ['list_actions', FAILED_ARGS],
  ];

  test('polls the drafts and the failed sends at once and every 2.5 s while started; stop ends it and drops the typed drafts', async () => {
    let answers = { proposed: [draft], failed: [failure('f1', '2026-03-10 11:00:00')] };
    const bridge = backend({
      list_actions: ({ status }) => (answers[status] instanceof Error ? Promise.reject(answers[status]) : answers[status]),
    });
    await started(bridge);
    shell.actions.startQueue();
    await settle();
    expect(bridge.calls.map((c) => [c.name, c.args])).toEqual(POLL);
    expect(state()).toMatchObject({ queue: [draft], failed: [answers.failed[0]] });
    // each list keeps what it has when its own poll fails
    answers = { proposed: new Error('locked'), failed: [failure('f2', '2026-03-10 11:30:00')] };
    await vi.advanceTimersByTimeAsync(2500);
    expect(bridge.callsOf('list_actions')).toHaveLength(4);
    expect(state()).toMatchObject({ queue: [draft], failed: [answers.failed[0]], error: null }); // a failed poll is silent
    answers = { proposed: [], failed: new Error('locked') };
    await vi.advanceTimersByTimeAsync(2500);
    expect(state()).toMatchObject({ queue: [], failed: [failure('f2', '2026-03-10 11:30:00')], error: null });
    shell.actions.setDraft('a1', 'hi there');
    shell.actions.stopQueue();
    expect(state()).toMatchObject({ queue: [], failed: [], drafts: {} });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(bridge.callsOf('list_actions')).toHaveLength(6);
  });

  test('an answer that lands after the stop is dropped', async () => {
    let answer;
    const bridge = backend({ list_actions: () => new Promise((resolve) => (answer = resolve)) });
    await started(bridge);
    shell.actions.startQueue();
    shell.actions.stopQueue();
    answer([failure('f1', '2026-03-10 11:00:00')]);
    await settle();
    expect(state().failed).toEqual([]);
  });

  test('a poll that answers the same lists keeps the lists shown, so the page is not drawn again', async () => {
    let failedAt = '2026-03-10 11:00:00';
    // The bridge parses each answer afresh, as a real one does.
    const bridge = backend({
      list_actions: ({ status }) => (status === 'proposed' ? [{ ...draft }] : [failure('f1', failedAt)]),
    });
    await started(bridge);
    shell.actions.startQueue();
    await settle();
    const { queue, failed } = state();
    await vi.advanceTimersByTimeAsync(2500);
    expect(bridge.callsOf('list_actions')).toHaveLength(4);
    expect(state().queue).toBe(queue);
    expect(state().failed).toBe(failed);
    failedAt = '2026-03-10 11:30:00';
    await vi.advanceTimersByTimeAsync(2500);
    expect(state().queue).toBe(queue);
    expect(state().failed).toEqual([failure('f1', failedAt)]);
  });

  test('the failed sends shown: those of the last 7 days by the time they failed, the latest first', () => {
    const now = Date.parse('2026-03-10T12:00:00Z');
    const list = [
      failure('created-late-failed-early', '2026-03-09 08:00:00'),
      failure('week-old', '2026-03-03 12:00:00'), // exactly 7 days: still shown
      failure('older', '2026-03-03 11:59:59'),
      failure('latest', '2026-03-10 11:59:00'),
      failure('unreadable', 'yesterday'),
      // read as UTC: taken for local time it would move by the machine's offset
      failure('an-hour-ago', '2026-03-10 11:00:00'),
    ];
    expect(recentFailures(list, now).map((a) => a.id)).toEqual([
      'latest',
      'an-hour-ago',
      'created-late-failed-early',
      'week-old',
    ]);
    expect(recentFailures([], now)).toEqual([]);
  });

  test('an unknown outcome and a send are the record\'s fields, whatever the error says or the type is', () => {
    const cases = [
      [{ outcomeUnknown: true, isSend: true, error: 'gog timed out after 45s', type: 'reply' }, true, true],
      [{ outcomeUnknown: false, isSend: true, error: 'outcome unknown: not on WhatsApp', type: 'send' }, false, true],
      [{ outcomeUnknown: true, isSend: false, error: 'Velto stopped during the send', type: 'event' }, true, false],
      [{ error: 'outcome unknown: an older record', type: 'delegate' }, false, false],
      [{ outcomeUnknown: 'true', isSend: 1, type: 'send' }, false, false],
      [null, false, false],
    ];
    for (const [action, unknown, send] of cases) {
      expect([outcomeUnknown(action), isSend(action)], JSON.stringify(action)).toEqual([unknown, send]);
    }
  });

  test('an edited text is saved before approval; an unchanged one is not', async () => {
    const bridge = backend({ update_action_payload: null, approve_action: { ...draft, status: 'approved' } });
    await started(bridge);
    shell.actions.setDraft('a1', 'hello');
    await shell.actions.approveAction(draft);
    expect(bridge.calls.map((c) => [c.name, c.args])).toEqual([
      ['approve_action', { id: 'a1', approve: true }],
      ...POLL,
    ]);
    bridge.calls.length = 0;
    shell.actions.setDraft('a1', 'hello, edited');
    await shell.actions.approveAction(draft);
    expect(bridge.calls.map((c) => [c.name, c.args])).toEqual([
      ['update_action_payload', { id: 'a1', payload: 'hello, edited' }],
      ['approve_action', { id: 'a1', approve: true }],
      ...POLL,
    ]);
    expect(state().error).toBeNull();
  });

  test('a failed edit shows its error, keeps the typed text and approves nothing', async () => {
    const bridge = backend({ update_action_payload: () => Promise.reject('action a1 is cancelled, not proposed'), approve_action: null });
    await started(bridge);
    shell.actions.setDraft('a1', 'edited');
    await shell.actions.approveAction(draft);
    expect(names(bridge)).toEqual(['update_action_payload', 'list_actions', 'list_actions']);
    expect(state().error).toBe('action a1 is cancelled, not proposed');
    expect(state().drafts.a1).toBe('edited');
  });

  test.each([
    ['a failed send shows the record’s error', { approve_action: { ...draft, status: 'failed', error: 'No connected browser for slack' } }, 'approveAction', 'No connected browser for slack'],
    ['a refused approval', { approve_action: () => Promise.reject('unknown action a1') }, 'approveAction', 'unknown action a1'],
    ['a refused cancel', { cancel_action: () => Promise.reject('cannot cancel a sent action') }, 'cancelAction', 'cannot cancel a sent action'],
    ['a refused reject', { approve_action: () => Promise.reject('action a1 is rejected') }, 'rejectAction', 'action a1 is rejected'],
  ])('%s goes to the banner, and the list is fetched again', async (_name, overrides, action, error) => {
    const bridge = backend(overrides);
    await started(bridge);
    await shell.actions[action](draft);
    expect(state().error).toBe(error);
    expect(names(bridge).at(-1)).toBe('list_actions');
  });

  test('cancel and reject send their commands', async () => {
    const bridge = backend({ cancel_action: null, approve_action: null });
    await started(bridge);
    await shell.actions.cancelAction(draft);
    await shell.actions.rejectAction(draft);
    expect(bridge.calls.map((c) => [c.name, c.args])).toEqual([
      ['cancel_action', { id: 'a1' }],
      ...POLL,
      ['approve_action', { id: 'a1', approve: false }],
      ...POLL,
    ]);
    expect(state().error).toBeNull();
  });

  test('a failed send approved again: sent, it leaves the list; failed again, it stays with the new error', async () => {
    const first = { ...failure('f1', '2026-03-10 11:00:00', 'the extension did not answer'), outcomeUnknown: true, isSend: true };
    let stored = first;
    const bridge = backend({
      list_actions: ({ status }) => (status === stored.status ? [stored] : []),
      approve_action: ({ id }) => {
        stored = outcome(id);
        return stored;
      },
    });
    let outcome = (id) => ({ ...first, id, status: 'failed', error: 'LinkedIn refused the message', updated_at: '2026-03-10 11:59:00' });
    await started(bridge);
    shell.actions.startQueue();
    await settle();
    expect(state().failed).toEqual([first]);
    shell.actions.setDraft('f1', 'typed before it failed'); // the store edits drafts only
    await shell.actions.approveAction(first);
    expect(bridge.callsOf('update_action_payload')).toEqual([]);
    expect(state()).toMatchObject({ error: 'LinkedIn refused the message', failed: [stored] });
    expect(state().failed[0].error).toBe('LinkedIn refused the message');

    outcome = (id) => ({ ...first, id, status: 'sent', error: null });
    bridge.calls.length = 0;
    await shell.actions.approveAction(state().failed[0]);
    expect(names(bridge)).toEqual(['approve_action', 'list_actions', 'list_actions']);
    expect(bridge.callsOf('approve_action')[0].args).toEqual({ id: 'f1', approve: true });
    expect(state()).toMatchObject({ queue: [], failed: [] });
  });
});

describe('Unify person', () => {
  const conversation = {
    platform: 'whatsapp',
    conversationId: '4400@lid',
    participants: [{ id: '4400@lid', name: 'Dee Lane', username: 'dee' }],
  };
  const contact = { recordId: 'R1', sourceIndex: 0, firstName: 'Dee', lastName: 'Lane' };

  test('opening searches and asks for suggestions; a link closes it with the answer as toast', async () => {
    const bridge = backend({
      search_contacts: { contacts: [contact] },
      suggest_person_matches: { suggestions: [{ ...contact, name: 'Dee Lane', source: 'ai', confidence: 91 }] },
      link_contact: 'Linked Dee Lane to Contacts',
    });
    await started(bridge);
    await shell.actions.openUnify(conversation);
    await settle();
    expect(state().unifyTarget).toEqual({ platform: 'whatsapp', participantId: '4400@lid', participantName: 'Dee Lane', participantUsername: 'dee' });
    expect(bridge.callsOf('search_contacts')[0].args).toEqual({ query: 'Dee Lane', limit: 15 });
    expect(bridge.callsOf('suggest_person_matches')[0].args).toEqual({ name: 'Dee Lane', platform: 'whatsapp', handle: 'dee', context: null });
    expect(state().unify).toMatchObject({ results: [contact], suggesting: false, searches: 0 });
    shell.actions.setWriteBack(false);
    await shell.actions.linkContact(contact);
    expect(bridge.callsOf('link_contact')[0].args).toEqual({
      platform: 'whatsapp', participantId: '4400@lid', participantName: 'Dee Lane', participantUsername: 'dee',
      recordId: 'R1', sourceIndex: 0, writeBack: false,
    });
    expect(state().unify).toBeNull();
    await expectToastFor('Linked Dee Lane to Contacts', 4500);
  });

  test('failures: searches leave the lists empty; a failed link keeps the dialog and says why', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const bridge = backend({
      search_contacts: () => Promise.reject('Contacts access denied'),
      suggest_person_matches: () => Promise.reject('not found'),
      link_contact: () => Promise.reject('card R1 is gone'),
    });
    await started(bridge);
    await shell.actions.openUnify(conversation);
    await settle();
    expect(state().unify).toMatchObject({ results: [], suggestions: [], suggesting: false, searches: 0 });
    await shell.actions.linkContact(contact);
    expect(state().unify).toMatchObject({ linking: null });
    await expectToastFor('Link failed: card R1 is gone', 4500);
  });

  test('while one link runs, another is not started', async () => {
    let release;
    const bridge = backend({ search_contacts: [], suggest_person_matches: { suggestions: [] }, link_contact: () => new Promise((r) => (release = r)) });
    await started(bridge);
    await shell.actions.openUnify(conversation);
    const first = shell.actions.linkContact(contact);
    await shell.actions.linkContact({ ...contact, recordId: 'R2' });
    expect(bridge.callsOf('link_contact')).toHaveLength(1);
    release('ok');
    await first;
  });
});
