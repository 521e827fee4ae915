import { dueBadge } from '../../lib/later.js';
import { laterLink } from '../../lib/slackLinks.js';
import { C, literal } from '../../lib/theme.js';
import { AMBER, Badge, Clamped, TextLink, ToolButton, card } from './parts.jsx';

// One saved Slack message; "✓ Done" is left out where the tab says so.
export default function LaterCard({ item, withDone, onOpen, onDone }) {
  const due = dueBadge(item);
  return (
    <div data-testid="later-card" style={card()}>
      <div style={{ display: 'flex', alignItems: 'center', gap: 8, minWidth: 0 }}>
        <b dir="auto" style={{ ...literal, fontSize: 13, color: C.text, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
          {item.channelName || item.conversationId}
        </b>
        {item.senderName ? (
          <span style={{ fontSize: 12.5, color: C.textMute, whiteSpace: 'nowrap' }}>
            · <span dir="auto">{item.senderName}</span>
          </span>
        ) : null}
        {due ? <Badge color={AMBER}>{due}</Badge> : null}
        <span style={{ flex: 1 }} />
        <TextLink onClick={() => onOpen(laterLink(item))}>open in Slack ↗</TextLink>
        {withDone ? (
          <ToolButton color={C.accent} title="Mark this Later item done (clears it in Slack too)" onClick={onDone}>
            ✓ Done
          </ToolButton>
        ) : null}
      </div>
      {item.text ? <Clamped text={item.text} /> : <Clamped faint text="(message not synced — open in Slack)" />}
    </div>
  );
}
