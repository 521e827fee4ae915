// The Connections view's rules over the loaded connections, presence records and labels:
// platform states and tiles, titles, the overview's groups, chips, the Slack workspace
// hints, the setup page's choice and the status texts. Pure functions; the clock is passed in.
import { firstSyncKey, firstSyncText } from './connectionsSync.js';
import { PLATFORM_CATALOGUE, platformName } from './platforms.js';
import { isDnsLabel } from './slackLinks.js';
import { C } from './theme.js';
import { timeAgo } from './time.js';

export const AMBER = '#f0b341';
export const GREEN = C.accent;
export const GREY = C.textFaint;
export const RED = C.urgent;

const list = (v) => (Array.isArray(v) ? v : []);
const text = (v) => (typeof v === 'string' ? v : '');
const count = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const plural = (n, word) => `${n} ${word}${n === 1 ? '' : 's'}`;

export const LOCAL = 'local';

// ---- sources

function primarySource(c) {
  const sources = list(c?.sources);
  return sources.find((s) => s?.isPrimary) ?? sources[0] ?? null;
}

// The browser profile that serves a connection, or "local" for this Mac.
export function servingProfile(c) {
  return text(primarySource(c)?.chromeProfileId) || LOCAL;
}

export const hasSources = (c) => list(c?.sources).length > 0;
export const isShown = (c) => !!c && c.status !== 'disconnected';
export const shownConnections = (connections) => list(connections).filter(isShown);

// ---- profiles

const instanceOf = (instances, profileId) => list(instances).find((r) => r?.profileId === profileId) ?? null;

// The user's label, else the record's name, else the id.
export function profileDisplayName(profileId, instances, labels) {
  return text(labels?.[profileId]) || text(instanceOf(instances, profileId)?.profileName) || profileId;
}

// A profile as the hints and chips name it: the record's name, else the id.
export function profileName(profileId, instances) {
  return text(instanceOf(instances, profileId)?.profileName) || profileId;
}

// The browser profiles as the setup page lists them.
export function setupProfiles(instances, labels) {
  return list(instances).map((r) => ({
    profileId: r.profileId,
    label: text(labels?.[r.profileId]) || text(r.profileName) || 'Unlabeled browser',
    online: r.online === true,
  }));
}

// ---- platform state

function conversationsText(total, otherwise) {
  return total > 0 ? `${total} conversations` : otherwise;
}

export function whatsappLinked(connections, wa) {
  if (wa?.phase === 'open' || wa?.phase === 'syncing') return true;
  return shownConnections(connections).some(
    (c) => c.platform === 'whatsapp' && servingProfile(c) === LOCAL && c.status === 'active',
  );
}

// flags: { imessageEnabled, emailEnabled, calendarEnabled, wa, waError }.
export function platformState(entry, connections, flags = {}) {
  const own = shownConnections(connections).filter((c) => c.platform === entry.id);
  const total = own.reduce((n, c) => n + count(c.conversationCount), 0);
  const sourced = own.filter(hasSources).length;
  const any = (status) => own.some((c) => c.status === status);
  const state = (kind, n, workspaces, t) => ({ kind, count: n, workspaces, text: t });
  const available = (t) => state('available', 0, 0, t);
  const phase = flags.wa?.phase;

  switch (entry.id) {
    case 'imessage':
      if (!flags.imessageEnabled) return available('on this Mac');
      // The switch alone reads nothing: connected once a read has bound the connection.
      if (any('active') || total > 0) return state('active', total, 0, conversationsText(total, 'connected'));
      return state('pending', 0, 0, 'not read yet');
    case 'email':
      return any('active') || flags.emailEnabled
        ? state('active', total, sourced, conversationsText(total, 'connected'))
        : available('via the gog CLI');
    case 'calendar':
      return any('active') || flags.calendarEnabled ? state('active', 0, sourced, 'connected') : available('via the gog CLI');
    case 'whatsapp':
      if (phase === 'syncing') return state('active', total, 0, conversationsText(total, 'syncing recent messages…'));
      if (whatsappLinked(connections, flags.wa)) return state('active', total, 0, conversationsText(total, 'linked'));
      if (flags.waError) return state('error', total, 0, 'velto-whatsapp not found');
      if (phase === 'qr') return state('linking', 0, 0, 'scan the QR code');
      if (phase === 'connecting') return state('linking', 0, 0, 'connecting…');
      if (phase === 'relink') return state('relink', 0, 0, 'device unlinked');
      if (any('reconnecting')) return state('linking', total, 0, 'reconnecting…');
      return available('on this Mac');
    default:
      break;
  }
  if (entry.method === 'api') {
    return any('active')
      ? state('active', total, 0, conversationsText(total, 'connected'))
      : available(entry.availableText || 'via the official API');
  }
  if (own.length === 0) return available('via the Velto extension');
  if (any('needs_session')) {
    return state('needs_session', total, sourced, total > 0 ? `${total} conversations · reconnect in Chrome` : 'reconnect in Chrome');
  }
  if (any('active')) {
    const spread = entry.needsWorkspace && sourced > 1 ? ` · ${sourced} workspaces` : '';
    return state('active', total, sourced, `${total} conversations${spread}`);
  }
  return state('pending', 0, sourced, 'waiting for first fetch');
}

