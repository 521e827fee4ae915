// @vitest-environment jsdom
import { act } from 'react';
import { describe, expect, test, vi } from 'vitest';
import AppShell from '../App.jsx';
import { createFakeBridge } from '../testing/fakeBridge.js';
import { initialState } from '../lib/shell.js';
import { mountPerTest } from '../testing/mount.js';
import InboxView, { FIRST_ROWS } from './InboxView.jsx';

const NOW = Date.parse('2026-03-10T12:00:00Z');
const ago = (min) => new Date(NOW - min * 60_000).toISOString();
const conv = (conversationId, name, over = {}) => ({
  conversationId,
  participants: [{ id: `${conversationId}-p`, name }],
  lastActivityAt: ago(10),
  messages: [{ id: `${conversationId}-1`, senderId: `${conversationId}-p`, senderName: name, text: `hello from ${name}`, timestamp: ago(10) }],
  ...over,
});
const snapshot = (conversations) => JSON.stringify({ platforms: { slack: { accounts: [], conversations } } });

const dom = mountPerTest({ now: NOW });

async function mount(overrides) {
  const bridge = createFakeBridge({
    get_setting: null,
    list_connections: [],
    list_actions: [],
    load_conversations: snapshot([]),
    contacts_status: { enabled: false, available: false, contactsLoaded: 0 },
    list_extension_instances: [],
    ...overrides,
  });
  await dom.render(<AppShell bridge={bridge} />);
  return bridge;
}
const click = (el) => act(async () => el.dispatchEvent(new MouseEvent('click', { bubbles: true })));
const button = (label, scope = dom.host) => [...scope.querySelectorAll('button')].find((b) => b.textContent === label);
const titles = () => [...dom.host.querySelectorAll('[data-testid=row-title]')].map((t) => t.textContent);

