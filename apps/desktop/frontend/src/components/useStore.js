import { useEffect, useMemo, useSyncExternalStore } from 'react';

const wholeState = (store) => store.getState;

// A view's store, made once per `deps`, started while mounted (React's development mode may
// stop and start it again) and rendered through its subscribe/getState. `start` defaults to
// store.start(); null leaves the starting to the caller. `snapshot(store)`, when given, makes
// the getSnapshot the view renders instead of getState: one that keeps returning the state
// last drawn lets a change that shows nothing go undrawn.
export default function useStore(make, deps, start = (store) => store.start(), snapshot = wholeState) {
  // eslint-disable-next-line react-hooks/exhaustive-deps, react-hooks/use-memo -- the caller's deps make the store
  const store = useMemo(make, deps);
  const getSnapshot = useMemo(() => snapshot(store), [store]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => {
    start?.(store);
    return () => store.stop();
  }, [store]); // eslint-disable-line react-hooks/exhaustive-deps
  return [useSyncExternalStore(store.subscribe, getSnapshot), store];
}
