// The person's thread: one card per conversation (stacked) or one time line (combined).
import { isGroupConversation, previewText, senderLabel } from '../../lib/inbox.js';
import { combinedMessages, stackedCards } from '../../lib/people.js';
import { platformColor } from '../../lib/platforms.js';
import { C, literal, mono } from '../../lib/theme.js';
import { timeAgo } from '../../lib/time.js';
import PlatformIcon from '../PlatformIcon.jsx';
import { panelBox } from './parts.jsx';

const OWN = '#1f6f43';
const OTHER = '#262932';

// `group`: the message is of a group, so another member's names its sender.
export function Bubble({ message, now, showPlatform, group = false }) {
  const own = !!message.fromMe;
  const sender = group && !own ? senderLabel(message) : null;
  const side = (
    <span style={{ display: 'flex', alignItems: 'center', gap: 5, ...mono, fontSize: 10.5, color: C.textFaint, flex: 'none' }}>
      {showPlatform ? <PlatformIcon platform={message.platform} size={12} fallbackColor={platformColor(message.platform)} /> : null}
      {message.timestamp ? timeAgo(message.timestamp, now) : ''}
    </span>
  );
  return (
    <div data-testid="bubble" data-own={own ? 'true' : 'false'} style={{ display: 'flex', justifyContent: own ? 'flex-end' : 'flex-start', alignItems: 'flex-end', gap: 8, margin: '5px 0' }}>
      {own ? side : null}
      <div style={{ maxWidth: '72%', padding: '7px 11px', borderRadius: 12, background: own ? OWN : OTHER, color: C.text, fontSize: 13, lineHeight: 1.4, whiteSpace: 'pre-wrap', overflowWrap: 'anywhere' }}>
        {sender ? (
          <div data-testid="bubble-sender" dir="auto" style={{ ...literal, fontSize: 11.5, fontWeight: 600, color: C.textDim, marginBottom: 2 }}>
            {sender}
          </div>
        ) : null}
        <div data-testid="bubble-text" dir="auto">
          {previewText(message)}
        </div>
      </div>
      {own ? null : side}
    </div>
  );
}

function ConversationCard({ card, now, onOpen }) {
  const group = isGroupConversation(card);
  return (
    <div data-testid="conversation-card" style={{ ...panelBox, marginTop: 12, overflow: 'hidden' }}>
      <button
        type="button"
        title="Open in the Stream"
        onClick={() => onOpen(card.platform, card.conversationId)}
        style={{ display: 'flex', alignItems: 'center', gap: 8, width: '100%', padding: '9px 14px', border: 'none', borderBottom: `1px solid ${C.borderSoft}`, background: C.panelRaised, color: C.text, cursor: 'pointer', font: 'inherit', fontSize: 13, fontWeight: 600 }}
      >
        <PlatformIcon platform={card.platform} size={15} fallbackColor={platformColor(card.platform)} />
        <span dir="auto" style={{ ...literal, flex: 1, textAlign: 'left' }}>
          {card.title}
        </span>
        <span style={{ ...mono, fontSize: 11.5, color: C.textMute, fontWeight: 400 }}>open →</span>
      </button>
      <div style={{ padding: '6px 14px 10px' }}>
        {card.messages.length === 0 ? (
          <div style={{ ...mono, fontSize: 12, color: C.textFaint, padding: '6px 0' }}>no messages loaded — Pull to fetch</div>
        ) : (
          card.messages.map((m, i) => <Bubble key={i} message={m} now={now} group={group} />)
        )}
      </div>
    </div>
  );
}

export default function Thread({ thread, layout, now, onOpenConversation }) {
  if (layout === 'combined') {
    return (
      <div data-layout="combined" style={{ ...panelBox, marginTop: 12, padding: '8px 14px' }}>
        {combinedMessages(thread).map((m, i) => (
          <Bubble key={i} message={m} now={now} showPlatform />
        ))}
      </div>
    );
  }
  return (
    <div data-layout="stacked">
      {stackedCards(thread).map((card) => (
        <ConversationCard key={`${card.platform}-${card.conversationId}`} card={card} now={now} onOpen={onOpenConversation} />
      ))}
    </div>
  );
}
