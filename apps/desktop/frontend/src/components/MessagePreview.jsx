import { isGroupConversation, previewMessages, previewText, reactionSummary, replaceMentions, senderLabel } from '../lib/inbox.js';
import { C, literal } from '../lib/theme.js';

const OWN = { color: '#bfe3cd', background: '#1c2a21' };

// The conversation's last messages, one line each: the user's on the right in green.
export default function MessagePreview({ conversation, isOwn, names }) {
  const messages = previewMessages(conversation);
  if (messages.length === 0) return null;
  const group = isGroupConversation(conversation);
  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 4, marginTop: 8 }}>
      {messages.map((m, i) => {
        const own = isOwn(m);
        const summary = reactionSummary(m.reactions);
        const name = group && !own ? senderLabel(m, conversation) : null;
        const sender = name ? name.trim().split(/\s+/)[0] : null;
        return (
          <div
            key={m.id ?? i}
            data-testid="preview-line"
            data-own={own ? 'true' : 'false'}
            style={{ display: 'flex', alignItems: 'center', gap: 6, justifyContent: own ? 'flex-end' : 'flex-start' }}
          >
            <div
              style={{
                maxWidth: '80%',
                overflow: 'hidden',
                textOverflow: 'ellipsis',
                whiteSpace: 'nowrap',
                fontSize: 12.5,
                padding: '4px 9px',
                borderRadius: 9,
                [own ? 'borderTopRightRadius' : 'borderTopLeftRadius']: 2,
                ...(own ? OWN : { color: C.textDim, background: C.panelRaised }),
                ...(m.deletedAt ? { fontStyle: 'italic', opacity: 0.6 } : null),
              }}
            >
              {m.replyTo ? '↩ ' : null}
              {sender ? (
                <b>
                  <span dir="auto" style={literal}>{sender}</span>:{' '}
                </b>
              ) : null}
              <span data-testid="preview-text" dir="auto">
                {replaceMentions(previewText(m), names)}
              </span>
            </div>
            {summary ? <span style={{ fontSize: 11, color: C.textFaint }}>{summary}</span> : null}
          </div>
        );
      })}
    </div>
  );
}