// ---- tiles

const KIND_ORDER = { active: 0, needs_session: 1, linking: 1, relink: 1, error: 1, pending: 2, available: 3 };

// Catalogue entries with their states, optionally filtered, active first (a stable sort).
export function tiles(connections, flags, filter = () => true, catalogue = PLATFORM_CATALOGUE) {
  return catalogue
    .map((entry) => ({ entry, state: platformState(entry, connections, flags) }))
    .filter(filter)
    .sort((a, b) => (KIND_ORDER[a.state.kind] ?? 3) - (KIND_ORDER[b.state.kind] ?? 3));
}

const isGoogle = (id) => id === 'email' || id === 'calendar';

export const addSourceFilter = ({ entry, state }) =>
  state.kind === 'available' || entry.method === 'extension' || isGoogle(entry.id);

export const thisMacFilter = ({ entry, state }) =>
  entry.method !== 'extension' && state.kind !== 'available' && !isGoogle(entry.id);

export function tileAction(kind) {
  if (kind === 'active') return 'Manage';
  if (kind === 'needs_session') return 'Reconnect';
  if (kind === 'available') return 'Set up';
  return 'Continue';
}

export function tileDot(kind) {
  if (kind === 'active') return GREEN;
  if (kind === 'needs_session' || kind === 'linking' || kind === 'relink') return AMBER;
  return kind === 'error' ? RED : null;
}

// ---- titles, chips, tags

export function connectionTitle(c) {
  const name = platformName(c.platform);
  if (c.method === 'local' && isGoogle(c.platform)) {
    const label = text(c.label);
    const own = label && label !== 'Gmail' && label !== 'Calendar' ? label : '';
    return own || text(c.externalId) || text(c.handle) || name;
  }
  return text(c.label) || text(c.displayName) || text(c.handle) || name;
}

const STATUS_CHIPS = {
  pending: { text: 'waiting for first fetch', color: AMBER },
  active: { text: 'active', color: GREEN },
  reconnecting: { text: 'reconnecting', color: AMBER },
  needs_session: { text: 'needs Chrome session', color: AMBER },
  disconnected: { text: 'disconnected', color: GREY },
};

export function statusChip(status) {
  return Object.prototype.hasOwnProperty.call(STATUS_CHIPS, status) ? STATUS_CHIPS[status] : STATUS_CHIPS.active;
}

// How far the first sync of a local Google account is, while it runs; else undefined.
export const firstSyncOf = (c, firstSyncs) =>
  isLocalGoogle(c) && firstSyncs ? firstSyncs[firstSyncKey(c.platform, accountAddress(c))] : undefined;

// The chip of a row; the detail card's header uses it without the session suffix. A first
// sync that runs (firstSync) says so instead.
export function rowChip(c, { detail = false, firstSync } = {}) {
  if (firstSync) return { text: firstSyncText(firstSync), color: AMBER };
  const chip = statusChip(c.status);
  const n = count(c.conversationCount);
  if (c.status === 'active') return { ...chip, text: n > 0 ? `${n} conversations` : 'active' };
  if (c.status === 'needs_session' && n > 0 && !detail) return { ...chip, text: `${n} conversations · needs Chrome session` };
  return chip;
}

export const TAGS = ['work', 'personal', 'side-project'];
const TAG_COLORS = { work: '#7ab0e0', personal: '#d070c0', 'side-project': '#3ddc84' };
export const tagColor = (category) => (Object.prototype.hasOwnProperty.call(TAG_COLORS, category) ? TAG_COLORS[category] : '#9aa1b0');

// ---- grouping

