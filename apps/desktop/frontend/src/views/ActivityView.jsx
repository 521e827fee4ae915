import ActivityRow from '../components/feeds/ActivityRow.jsx';
import { FeedNote, TabsAndSync } from '../components/feeds/parts.jsx';
import useStore from '../components/useStore.js';
import ViewFrame from '../components/ViewFrame.jsx';
import { ACTIVITY_EMPTY, ACTIVITY_TABS, createActivityFeed } from '../lib/activity.js';

// The Slack activity feed the extension captured; onError is the shell's banner.
export default function ActivityView({ bridge, onError }) {
  const [state, feed] = useStore(() => createActivityFeed({ invoke: bridge.invoke, listen: bridge.listen, onError }), [bridge]);
  const open = (url) => Promise.resolve(bridge.openUrl(url)).catch(onError);
  const now = Date.now();
  return (
    <ViewFrame view="activity" title="Activity">
      <TabsAndSync label="Activity" tabs={ACTIVITY_TABS} state={state} list={feed} syncTitle="Re-fetch Slack Activity" />
      {state.loading ? (
        <FeedNote>Loading Activity…</FeedNote>
      ) : state.items.length === 0 ? (
        <FeedNote>{ACTIVITY_EMPTY}</FeedNote>
      ) : (
        state.items.map((row) => <ActivityRow key={row.id} row={row} now={now} onOpen={open} />)
      )}
    </ViewFrame>
  );
}