describe('InboxView', () => {
  test('rows with their tags, the switch and its empty state', async () => {
    const bridge = await mount({
      set_conversation_status: null,
      load_conversations: snapshot([
        conv('D1', 'Ana', { unreadCount: 2, lastActivityAt: ago(5) }),
        conv('D2', 'Bo', { status: 'snoozed' }),
        conv('D3', 'Cy', { messages: [{ isFromMe: true, text: 'sent', timestamp: ago(1) }], lastActivityAt: ago(1) }),
      ]),
    });
    expect(titles()).toEqual(['Cy', 'Ana', 'Bo']);
    const ana = dom.host.querySelector('[data-row-key="slack-D1"]');
    expect(ana.textContent).toContain('your turn');
    expect(ana.textContent).toContain('hello from Ana');
    expect(dom.host.querySelector('[data-row-key="slack-D2"]').textContent).toContain('snoozed');
    expect(dom.host.querySelector('[data-row-key="slack-D3"] [data-own=true]')).not.toBeNull();
    expect(dom.host.querySelector('[data-testid=approval-queue]')).toBeNull();

    await click(button('Needs reply · 1'));
    expect(titles()).toEqual(['Ana']);
    await click(button('Slack'));
    await click(button('Done', dom.host.querySelector('[data-row-key="slack-D1"]')));
    expect(bridge.callsOf('set_conversation_status')[0].args).toEqual({ platform: 'slack', conversationId: 'D1', status: 'done' });
    expect(dom.host.querySelector('[data-testid=toast]').textContent).toBe('Cleared from Inbox');
    expect(bridge.calls.filter((c) => c.name === 'openUrl')).toEqual([]); // the button does not open the row
    await click(dom.host.querySelector('[data-row-key="slack-D1"]'));
    expect(bridge.calls.filter((c) => c.name === 'openUrl').map((c) => c.args.url)).toEqual(['slack://channel?id=D1']);
  });

  test('"Nothing needs a reply." brings the full list back; no sources means the onboarding slot', async () => {
    await mount({ load_conversations: snapshot([conv('D1', 'Ana', { status: 'done' })]) });
    await click(button('Needs reply'));
    expect(dom.host.textContent).toContain('Nothing needs a reply.');
    await click(button('Show all messages'));
    expect(titles()).toEqual(['Ana']);

    act(() => dom.root.unmount());
    dom.root = null;
    await mount({});
    expect(dom.host.textContent).not.toContain('No messages yet.');
    expect(dom.host.querySelector('[data-view=inbox] [data-onboarding=offer]').textContent).toContain('Start with your Mac');
  });

  test('the queue draws the cards; a typed text goes to update before approval', async () => {
    const long = 'C0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ012';
    const bridge = await mount({
      list_actions: [{ id: 'a1', created_by: 'agent', type: 'send_message', target_ref: long, target_name: 'general', payload: 'hi' }],
      update_action_payload: null,
      approve_action: { id: 'a1', status: 'approved' },
    });
    const card = dom.host.querySelector('[data-action-id=a1]');
    expect(card.textContent).toContain('agent · send_message → general · C0123456789ABC…TUVWXYZ012');
    expect(card.querySelector(`[title="${long}"]`)).not.toBeNull();
    const editor = card.querySelector('textarea');
    await act(async () => {
      const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;
      set.call(editor, 'hi there');
      editor.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await click(button('Approve & send', card));
    expect(bridge.calls.filter((c) => c.name !== 'list_actions' && c.name !== 'list_connections').map((c) => c.name).slice(-2)).toEqual([
      'update_action_payload',
      'approve_action',
    ]);
  });

  test('failed sends of the week follow the drafts under "Not sent", those that may have gone out under their own heading, with their error, "Send again" and "Reject"', async () => {
    const store = (min) => new Date(NOW - min * 60_000).toISOString().slice(0, 19).replace('T', ' ');
    const failed = (id, min, error, over = {}) => ({
      id,
      created_by: 'agent',
      type: 'send',
      source_platform: 'linkedin',
      target_ref: 'urn:li:cara',
      target_name: 'Cara Obi',
      payload: `message ${id}`,
      status: 'failed',
      error,
      outcomeUnknown: false,
      isSend: true,
      created_at: store(min + 5),
      updated_at: store(min),
      ...over,
    });
    const lists = {
      proposed: [{ id: 'd1', created_by: 'agent', type: 'send', target_ref: 'D1', payload: 'a draft' }],
      failed: [
        failed('f-old', 8 * 24 * 60, 'too old to show'),
        failed('f-unknown', 3 * 60, 'the extension did not answer', { outcomeUnknown: true }),
        failed('f-new', 2, 'LinkedIn answered: message not delivered', { payload: 'Line one\nline two' }),
        failed('f-later', 4 * 60, 'No connected browser for slack', { type: 'later_add', source_platform: 'slack', payload: null, isSend: false }),
      ],
    };
    const bridge = await mount({
      list_actions: ({ status }) => lists[status],
      approve_action: ({ id }) => ({ ...lists.failed.find((a) => a.id === id), status: 'sent', error: null }),
    });
    const headers = [...dom.host.querySelectorAll('[data-testid=section-header]')].map((h) => h.textContent);
    expect(headers.slice(0, 3)).toEqual(['Drafts · pending approval1', 'Not sent2', 'Maybe not sent · it may have gone out1']);
    const cards = [...dom.host.querySelectorAll('[data-testid=action-card]')].map((c) => [c.dataset.actionId, c.dataset.status]);
    expect(cards).toEqual([['d1', 'proposed'], ['f-new', 'failed'], ['f-later', 'failed'], ['f-unknown', 'failed']]);

    const card = dom.host.querySelector('[data-action-id=f-new]');
    expect(card.querySelector('[data-testid=action-mark]').textContent).toBe('Not sent · 2m');
    expect(card.querySelector('[data-testid=action-error]').textContent).toBe('LinkedIn answered: message not delivered');
    expect(card.textContent).toContain('agent · send → Cara Obi · urn:li:cara');
    expect(card.textContent).toContain('Line one\nline two');
    expect(card.querySelector('textarea')).toBeNull();
    expect([...card.querySelectorAll('button')].map((b) => b.textContent)).toEqual(['Send again', 'Reject']);
    const unknown = dom.host.querySelector('[data-action-id=f-unknown]');
    expect(unknown.querySelector('[data-testid=action-mark]').textContent).toBe('Maybe not sent · 3h');
    expect(unknown.querySelector('[data-testid=action-error]').textContent).toBe('the extension did not answer');
    // an action that is no message: no text box, and a plain retry
    const later = dom.host.querySelector('[data-action-id=f-later]');
    expect(later.querySelector('[data-testid=action-error]').textContent).toBe('No connected browser for slack');
    expect([...later.querySelectorAll('button')].map((b) => b.textContent)).toEqual(['Try again', 'Reject']);
    expect(later.textContent).not.toContain('null');

    lists.failed = lists.failed.filter((a) => a.id !== 'f-new');
    await click(button('Send again', card));
    lists.failed = [];
    await click(button('Reject', unknown));
    expect(bridge.callsOf('approve_action').map((c) => c.args)).toEqual([
      { id: 'f-new', approve: true },
      { id: 'f-unknown', approve: false },
    ]);
    expect(bridge.callsOf('update_action_payload')).toEqual([]);
    expect(bridge.callsOf('cancel_action')).toEqual([]);
    expect(dom.host.querySelector('[data-testid=failed-actions]')).toBeNull();
    expect(dom.host.querySelector('[data-action-id=d1]')).not.toBeNull();
  });

  test('"Send again" on a "Maybe not sent" card takes a second click within 4 s; on a "Not sent" card one; off while it runs', async () => {
    const failed = (id, error, outcomeUnknown) => ({ id, created_by: 'agent', type: 'reply', target_ref: 'D1', payload: `text ${id}`, status: 'failed', error, outcomeUnknown, isSend: true, updated_at: '2026-03-10 11:58:00' });
    // the record's field decides, never the words of the error
    const lists = { proposed: [], failed: [failed('maybe', 'gog exited with exit status: 8', true), failed('not', 'outcome unknown: not on WhatsApp', false)] };
    const answers = [];
    const bridge = await mount({
      list_actions: ({ status }) => lists[status],
      approve_action: ({ id }) => new Promise((resolve) => answers.push(() => resolve({ ...lists.failed.find((a) => a.id === id), status: 'failed' }))),
    });
    const cardOf = (id) => dom.host.querySelector(`[data-action-id=${id}]`);
    const sendAgain = (id) => cardOf(id).querySelectorAll('button')[0];
    const approvals = () => bridge.callsOf('approve_action').map((c) => c.args.id);
    expect(cardOf('maybe').querySelector('[data-testid=action-mark]').textContent).toMatch(/^Maybe not sent/);
    expect(cardOf('not').querySelector('[data-testid=action-mark]').textContent).toMatch(/^Not sent/);

    // the first click only warns, and the warning goes after 4 s
    await click(sendAgain('maybe'));
    expect(approvals()).toEqual([]);
    expect(sendAgain('maybe').textContent).toBe('May have gone out already — click again to send');
    await act(() => vi.advanceTimersByTimeAsync(4000));
    expect(sendAgain('maybe').textContent).toBe('Send again');
    await click(sendAgain('maybe'));
    expect(approvals()).toEqual([]);
    await act(() => vi.advanceTimersByTimeAsync(3900));
    await click(sendAgain('maybe'));
    expect(approvals()).toEqual(['maybe']);
    expect(sendAgain('maybe').textContent).toBe('Send again');
    expect(sendAgain('maybe').disabled).toBe(true);
    await click(sendAgain('maybe')); // a disabled button takes no click
    expect(approvals()).toEqual(['maybe']);
    expect(sendAgain('not').disabled).toBe(false);

    await click(sendAgain('not'));
    expect(approvals()).toEqual(['maybe', 'not']);
    expect(sendAgain('not').disabled).toBe(true);
    await act(async () => answers.shift()());
    expect(sendAgain('maybe').disabled).toBe(false);
    expect(sendAgain('not').disabled).toBe(true);
    await act(async () => answers.shift()());
    expect(sendAgain('not').disabled).toBe(false);
    expect(approvals()).toEqual(['maybe', 'not']);
  });

  // [what, the card clicked, its button, what the approval leaves: an error, or null when sent,
  //  whether its outcome is unknown, what then has the focus, the heading it stands under]
  const OUTCOMES = [
    ['a draft that fails', 'd1', 'Approve & send', 'Slack refused the message', false, 'card', 'Not sent'],
    ['a draft that may have gone out', 'd1', 'Approve & send', 'the extension did not answer', true, 'card', 'Maybe not sent · it may have gone out'],
    ['a draft that is sent', 'd1', 'Approve & send', null, false, 'nothing', null],
    ['a failed send tried again, failing again', 'f1', 'Send again', 'Slack refused it again', false, 'button', 'Not sent'],
  ];
  test.each(OUTCOMES)('the outcome of an approval shows where the user clicked: %s', async (_, id, label, error, unknown, focused, heading) => {
    const action = (i, over) => ({
      id: i, created_by: 'agent', type: 'send', target_ref: 'D1', payload: `text ${i}`, isSend: true, outcomeUnknown: false, ...over,
    });
    const lists = {
      proposed: Array.from({ length: 8 }, (_, i) => action(`d${i + 1}`)),
      failed: [action('f1', { status: 'failed', error: 'Slack refused the message', updated_at: '2026-03-10 11:50:00' })],
    };
    await mount({
      list_actions: ({ status }) => lists[status],
      update_action_payload: null,
      approve_action: ({ id: done }) => {
        const was = [...lists.proposed, ...lists.failed].find((a) => a.id === done);
        lists.proposed = lists.proposed.filter((a) => a.id !== done);
        lists.failed = lists.failed.filter((a) => a.id !== done);
        if (error === null) return { ...was, status: 'done' };
        const record = { ...was, status: 'failed', error, outcomeUnknown: unknown, updated_at: '2026-03-10 11:59:00' };
        lists.failed.unshift(record);
        return record;
      },
    });
    const cardOf = (i) => dom.host.querySelector(`[data-action-id=${i}]`);
    const clicked = button(label, cardOf(id));
    clicked.focus(); // as a click does in the browser
    await click(clicked);

    const card = cardOf(id);
    if (focused === 'nothing') {
      expect(card).toBeNull();
      expect(document.activeElement).toBe(document.body);
      return;
    }
    expect(card.dataset.status).toBe('failed');
    expect(card.querySelector('[data-testid=action-error]').textContent).toBe(error);
    expect(document.activeElement).toBe(focused === 'card' ? card : card.querySelector('button'));
    const headers = [...dom.host.querySelectorAll('[data-testid=section-header]')];
    const above = headers.filter((h) => h.compareDocumentPosition(card) & Node.DOCUMENT_POSITION_FOLLOWING).at(-1);
    expect(above.textContent).toMatch(new RegExp(`^${heading}\\d+$`));
  });

  // `count` conversations, newest first as D0000, D0001, …
  const many = (count) =>
    snapshot(Array.from({ length: count }, (_, i) => conv(`D${String(i).padStart(4, '0')}`, `P${i}`, { lastActivityAt: ago(10 + i) })));
  const keys = () => [...dom.host.querySelectorAll('[data-testid=conversation-row]')].map((r) => r.dataset.rowKey);
  const expected = (count) => Array.from({ length: count }, (_, i) => `slack-D${String(i).padStart(4, '0')}`);
  // Lets frames go out on the fake clock until `count` rows are drawn (or plainly never will be).
  async function drawRest(count) {
    for (let frames = 0; frames < 100 && keys().length < count; frames++) await act(() => vi.advanceTimersByTimeAsync(20));
  }

  test('a long list draws its first rows in the first frame and the rest after it', async () => {
    const total = FIRST_ROWS + 7;
    await mount({ load_conversations: many(total) });
    expect(keys()).toEqual(expected(FIRST_ROWS));
    expect(dom.host.querySelector('[data-view=inbox]').dataset.conversations).toBe(String(total));
    expect(button(`Needs reply · ${total}`)).toBeDefined();
    const firstRow = dom.host.querySelector('[data-row-key="slack-D0000"]');
    expect(firstRow.style.contentVisibility).toBe('auto');

    await drawRest(total);
    expect(keys()).toEqual(expected(total));
    expect(dom.host.querySelector('[data-row-key="slack-D0000"]')).toBe(firstRow); // drawn once, kept

    // once drawn whole, a list that long draws whole at once: the switch on and off again
    await click(button(`Needs reply · ${total}`));
    await click(button(`Needs reply · ${total}`));
    expect(keys()).toEqual(expected(total));
  });

  test('a list of the first rows or fewer draws all at once, as before', async () => {
    await mount({ load_conversations: many(FIRST_ROWS) });
    expect(keys()).toEqual(expected(FIRST_ROWS));
    expect(dom.host.querySelector('[data-row-key="slack-D0000"]').style.contentVisibility).toBe('');
    await act(() => vi.advanceTimersByTimeAsync(100));
    expect(keys()).toEqual(expected(FIRST_ROWS));
  });

  test('a long list draws the row the page is to bring into view in its first frame', async () => {
    const total = FIRST_ROWS + 20;
    const target = `slack-D${String(total - 5).padStart(4, '0')}`;
    const state = { ...initialState(), loading: false, snapshot: JSON.parse(many(total)), highlightKey: target };
    await dom.render(<InboxView state={state} actions={new Proxy({}, { get: () => () => {} })} minute={0} onStart={() => {}} bridge={createFakeBridge()} />);
    expect(keys()).toEqual(expected(total - 4));
    expect(dom.host.querySelector(`[data-row-key="${target}"]`).style.boxShadow).not.toBe('none');
    await drawRest(total);
    expect(keys()).toEqual(expected(total));
  });
});
