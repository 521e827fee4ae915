// @vitest-environment jsdom
// Monospace text, and any text that is an identifier, a handle or an address, shows every
// character as typed (no ligature or contextual alternate joins "--" or "->"), and a code
// block's own box scrolls its long lines.
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, test } from 'vitest';
import { mcpSnippet } from '../lib/settings.js';
import ApprovalQueue from './ApprovalQueue.jsx';
import ConversationRow from './ConversationRow.jsx';
import ConnectionRow from './connections/ConnectionRow.jsx';
import DetailCard from './connections/DetailCard.jsx';
import ExcludedRow from './ExcludedRow.jsx';
import ActivityRow from './feeds/ActivityRow.jsx';
import LaterCard from './feeds/LaterCard.jsx';
import Thread from './people/Thread.jsx';
import { CliCard, McpCard } from './settings/IntegrationCards.jsx';
import { Code } from './setup/blocks.jsx';
import Toast from './Toast.jsx';
import UnifyPersonDialog from './UnifyPersonDialog.jsx';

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

// The element sets neither ligatures nor contextual alternates.
function expectLiteral(el) {
  expect(el.style.fontVariantLigatures, el.outerHTML).toBe('none');
  expect(el.style.fontFeatureSettings, el.outerHTML).toBe('"liga" 0, "calt" 0');
}

describe('monospace text', () => {
  test.each(CASES)('%s sets no ligatures', (_, element, text) => {
    const host = render(element);
    const mono = monospaced(host);
    expect(mono.some((el) => el.textContent.includes(text)), text).toBe(true);
    for (const el of mono) expectLiteral(el);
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

const ID = 'mpdm-emma--oliver--sam-1';
const unify = {
  target: { platform: 'slack', participantId: 'U1', participantName: 'Emma', participantUsername: 'emma--w' },
  suggestions: [],
  suggesting: false,
  results: [{ recordId: 1, sourceIndex: 0, firstName: 'Emma', emails: ['emma--w@example.com'] }],
  searches: 0,
  query: 'Emma',
  writeBack: true,
  linking: null,
};

// A Gmail account read on this Mac, a Slack connection bound to a workspace, and a person's
// group conversation with a message from a handle.
const gmail = { id: 'e1', platform: 'email', status: 'active', method: 'local', label: '', externalId: 'emma--w@example.com', accountEmail: 'emma--w@example.com', sources: [] };
const bound = { id: 's1', platform: 'slack', status: 'active', method: 'extension', label: 'Team', workspaceHint: 'acme--eu', sources: [] };
const detail = { firstSyncs: {}, detailBusy: false, detailArmed: false, status: null };
const detailCard = (c) => <DetailCard connection={c} instances={[]} labels={{}} view={detail} actions={{}} onBack={none} />;
const thread = {
  platforms: ['slack'],
  conversations: [{ platform: 'slack', conversationId: 'G1', name: ID, conversationType: 'group_dm' }],
  messages: [{ platform: 'slack', conversationId: 'G1', senderId: 'U--2', senderName: null, text: 'hi', timestamp: '2026-03-10T11:00:00Z', attachments: [], fromMe: false }],
};

const group = { ...row, conversationType: 'group_dm', messages: [{ id: 'm2', senderId: 'zed--x@example.com', text: 'hi' }] };

// [what, element, the identifier, handle or address it shows]
const LITERALS = [
  ["an Inbox row's title", <ConversationRow conversation={row} title={ID} ago="5m" isOwn={() => false} names={new Map()} onPerson={none} onAction={none} />, ID],
  ["an excluded row's title", <ExcludedRow conversation={row} title={ID} armed={false} onRestore={none} onPurge={none} />, ID],
  ["a Later card's channel", <LaterCard item={{ channelName: ID, text: 'hi', conversationId: 'G1', ts: '1.2' }} />, ID],
  ["an activity row's channel", <ActivityRow row={{ type: 'at_user', channelName: ID, actorName: 'Emma', text: 'hi', conversationId: 'G1' }} now={0} />, ID],
  ["an approval card's target", <ApprovalQueue actions={[]} failed={[{ ...failed, target_name: ID }]} drafts={{}} />, ID],
  ["the Unify dialog's handle", <UnifyPersonDialog dialog={unify} onSearch={none} onWriteBack={none} onLink={none} onClose={none} />, '@emma--w'],
  ["a connection row's address", <ConnectionRow connection={gmail} instances={[]} onOpen={none} firstSyncs={{}} />, 'emma--w@example.com'],
  ["the detail card's address title", detailCard(gmail), 'emma--w@example.com'],
  ["the detail card's source address", detailCard(gmail), 'Gmail API via gog · emma--w@example.com'],
  ["the detail card's bound workspace", detailCard(bound), 'acme--eu'],
  ["an Inbox preview's group sender handle", <ConversationRow conversation={group} title={ID} ago="5m" isOwn={() => false} names={new Map()} onPerson={none} onAction={none} />, 'zed--x@example.com'],
  ["a person's thread card channel", <Thread thread={thread} layout="stacked" now={0} onOpenConversation={none} />, ID],
  ["a person's thread sender handle", <Thread thread={thread} layout="stacked" now={0} onOpenConversation={none} />, 'U--2'],
  ["the Unify dialog's contact address", <UnifyPersonDialog dialog={unify} onSearch={none} onWriteBack={none} onLink={none} onClose={none} />, 'emma--w@example.com'],
];

describe('identifiers, handles and addresses', () => {
  test.each(LITERALS)('%s shows its characters as they are', (_, element, text) => {
    const host = render(element);
    // the innermost element that holds the text, and the nearest style around it that sets the font's features
    const holders = [...host.querySelectorAll('*')].filter((el) => el.textContent.includes(text));
    const holder = holders.find((el) => ![...el.children].some((c) => c.textContent.includes(text)));
    expect(holder, text).toBeDefined();
    let el = holder;
    while (el !== host && !el.style.fontVariantLigatures) el = el.parentElement;
    expect(el, `${text}: nothing sets its ligatures`).not.toBe(host);
    expectLiteral(el);
  });
});
