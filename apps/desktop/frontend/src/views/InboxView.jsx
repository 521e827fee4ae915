import { memo, useEffect, useMemo, useState } from 'react';
import ApprovalQueue from '../components/ApprovalQueue.jsx';
import ConversationRow from '../components/ConversationRow.jsx';
import ExcludedRow from '../components/ExcludedRow.jsx';
import Pill from '../components/Pill.jsx';
import PlatformFilter from '../components/PlatformFilter.jsx';
import SectionHeader from '../components/SectionHeader.jsx';
import UnifyPersonDialog from '../components/UnifyPersonDialog.jsx';
import { highlightKey } from '../lib/conversations.js';
import { conversationTitle, deriveInbox, isOwnMessage, knownNames } from '../lib/inbox.js';
import { purgeKey } from '../lib/inboxActions.js';
import { C, fontUi } from '../lib/theme.js';
import { timeAgo } from '../lib/time.js';
import Onboarding from './Onboarding.jsx';

const AMBER = '#d8a657';

// The first-run onboarding, in place of the list; its start switches to Connections.
export function InboxOnboarding({ bridge, onStart }) {
  return <Onboarding bridge={bridge} onStart={onStart} />;
}

function Empty({ lines, children }) {
  return (
    <div data-testid="inbox-empty" style={{ padding: '36px 0', textAlign: 'center' }}>
      <div style={{ fontSize: 15, color: C.text }}>{lines[0]}</div>
      <div style={{ fontSize: 13, color: C.textDim, margin: '6px 0 16px' }}>{lines[1]}</div>
      <div style={{ display: 'flex', gap: 8, justifyContent: 'center' }}>{children}</div>
    </div>
  );
}

// A developer's diagnostic (the window shows the page's console at VELTO_LOG=debug): the
// first time rows are drawn, from the frame that paints them.
let rowsPainted = false;
function reportFirstRows(count) {
  if (rowsPainted || count === 0 || typeof requestAnimationFrame !== 'function') return;
  rowsPainted = true;
  requestAnimationFrame(() => console.debug(`inbox painted: ${count} rows`));
}

// A long list draws its first screenful (a tall window's worth) in its first frame and the
// rest a chunk per frame after it, so the Inbox shows at once whatever its length.
export const FIRST_ROWS = 100;
export const MORE_ROWS = 200;

// After the next frame has gone out.
function afterPaint(fn) {
  let timer = null;
  const frame = typeof requestAnimationFrame === 'function' ? requestAnimationFrame(() => (timer = setTimeout(fn, 0))) : null;
  if (frame === null) timer = setTimeout(fn, 0);
  return () => {
    if (frame !== null) cancelAnimationFrame(frame);
    if (timer !== null) clearTimeout(timer);
  };
}

// How many of `total` rows to draw now: at least up to `needed` (a row the page is about to
// scroll to). The limit only grows, so a list no longer than one already drawn whole (another
// filter, a reload) draws whole at once, as a short list always does.
function useDrawnRows(total, needed) {
  const [limit, setLimit] = useState(FIRST_ROWS);
  const drawn = Math.min(total, Math.max(limit, needed));
  const rest = drawn < total;
  useEffect(() => {
    if (!rest) return undefined;
    return afterPaint(() => setLimit((n) => Math.max(n, drawn) + MORE_ROWS));
  }, [rest, drawn]);
  return drawn;
}

// One Inbox row and its handlers. Its props stay the same objects from render to render (the
// snapshot's conversation, the shell's actions, the snapshot's self names), so the clock's
// tick redraws only the rows whose time text moved.
const InboxRow = memo(function InboxRow({ c, actions, selfNames, yourTurn, highlighted, ago, offscreenCheap }) {
  const title = conversationTitle(c);
  const onAction = (a) => {
    if (a.status) actions.setStatus(c.platform, c.conversationId, a.status);
    else if ('pref' in a) actions.setChannelPref(c.platform, c.conversationId, a.pref);
    else if (a.pull) actions.pullMore(c.platform, c.conversationId);
    else if (a.later) actions.saveToLater(c);
  };
  return (
    <ConversationRow
      conversation={c}
      title={title}
      yourTurn={yourTurn}
      highlighted={highlighted}
      ago={ago}
      isOwn={(m) => isOwnMessage(m, c, selfNames)}
      names={knownNames(c)}
      onPerson={() => actions.openPerson(c.platform, c.conversationId)}
      onAction={onAction}
      onWho={() => actions.openUnify(c)}
      onOpen={() => actions.openAddress(c)}
      offscreenCheap={offscreenCheap}
    />
  );
});

