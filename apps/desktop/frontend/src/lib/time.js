// Relative times as the page shows them ("just now", "5m", "3h", "2d").

function toMillis(time) {
  if (time instanceof Date) return time.getTime();
  if (typeof time === 'number') return time;
  if (typeof time === 'string') return Date.parse(time);
  return NaN;
}

// `now` is injectable so tests and the 1-second tick agree on one clock.
export function timeAgo(time, now = Date.now()) {
  const then = toMillis(time);
  if (!Number.isFinite(then)) return 'just now';
  const seconds = Math.floor((now - then) / 1000);
  if (seconds < 60) return 'just now';
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return `${minutes}m`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h`;
  return `${Math.floor(hours / 24)}d`;
}

// The store writes its times as SQLite's datetime('now') does: UTC, with no zone mark, which
// Date.parse would take for local time. Any other text is unreadable here (NaN).
const STORE_TIME = /^(\d{4}-\d{2}-\d{2}) (\d{2}:\d{2}:\d{2})$/;
export function storeTimeMillis(text) {
  const m = typeof text === 'string' ? STORE_TIME.exec(text) : null;
  return m ? Date.parse(`${m[1]}T${m[2]}Z`) : NaN;
}