// The overview's groups of the loaded connections and presence records.
export function groupConnections(connections, instances) {
  const shown = shownConnections(connections);
  const sourced = shown.filter(hasSources);
  const unsourced = shown.filter((c) => !hasSources(c) && c.platform !== 'whatsapp');
  const reconnect = unsourced.filter(
    (c) => c.method === 'extension' && (c.status === 'needs_session' || text(c.externalId) !== ''),
  );
  const pending = unsourced.filter((c) => !reconnect.includes(c));
  const local = sourced.filter((c) => servingProfile(c) === LOCAL);
  const ids = list(instances).map((r) => r?.profileId).filter((id) => typeof id === 'string');
  for (const c of sourced) {
    const p = servingProfile(c);
    if (p !== LOCAL && !ids.includes(p)) ids.push(p);
  }
  const profiles = [...new Set(ids)].map((profileId) => {
    const own = sourced.filter((c) => servingProfile(c) === profileId);
    const fetchPlatforms = [...new Set(own.map((c) => c.platform).filter((p) => p !== 'imessage'))];
    return { profileId, instance: instanceOf(instances, profileId), connections: own, fetchPlatforms };
  });
  return {
    count: shown.length,
    gmail: local.filter((c) => c.platform === 'email'),
    calendar: local.filter((c) => c.platform === 'calendar'),
    profiles,
    reconnect,
    pending,
  };
}

// ---- Slack workspace hints

function distinctDomains(profiles) {
  const out = [];
  for (const r of profiles) {
    for (const w of list(r.slackWorkspaces)) {
      const d = text(w?.domain);
      if (d && !out.includes(d)) out.push(d);
    }
  }
  return out.slice(0, 4);
}

// The hint of a row of an extension connection without a browser source; null otherwise.
export function sourceHint(c, instances) {
  if (c.method !== 'extension' || servingProfile(c) !== LOCAL) return null;
  const amber = (t) => ({ color: AMBER, text: t });
  if (c.platform !== 'slack') return amber('no browser source');
  const hint = text(c.workspaceHint).toLowerCase();
  const signedIn = list(instances).filter((r) => list(r?.slackWorkspaces).length > 0);
  const domains = distinctDomains(signedIn);
  if (!hint) {
    return amber(
      domains.length
        ? `no workspace bound — open this card to pick one (${domains.join(', ')})`
        : 'no workspace bound — open this card to bind one',
    );
  }
  if (signedIn.length === 0) return amber('no browser source');
  const externalId = text(c.externalId);
  const match = signedIn.find((r) =>
    list(r.slackWorkspaces).some(
      (w) => text(w?.domain).toLowerCase() === hint || (externalId !== '' && text(w?.teamId) === externalId),
    ),
  );
  if (match) {
    const name = text(match.profileName) || match.profileId;
    return { color: GREEN, text: `signed in on ${name}${match.online === true ? ' — Fetch to bind it' : ' (offline)'}` };
  }
  const names = signedIn.map((r) => text(r.profileName) || r.profileId).join(', ');
  return amber(`not signed into “${hint}” in ${names}${domains.length ? ` — signed into ${domains.join(', ')}` : ''}`);
}

// "also in …" for a connection with more sources than the primary; null otherwise.
export function alsoIn(c, instances) {
  const sources = list(c.sources);
  if (sources.length < 2) return null;
  const primary = primarySource(c);
  const names = sources
    .filter((s) => s !== primary)
    .map((s) => {
      const p = text(s?.chromeProfileId);
      return !p || p === LOCAL ? 'this Mac' : profileName(p, instances);
    });
  return `also in ${names.join(', ')}`;
}

// ---- the detail card

export const isLocalGoogle = (c) => c.method === 'local' && isGoogle(c.platform);
export const accountAddress = (c) => text(c.externalId) || text(c.handle);

export function sourceTitle(c, instances, labels) {
  const p = servingProfile(c);
  return p === LOCAL ? 'this Mac' : `Chrome · ${profileDisplayName(p, instances, labels)}`;
}

export function detailSource(c, instances) {
  if (isLocalGoogle(c)) {
    const address = accountAddress(c);
    const what = c.platform === 'email' ? 'Gmail API via gog' : 'Google Calendar via gog';
    return { text: address ? `${what} · ${address}` : what };
  }
  const p = text(primarySource(c)?.chromeProfileId);
  if (p && p !== LOCAL) return { text: `Chrome · ${profileName(p, instances)}` };
  if (p === LOCAL || c.method !== 'extension') return { text: 'this Mac' };
  return { text: 'no browser source — reconnect in Chrome', color: AMBER };
}

// The "Fetch via" chips: one per source that names a profile, when there are several.
export function fetchViaChips(c, instances) {
  const named = list(c.sources).filter((s) => text(s?.chromeProfileId) !== '');
  if (named.length < 2) return [];
  const serving = servingProfile(c);
  return named.map((s) => ({
    profileId: s.chromeProfileId,
    name: s.chromeProfileId === LOCAL ? 'this Mac' : profileName(s.chromeProfileId, instances),
    serving: s.chromeProfileId === serving,
  }));
}

