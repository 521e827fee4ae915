// @vitest-environment jsdom
import { act } from 'react';
import { describe, expect, test } from 'vitest';
import AppShell from '../App.jsx';
import { createFakeBridge } from '../testing/fakeBridge.js';
import { mountPerTest } from '../testing/mount.js';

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
});
