import { useEffect, useMemo, useSyncExternalStore } from 'react';

// A view's store, made once per `deps`, started while mounted (React's development mode may
// stop and start it again) and rendered through its subscribe/getState. `start` defaults to
// store.start(); null leaves the starting to the caller.
export default function useStore(make, deps, start = (store) => store.start()) {
  const store = useMemo(make, deps); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => {
    start?.(store);
    return () => store.stop();
  }, [store]); // eslint-disable-line react-hooks/exhaustive-deps
  return [useSyncExternalStore(store.subscribe, store.getState), store];
}
