import { useEffect, useMemo, useSyncExternalStore } from 'react';

// Creates a view's store once per mount, runs it while mounted and renders its state.
export default function useFeed(create, bridge) {
  const feed = useMemo(() => create(bridge), [bridge]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => {
    feed.start();
    return () => feed.stop();
  }, [feed]);
  const state = useSyncExternalStore(feed.subscribe, feed.getState);
  return [state, feed];
}
