import { useEffect, useRef } from 'react';
import { shortenTarget } from '../lib/inbox.js';
import { isSend, outcomeUnknown } from '../lib/inboxActions.js';
import { platformColor } from '../lib/platforms.js';
import { C, mono } from '../lib/theme.js';
import { storeTimeMillis, timeAgo } from '../lib/time.js';
import PlatformIcon from './PlatformIcon.jsx';
import SectionHeader from './SectionHeader.jsx';

const button = (color, filled) => ({
  border: `1px solid ${color}`,
  background: filled ? color : 'transparent',
  color: filled ? C.bg : color,
  borderRadius: 7,
  padding: '5px 12px',
  ...mono,
  fontSize: 12,
  cursor: 'pointer',
});

function Target({ action }) {
  const target = action.target_ref || action.source_conversation_id || '';
  if (!action.target_name) return <span dir="auto">{target}</span>;
  return (
    <>
      <b dir="auto">{action.target_name}</b>
      {' · '}
      <span dir="auto" title={target}>
        {shortenTarget(target)}
      </span>
    </>
  );
}

// A card; a failed one is edged on the left in its mark's colour.
const card = (edge) => ({
  background: C.panel,
  border: `1px solid ${C.border}`,
  ...(edge ? { borderLeft: `3px solid ${edge}` } : {}),
  borderRadius: 10,
  padding: 12,
  marginBottom: 10,
});

// The message's box: the draft's editor, or the text of a send that failed.
const textBox = {
  display: 'block',
  width: '100%',
  boxSizing: 'border-box',
  minHeight: 54,
  margin: '9px 0',
  background: C.bgAlt,
  color: C.text,
  border: `1px solid ${C.border}`,
  borderRadius: 7,
  padding: 8,
  fontSize: 13,
};

// Who proposed what to whom, after the platform's badge; `children` stand at the right.
function CardLine({ action: a, children }) {
  return (
    <div style={{ display: 'flex', alignItems: 'center', gap: 7, ...mono, fontSize: 11.5, color: C.textDim }}>
      {/* no source platform: Zimo's badge on the unknown platforms' colour */}
      <PlatformIcon
        platform={a.source_platform || 'zimo'}
        size={15}
        fallbackColor={a.source_platform ? platformColor(a.source_platform) : undefined}
      />
      <span style={{ minWidth: 0, overflowWrap: 'anywhere' }}>
        {a.created_by} · {a.type} → <Target action={a} />
      </span>
      {children}
    </div>
  );
}

function DraftCard({ action: a, draft, onDraft, onApprove, onCancel, onReject }) {
  return (
    <div data-testid="action-card" data-action-id={a.id} data-status="proposed" style={card()}>
      <CardLine action={a} />
      <textarea dir="auto" value={draft ?? a.payload ?? ''} onChange={(e) => onDraft(a.id, e.target.value)} style={{ ...textBox, resize: 'vertical' }} />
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
  );
}

