import { useEffect } from 'react';
import { shortenTarget } from '../lib/inbox.js';
import { platformColor } from '../lib/platforms.js';
import { C, fontMono } from '../lib/theme.js';
import PlatformIcon from './PlatformIcon.jsx';
import SectionHeader from './SectionHeader.jsx';

const button = (color, filled) => ({
  border: `1px solid ${color}`,
  background: filled ? color : 'transparent',
  color: filled ? C.bg : color,
  borderRadius: 7,
  padding: '5px 12px',
  fontFamily: fontMono,
  fontSize: 12,
  cursor: 'pointer',
});

function Target({ action }) {
  const target = action.target_ref || action.source_conversation_id || '';
  if (!action.target_name) return <span>{target}</span>;
  return (
    <>
      <b>{action.target_name}</b>
      {' · '}
      <span title={target}>{shortenTarget(target)}</span>
    </>
  );
}

// The proposed actions, each with its editor; the shell polls them while this is drawn.
export default function ApprovalQueue({ actions, drafts, onStart, onStop, onDraft, onApprove, onCancel, onReject }) {
  useEffect(() => {
    onStart();
    return onStop;
  }, [onStart, onStop]);
  if (!actions.length) return null;
  return (
    <div data-testid="approval-queue">
      <SectionHeader label="Drafts · pending approval" color={C.accent} count={actions.length} />
      {actions.map((a) => (
        <div
          key={a.id}
          data-testid="action-card"
          data-action-id={a.id}
          style={{ background: C.panel, border: `1px solid ${C.border}`, borderRadius: 10, padding: 12, marginBottom: 10 }}
        >
          <div style={{ display: 'flex', alignItems: 'center', gap: 7, fontFamily: fontMono, fontSize: 11.5, color: C.textDim }}>
            {/* no source platform: Zimo's badge on the unknown platforms' colour */}
            <PlatformIcon
              platform={a.source_platform || 'zimo'}
              size={15}
              fallbackColor={a.source_platform ? platformColor(a.source_platform) : undefined}
            />
            <span>
              {a.created_by} · {a.type} → <Target action={a} />
            </span>
          </div>
          <textarea
            value={drafts[a.id] ?? a.payload ?? ''}
            onChange={(e) => onDraft(a.id, e.target.value)}
            style={{
              display: 'block',
              width: '100%',
              boxSizing: 'border-box',
              minHeight: 54,
              resize: 'vertical',
              margin: '9px 0',
              background: C.bgAlt,
              color: C.text,
              border: `1px solid ${C.border}`,
              borderRadius: 7,
              padding: 8,
              fontSize: 13,
            }}
          />
          <div style={{ display: 'flex', gap: 8 }}>
            <button type="button" style={button(C.accent, true)} onClick={() => onApprove(a)}>
              Approve &amp; send
            </button>
            <button type="button" style={button(C.textDim)} title="Dismiss this draft without sending" onClick={() => onCancel(a)}>
              Cancel
            </button>
            <button type="button" style={button(C.urgent)} title="Reject this draft as a bad suggestion" onClick={() => onReject(a)}>
              Reject
            </button>
          </div>
        </div>
      ))}
    </div>
  );
}
