import LaterCard from '../components/feeds/LaterCard.jsx';
import { FeedNote, TabsAndSync } from '../components/feeds/parts.jsx';
import useStore from '../components/useStore.js';
import ViewFrame from '../components/ViewFrame.jsx';
import { LATER_TABS, createLaterList, laterKey, showsDone } from '../lib/later.js';

// The Slack "Later" list; onError is the shell's banner.
export default function LaterView({ bridge, onError }) {
  const [state, list] = useStore(() => createLaterList({ invoke: bridge.invoke, listen: bridge.listen, onError }), [bridge]);
  const open = (url) => Promise.resolve(bridge.openUrl(url)).catch(onError);
  return (
    <ViewFrame view="later" title="Later">
      <TabsAndSync label="Later" tabs={LATER_TABS} state={state} list={list} syncTitle="Re-fetch the Later list from Slack" />
      {state.loading ? (
        <FeedNote>Loading Later…</FeedNote>
      ) : state.items.length === 0 ? (
        <FeedNote>
          Nothing here. Save messages to <b>Later</b> in Slack (or from a conversation), then ↻ Sync.
        </FeedNote>
      ) : (
        state.items.map((item) => (
          <LaterCard key={laterKey(item)} item={item} withDone={showsDone(state.tab)} onOpen={open} onDone={() => list.done(item)} />
        ))
      )}
    </ViewFrame>
  );
}
