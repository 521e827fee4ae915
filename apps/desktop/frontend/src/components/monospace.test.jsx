// @vitest-environment jsdom
// Monospace text shows every character as typed (no ligature joins "--" or "->"), and a code
// block's own box scrolls its long lines.
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, test } from 'vitest';
import { mcpSnippet } from '../lib/settings.js';
import ApprovalQueue from './ApprovalQueue.jsx';
import ConversationRow from './ConversationRow.jsx';
import { CliCard, McpCard } from './settings/IntegrationCards.jsx';
import { Code } from './setup/blocks.jsx';
import Toast from './Toast.jsx';

const none = () => {};
const row = {
  platform: 'slack',
  conversationId: 'D1',
  unreadCount: 2,
  status: 'snoozed',
  participants: [{ id: 'a', name: 'Ana' }],
  messages: [{ id: 'm1', senderId: 'a', senderName: 'Ana', text: 'see --json' }],
};
const failed = { id: 'f1', created_by: 'agent', type: 'send', target_ref: 'D1', payload: 'x', status: 'failed', error: 'gone', outcomeUnknown: false, isSend: true, updated_at: '2026-03-10 11:58:00' };

const render = (element) => {
  const host = document.createElement('div');
  host.innerHTML = renderToStaticMarkup(element);
  return host;
};
const monospaced = (host) => [...host.querySelectorAll('[style]')].filter((el) => el.style.fontFamily.includes('JetBrains Mono'));

// [what, element, a text it shows in the monospace face]
const CASES = [
  ['the MCP snippet', <McpCard snippet={mcpSnippet('/opt/velto/bin/velto-mcp')} programPath="/opt/velto/bin/velto-mcp" onOpen={none} />, '"command"'],
  ['the CLI lines', <CliCard />, '--platform linkedin'],
  ['inline code', <Code>--json</Code>, '--json'],
  ['an Inbox row, its tags and buttons', <ConversationRow conversation={row} title="Ana" ago="5m" isOwn={() => false} names={new Map()} onPerson={none} onAction={none} />, '5m'],
  ['a failed card', <ApprovalQueue actions={[]} failed={[failed]} drafts={{}} />, 'Send again'],
  ['the toast', <Toast text="Cleared -> Inbox" />, 'Cleared -> Inbox'],
];

describe('monospace text', () => {
  test.each(CASES)('%s sets no ligatures', (_, element, text) => {
    const host = render(element);
    const mono = monospaced(host);
    expect(mono.some((el) => el.textContent.includes(text)), text).toBe(true);
    for (const el of mono) expect(el.style.fontVariantLigatures, el.outerHTML).toBe('none');
  });

  test('a code block is the box that scrolls its long lines', () => {
    const host = render(<McpCard snippet={mcpSnippet(`/home/${'x'.repeat(120)}/velto-mcp`)} onOpen={none} />);
    const block = host.querySelector('[data-testid=mcp-snippet] pre');
    expect(block.style.overflowX).toBe('auto');
    // Nothing around it scrolls sideways: that would move the text off its dark box.
    for (let el = block.parentElement; el && el !== host; el = el.parentElement) {
      expect(el.style.overflowX, el.outerHTML.slice(0, 80)).not.toMatch(/auto|scroll/);
      expect(el.style.overflow, el.outerHTML.slice(0, 80)).not.toMatch(/auto|scroll/);
    }
  });
});
