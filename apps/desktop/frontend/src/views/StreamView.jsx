import { FeedNote, FeedTabs, ToolButton, Toolbar } from '../components/feeds/parts.jsx';
import StreamInvitation from '../components/feeds/StreamInvitation.jsx';
import StreamRow from '../components/feeds/StreamRow.jsx';
import useStore from '../components/useStore.js';
import ViewFrame from '../components/ViewFrame.jsx';
import { STREAM_EMPTY, STREAM_FILTERS, createStream, filterStream, showsInvitation, unavailableText } from '../lib/stream.js';
import { C, mono } from '../lib/theme.js';

const AMBER = '#d8a657';

// The macOS Notification Center as one feed; onError is the shell's banner.
export default function StreamView({ bridge, onError }) {
  const [state, stream] = useStore(() => createStream({ invoke: bridge.invoke, listen: bridge.listen, onError }), [bridge]);
  if (showsInvitation(state.status)) {
    return (
      <ViewFrame view="notifications" title="Stream">
        <StreamInvitation busy={state.switching} onEnable={stream.enable} />
      </ViewFrame>
    );
  }
  const strip = unavailableText(state.status);
  const shown = filterStream(state.list, state.filter);
  const now = Date.now();
  return (
    <ViewFrame view="notifications" title="Stream">
      <Toolbar>
        <FeedTabs label="Source" tabs={STREAM_FILTERS} selected={state.filter} onSelect={stream.setFilter} />
        <label style={{ display: 'flex', alignItems: 'center', gap: 6, ...mono, fontSize: 11.5, color: C.textMute, cursor: 'pointer' }}>
          <input type="checkbox" checked={state.includeMuted} onChange={(e) => stream.setIncludeMuted(e.target.checked)} />
          show muted
        </label>
        <span style={{ flex: 1 }} />
        <ToolButton title="Stop reading notifications (existing rows are kept)" disabled={state.switching} onClick={stream.turnOff}>
          {state.switching ? '…' : 'Turn off'}
        </ToolButton>
      </Toolbar>
      {strip ? (
        <div role="status" data-testid="stream-unavailable" style={{ marginBottom: 12, padding: '9px 12px', borderRadius: 8, border: `1px solid ${AMBER}55`, background: '#2a2314', color: AMBER, fontSize: 12.5 }}>
          {strip}
        </div>
      ) : null}
      {state.loading && !state.loaded ? (
        <FeedNote>Reading the notification stream…</FeedNote>
      ) : shown.length === 0 ? (
        <FeedNote>{STREAM_EMPTY}</FeedNote>
      ) : (
        shown.map((n) => <StreamRow key={n.id} notification={n} now={now} onHandled={() => stream.handled(n)} />)
      )}
    </ViewFrame>
  );
}