// An action the executor failed: its text as it stands, the reason, and a second try. When the
// outcome is unknown the message may have gone out after all: the card says so, and sending
// it again takes a second click. The try is off while it runs.
function FailedCard({ action: a, now, armed, busy, onApprove, onSendAgain, onReject }) {
  const unknown = outcomeUnknown(a);
  const send = isSend(a);
  const confirm = unknown && send;
  const at = storeTimeMillis(a.updated_at);
  return (
    <div data-testid="action-card" data-action-id={a.id} data-status="failed" tabIndex={-1} style={card(C.urgent)}>
      <CardLine action={a}>
        <span data-testid="action-mark" style={{ marginLeft: 'auto', flexShrink: 0, color: C.urgent, letterSpacing: 0.5 }}>
          {unknown ? 'Maybe not sent' : 'Not sent'}
          {Number.isFinite(at) ? ` · ${timeAgo(at, now)}` : ''}
        </span>
      </CardLine>
      {a.payload ? <div dir="auto" style={{ ...textBox, whiteSpace: 'pre-wrap', overflowWrap: 'anywhere' }}>{a.payload}</div> : null}
      <div
        data-testid="action-error"
        style={{ margin: a.payload ? '0 0 10px' : '9px 0 10px', ...mono, fontSize: 12, lineHeight: 1.45, color: C.urgent, overflowWrap: 'anywhere' }}
      >
        {a.error || 'The send failed, with no reason given.'}
      </div>
      <div style={{ display: 'flex', gap: 8 }}>
        <button
          type="button"
          style={{ ...button(confirm && armed ? C.urgent : C.accent, true), ...(busy ? { opacity: 0.6, cursor: 'default' } : {}) }}
          title={unknown ? 'It may have gone through already: check before trying again' : send ? 'Send this message again' : 'Try this again'}
          disabled={busy}
          onClick={() => (confirm ? onSendAgain(a) : onApprove(a))}
        >
          {confirm && armed ? 'May have gone out already — click again to send' : send ? 'Send again' : 'Try again'}
        </button>
        <button type="button" style={button(C.urgent)} title="Drop this for good" onClick={() => onReject(a)}>
          Reject
        </button>
      </div>
    </div>
  );
}

// The failed card of an approval that has just ended takes the focus, which scrolls it into
// view: the draft the user clicked is gone from its place, and its card now stands among the
// failed ones, maybe far below. Focus already in the card (a second try) stays where it is.
function useOutcomeInView(approving) {
  const host = useRef(null);
  const running = useRef(approving);
  useEffect(() => {
    const ended = running.current.filter((id) => !approving.includes(id));
    running.current = approving;
    const cards = host.current ? [...host.current.querySelectorAll('[data-status=failed]')] : [];
    const shown = cards.find((el) => ended.includes(el.dataset.actionId));
    if (shown && !shown.contains(document.activeElement)) shown.focus();
  }, [approving]);
  return host;
}

// One list of failed cards under its heading.
function FailedList({ label, list, now, resendArmed, approving, onApprove, onSendAgain, onReject }) {
  if (!list.length) return null;
  return (
    <>
      <SectionHeader label={label} color={C.urgent} count={list.length} />
      {list.map((a) => (
        <FailedCard
          key={a.id}
          action={a}
          now={now}
          armed={resendArmed.includes(a.id)}
          busy={approving.includes(a.id)}
          onApprove={onApprove}
          onSendAgain={onSendAgain}
          onReject={onReject}
        />
      ))}
    </>
  );
}

// The proposed actions, each with its editor, then the sends that failed this week: those
// that surely did not go out, then those that may have. The shell polls both while this is
// drawn.
export default function ApprovalQueue({
  actions,
  failed = [],
  drafts,
  resendArmed = [],
  approving = [],
  onStart,
  onStop,
  onDraft,
  onApprove,
  onSendAgain,
  onCancel,
  onReject,
}) {
  useEffect(() => {
    onStart();
    return onStop;
  }, [onStart, onStop]);
  const host = useOutcomeInView(approving);
  if (!actions.length && !failed.length) return null;
  const now = Date.now();
  const lists = { now, resendArmed, approving, onApprove, onSendAgain, onReject };
  return (
    <div data-testid="approval-queue" ref={host}>
      {actions.length ? (
        <>
          <SectionHeader label="Drafts · pending approval" color={C.accent} count={actions.length} />
          {actions.map((a) => (
            <DraftCard
              key={a.id}
              action={a}
              draft={drafts[a.id]}
              onDraft={onDraft}
              onApprove={onApprove}
              onCancel={onCancel}
              onReject={onReject}
            />
          ))}
        </>
      ) : null}
      {failed.length ? (
        <div data-testid="failed-actions">
          <FailedList label="Not sent" list={failed.filter((a) => !outcomeUnknown(a))} {...lists} />
          <FailedList label="Maybe not sent · it may have gone out" list={failed.filter(outcomeUnknown)} {...lists} />
        </div>
      ) : null}
    </div>
  );
}
