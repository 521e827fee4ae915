// The Stream view's rules and loads: the stream's status and switch, the source chips, the
// "show muted" box and the list that reloads on "notifications-updated".

import { Command } from './commands.js';
import { createFeedStore } from './feedStore.js';

export const STREAM_FILTERS = Object.freeze([
  { key: 'all', label: 'All' },
  { key: 'mac', label: 'This Mac' },
  { key: 'iphone', label: 'iPhone' },
]);
export const STREAM_LIMIT = 200;
export const STREAM_EMPTY = 'Nothing in the stream yet. New notifications appear here within seconds.';

export const filterStream = (list, filter) => (filter === 'all' ? list : list.filter((n) => n.source === filter));

// The invitation shows only when the status is known and the stream is off.
export const showsInvitation = (status) => status != null && status.enabled !== true;

export function unavailableText(status) {
  if (!status || status.available !== false) return null;
  const reason = status.reason ? ` — ${status.reason}` : '';
  return `Notification stream unavailable${reason}. Full Disk Access is required.`;
}

export const streamDetail = (n) => [n.subtitle, n.body].filter((p) => typeof p === 'string' && p !== '').join(' · ');

export function createStream({ invoke, listen, onError }) {
  const store = createFeedStore(
    { status: null, list: [], loading: true, loaded: false, filter: 'all', includeMuted: false, switching: false },
    { invoke, listen },
  );
  const loadStatus = () =>
    store.load('status', Command.notificationStreamStatus, undefined, (status) => store.set({ status: status ?? null }));
  const loadList = () =>
    store.load(
      'list',
      Command.listNotifications,
      { limit: STREAM_LIMIT, includeMuted: store.getState().includeMuted },
      (list) => store.set({ list: Array.isArray(list) ? list : [], loaded: true }),
      () => store.set({ loading: false }),
    );
  const turn = (enabled) => {
    if (store.getState().switching) return Promise.resolve();
    store.set({ switching: true });
    return store.act(Command.setNotificationsEnabled, { enabled }, onError).then((done) => {
      if (!store.running) return;
      store.set({ switching: false });
      if (done) loadStatus();
    });
  };
  return {
    getState: store.getState,
    subscribe: store.subscribe,
    start: () =>
      store.start({ 'notifications-updated': loadList }, () => {
        loadStatus();
        loadList();
      }),
    stop: store.stop,
    setFilter: (filter) => store.set({ filter }),
    setIncludeMuted(includeMuted) {
      store.set({ includeMuted });
      loadList();
    },
    enable: () => turn(true),
    turnOff: () => turn(false),
    handled(n) {
      return store.act(Command.markNotificationHandled, { id: n.id }, onError).then((done) => {
        if (done) store.set((s) => ({ list: s.list.filter((x) => x.id !== n.id) }));
      });
    },
  };
}
