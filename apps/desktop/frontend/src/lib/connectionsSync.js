// The first sync of a Gmail inbox or a calendar being added, from the click on "Add" until
// the backend's "first-sync" event says it ended: a map from the account's key to how far
// it is ({ read, found } when the sync can tell). Pure functions.

export const FIRST_SYNC_EVENT = 'first-sync';

const text = (v) => (typeof v === 'string' ? v : '');
const whole = (v) => typeof v === 'number' && Number.isInteger(v) && v >= 0;

export const firstSyncKey = (platform, address) => `${text(platform)}:${text(address).trim().toLowerCase()}`;

// What an event says: the account's key, whether it ended (with its error) and how far it is.
export function readFirstSync(payload) {
  const key = firstSyncKey(payload?.platform, payload?.address);
  const state = text(payload?.state);
  if (key.endsWith(':') || !['running', 'done', 'failed'].includes(state)) return null;
  const progress = whole(payload.read) && whole(payload.found) ? { read: payload.read, found: payload.found } : {};
  return { key, ended: state !== 'running', error: state === 'failed' ? text(payload.error) || 'first sync failed' : null, progress };
}

// The map after an event: a running sync takes the latest count it was told; an ended one goes.
export function applyFirstSync(syncs, event) {
  if (!event) return syncs;
  const { [event.key]: held, ...rest } = syncs;
  if (event.ended) return held === undefined ? syncs : rest;
  return { ...rest, [event.key]: { ...held, ...event.progress } };
}

// What a connection's row says while its first sync runs.
export function firstSyncText(sync) {
  const counted = whole(sync?.read) && whole(sync?.found) && sync.found > 0;
  return counted ? `first sync running · ${sync.read} of ${sync.found} threads` : 'first sync running…';
}

export const firstSyncError = (error) => `First sync failed: ${error}`;