// The Inbox, drawn from the shell's state. `minute` re-derives the lists once a minute, so the
// 30-day window moves on without deriving on every tick.
export default function InboxView({ state, actions, minute, onStart, bridge }) {
  const { snapshot, inboxFilter, needsReply: switchOn } = state;
  const inbox = useMemo(
    () => deriveInbox(snapshot, { filter: inboxFilter, needsReplyOn: switchOn, now: Date.now() }),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [snapshot, inboxFilter, switchOn, minute],
  );
  const highlightAt = state.highlightKey
    ? inbox.shown.findIndex((c) => highlightKey(c.platform, c.conversationId) === state.highlightKey)
    : -1;
  const drawn = useDrawnRows(inbox.shown.length, highlightAt + 1);
  useEffect(() => reportFirstRows(drawn), [drawn]);
  const now = Date.now();
  const anySource = state.hasConnections || state.imessageEnabled || state.wa.phase !== 'idle';

  let body;
  if (inbox.visible.length === 0) {
    body = anySource ? (
      <Empty lines={['No messages yet.', "They'll show up here as your sources sync."]}>
        <Pill onClick={actions.refreshAll} disabled={state.syncing} color={C.text}>
          {state.syncing ? 'Syncing…' : '↻ Sync now'}
        </Pill>
        <Pill onClick={() => actions.setView('connections')} color={C.text}>
          Set up connections →
        </Pill>
      </Empty>
    ) : (
      <InboxOnboarding bridge={bridge} onStart={onStart} />
    );
  } else if (inbox.shown.length === 0) {
    body = (
      <Empty lines={['Nothing needs a reply.', "You're all caught up — the full stream is still here."]}>
        <Pill onClick={() => actions.setNeedsReply(false)} color={C.text}>
          Show all messages
        </Pill>
      </Empty>
    );
  } else {
    const long = inbox.shown.length > FIRST_ROWS;
    body = inbox.shown.slice(0, drawn).map((c) => {
      const key = highlightKey(c.platform, c.conversationId);
      return (
        <InboxRow
          key={key}
          c={c}
          actions={actions}
          selfNames={inbox.selfNames}
          yourTurn={inbox.isYourTurn(c)}
          highlighted={state.highlightKey === key}
          ago={timeAgo(c.lastActivityAt, now)}
          offscreenCheap={long}
        />
      );
    });
  }

  const replyCount = inbox.needsReply.length;
  return (
    <section data-view="inbox" data-conversations={inbox.candidates.length} style={{ padding: '22px 0 40px', fontFamily: fontUi }}>
      {inbox.visible.length > 0 ? (
        <div style={{ display: 'flex', alignItems: 'center', gap: 10, flexWrap: 'wrap', marginBottom: 8 }}>
          <Pill
            active={switchOn}
            color={switchOn ? AMBER : C.textDim}
            title="Latest incoming message within 30 days"
            onClick={() => actions.setNeedsReply(!switchOn)}
          >
            Needs reply{replyCount > 0 ? ` · ${replyCount}` : ''}
          </Pill>
          {inbox.platforms.length > 0 ? (
            <PlatformFilter platforms={inbox.platforms} selected={inboxFilter} onChange={actions.setInboxFilter} />
          ) : null}
        </div>
      ) : null}
      <ApprovalQueue
        actions={state.queue}
        failed={state.failed}
        drafts={state.drafts}
        resendArmed={state.resendArmed}
        approving={state.approving}
        onStart={actions.startQueue}
        onStop={actions.stopQueue}
        onDraft={actions.setDraft}
        onApprove={actions.approveAction}
        onSendAgain={actions.sendAgainClick}
        onCancel={actions.cancelAction}
        onReject={actions.rejectAction}
      />
      {body}
      {inbox.excluded.length > 0 ? (
        <>
          <SectionHeader label="Excluded" color={C.textGhost} count={inbox.excluded.length} />
          {inbox.excluded.map((c) => (
            <ExcludedRow
              key={highlightKey(c.platform, c.conversationId)}
              conversation={c}
              title={conversationTitle(c)}
              armed={state.purgeArmed.includes(purgeKey(c.platform, c.conversationId))}
              onRestore={() => actions.setStatus(c.platform, c.conversationId, 'inbox')}
              onPurge={() => actions.purgeClick(c.platform, c.conversationId)}
            />
          ))}
        </>
      ) : null}
      {state.unify ? (
        <UnifyPersonDialog
          dialog={state.unify}
          onSearch={actions.searchContacts}
          onWriteBack={actions.setWriteBack}
          onLink={actions.linkContact}
          onClose={actions.closeUnify}
        />
      ) : null}
    </section>
  );
}
