import { highlightKey } from '../lib/conversations.js';
import { rowButtons, showsWhoButton } from '../lib/inbox.js';
import { platformColor } from '../lib/platforms.js';
import { C, literal, mono } from '../lib/theme.js';
import MessagePreview from './MessagePreview.jsx';
import Pill from './Pill.jsx';
import PlatformIcon from './PlatformIcon.jsx';

const AMBER = '#d8a657';
const WHO_TIP =
  "WhatsApp hides this person's number behind a privacy id. Link them to one of your Contacts so the name syncs everywhere.";

// A row's usual height stands in for it until it is first drawn; after that its own.
const OFFSCREEN_CHEAP = { contentVisibility: 'auto', containIntrinsicSize: 'auto 96px' };

const tag = (color) => ({
  ...mono,
  fontSize: 10.5,
  color,
  border: `1px solid ${color}55`,
  borderRadius: 4,
  padding: '1px 6px',
  whiteSpace: 'nowrap',
});

// One visible conversation. onAction gets a button's action ({status}, {pref}, {pull} or {later}).
// `ago` is the row's relative time ("5m"). `offscreenCheap` lets the page skip the style and layout of the row while it is off screen
// (long lists only).
export default function ConversationRow({ conversation: c, title, yourTurn, highlighted, ago, isOwn, names, onPerson, onAction, onWho, onOpen, offscreenCheap = false }) {
  const unread = typeof c.unreadCount === 'number' ? c.unreadCount : 0;
  return (
    <div
      data-testid="conversation-row"
      data-row-key={highlightKey(c.platform, c.conversationId)}
      onClick={onOpen}
      style={{
        padding: '11px 13px',
        marginBottom: 8,
        borderRadius: 10,
        background: C.panel,
        border: `1px solid ${C.borderSoft}`,
        boxShadow: highlighted ? `0 0 0 2px ${C.accent}` : 'none',
        transition: 'box-shadow 0.3s',
        cursor: 'pointer',
        ...(offscreenCheap ? OFFSCREEN_CHEAP : null),
      }}
    >
      <div style={{ display: 'flex', alignItems: 'center', gap: 8, minWidth: 0 }}>
        <PlatformIcon platform={c.platform} size={15} fallbackColor={platformColor(c.platform)} />
        <span data-testid="row-title" dir="auto" style={{ ...literal, fontSize: 13, color: C.text, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap', minWidth: 0 }}>
          {title}
        </span>
        {showsWhoButton(c, title) ? (
          <Pill color={AMBER} title={WHO_TIP} onClick={onWho}>
            who? · link contact
          </Pill>
        ) : null}
        {unread > 0 ? (
          <span style={{ background: C.urgent, color: '#fff', borderRadius: 999, fontSize: 10.5, padding: '0 6px', ...mono }}>
            {unread}
          </span>
        ) : null}
        {yourTurn ? <span style={tag(AMBER)}>your turn</span> : null}
        {c.status && c.status !== 'inbox' ? <span style={tag(C.textFaint)}>{c.status}</span> : null}
        <span style={{ flex: 1 }} />
        <span style={{ ...mono, fontSize: 11, color: C.textFaint, whiteSpace: 'nowrap' }}>
          {ago}
        </span>
        <Pill title="Open this person — all their conversations across platforms" onClick={onPerson}>
          ◐ Person
        </Pill>
        {rowButtons(c).map((b) => (
          <Pill key={b.label} title={b.tooltip} onClick={() => onAction(b.action)}>
            {b.label}
          </Pill>
        ))}
      </div>
      <MessagePreview conversation={c} isOwn={isOwn} names={names} />
    </div>
  );
}