export { isDnsLabel };

// The Slack workspaces of every presence record that can be bound (first seen wins).
export function workspaceChips(c, instances) {
  const hint = text(c.workspaceHint).toLowerCase();
  const externalId = text(c.externalId);
  const out = [];
  for (const r of list(instances)) {
    for (const w of list(r?.slackWorkspaces)) {
      const domain = text(w?.domain).toLowerCase();
      if (!isDnsLabel(domain) || out.some((x) => x.domain === domain)) continue;
      const teamId = text(w?.teamId);
      out.push({
        domain,
        tooltip: `${text(w?.name)} · ${teamId}`,
        selected: domain === hint || (externalId !== '' && teamId === externalId),
      });
    }
  }
  return out;
}

// ---- the setup page

// The connection the setup page is about, the state it is handed and its first profile.
export function setupChoice(entry, connections, flags) {
  const own = shownConnections(connections)
    .filter((c) => c.platform === entry.id)
    .sort((a, b) => (text(a.createdAt) < text(b.createdAt) ? 1 : text(a.createdAt) > text(b.createdAt) ? -1 : 0));
  const chosen = own.find((c) => c.status === 'pending' || c.status === 'needs_session') ?? (own.length === 1 ? own[0] : null);
  let state = platformState(entry, connections, flags);
  if (chosen?.status === 'pending') state = { kind: 'pending', count: 0, workspaces: 0, text: 'waiting for first fetch' };
  else if (chosen?.status === 'needs_session') {
    state = { kind: 'needs_session', count: count(chosen.conversationCount), workspaces: 0, text: 'reconnect in Chrome' };
  }
  return {
    connection: chosen,
    state,
    initialProfileId: text(primarySource(chosen)?.chromeProfileId) || undefined,
  };
}

// The lower-cased addresses of the active connections of one platform.
export function activeAddresses(connections, platform) {
  return shownConnections(connections)
    .filter((c) => c.platform === platform && c.status === 'active' && text(c.externalId))
    .map((c) => c.externalId.toLowerCase());
}

// ---- texts

export function removedText(answer) {
  const c = count(answer?.connectionsRemoved);
  const m = count(answer?.conversationsRemoved);
  return `Removed browser · deleted ${plural(c, 'connection')} + ${plural(m, 'conversation')}`;
}

export function addedText(entry, { label, workspaceHint } = {}) {
  const name = text(label).trim() || entry.label || platformName(entry.id);
  const hint = text(workspaceHint).trim();
  return hint ? `Added ${name} · ${hint}` : `Added ${name}`;
}

// Time since an RFC 3339 time, for a section heading; empty when there is none.
export function timeAgoText(time, now = Date.now()) {
  if (typeof time !== 'string' || !Number.isFinite(Date.parse(time))) return '';
  const ago = timeAgo(time, now);
  return ago === 'just now' ? ago : `${ago} ago`;
}

// The parts of one live-activity line.
export function activityLine(e) {
  const action = text(e?.action);
  const color = e?.error ? RED : action.includes('done') ? GREEN : null;
  const parts = [];
  if (text(e?.platform)) parts.push(`${e.platform} `);
  if (e?.count != null) parts.push(`· ${e.count} msgs `);
  if (e?.merged === false) parts.push('· not merged ');
  if (e?.error) parts.push(`· ${e.error}`);
  if (e?.note) parts.push(`· ${e.note}`);
  const at = typeof e?.ts === 'number' ? new Date(e.ts).toLocaleTimeString() : '';
  return { time: at, action, color, rest: parts.join('') };
}

export function contactsLine(status) {
  const ready = status.enabled === true && status.available === true;
  return {
    ready,
    text: ready
      ? `${count(status.contactsLoaded)} contacts · names your People`
      : status.enabled === true
        ? 'Full Disk Access needed — finish in People'
        : 'Name your People from macOS Contacts',
    link: ready ? 'Manage in People →' : 'Set up in People →',
  };
}

export const NOTIFICATION_COUNT_LIMIT = 500;

export function notificationsLine(status, n) {
  if (status.enabled !== true) return 'Off — turn on to read your macOS notifications into a live stream';
  if (status.available !== true) return 'Full Disk Access needed — grant it to read notifications';
  if (n > 0) return `${n >= NOTIFICATION_COUNT_LIMIT ? '500+' : n} recent · macOS Notification Center`;
  return 'Reading the macOS Notification Center';
}
