// The People view's rules as plain functions: the list's search, heading and toggle, the
// merge suggestions, the Contacts seeding card's state and texts, the person card's lines,
// the merge panel's candidates and the thread's two layouts.

export const LIST_LIMIT = 1000;
export const MERGE_LIST_LIMIT = 2000;
export const SUGGESTIONS_SHOWN = 4;
export const MERGE_ROWS_SHOWN = 8;
export const STACKED_MESSAGES = 8;

const plural = (n, one, many) => (n === 1 ? one : many);

export const displayName = (person) => person?.displayName || 'Unknown';

export function platformList(platforms) {
  if (Array.isArray(platforms)) return platforms.filter(Boolean);
  if (typeof platforms !== 'string') return [];
  return platforms
    .split(',')
    .map((p) => p.trim())
    .filter(Boolean);
}

// People whose display name holds the text, ignoring case; nameless people only match "".
export function searchPeople(people, query) {
  const q = (query ?? '').trim().toLowerCase();
  if (!q) return people;
  return people.filter((p) => typeof p.displayName === 'string' && p.displayName.toLowerCase().includes(q));
}

export const peopleHeading = (shown, namedTotal, total) => `${shown} shown · ${namedTotal ?? 0} named · ${total ?? 0} total`;

// The show-all toggle's text, or null when it is not shown.
export function toggleText({ total, loaded, showAll, query }) {
  if ((query ?? '').trim() !== '') return null;
  if (showAll) return '▾ show only people with a live conversation';
  if (!(total > loaded)) return null;
  return `▸ show all ${total} (incl. ${total - loaded} with no live conversation / excluded)`;
}

// Suggestions whose two people still exist, the first four.
export function visibleSuggestions(suggestions) {
  if (!Array.isArray(suggestions)) return [];
  return suggestions.filter((s) => s && s.a && s.b).slice(0, SUGGESTIONS_SHOWN);
}

// The two sides of a suggestion's line, "{name} ·{platforms} ⇉ {name} ·{platforms}"; the
// names apart, so that each takes its own direction.
export const suggestionSides = (s) =>
  [s.a, s.b].map((p) => ({ name: displayName(p), platforms: ` ·${platformList(p.platforms).join('/')}` }));

export const inContacts = (person) =>
  !!person?.contactRecordId || person?.designation === 'contact' || person?.designation === 'important';

const trimmed = (text) => (typeof text === 'string' ? text.trim() : '');

// The lines under a person card: one per preview, or one built from the latest activity.
// Each line: { platform, text, faint, at }.
export function cardLines(person) {
  const previews = Array.isArray(person?.previews) ? person.previews : [];
  const line = (platform, name, text, at) => {
    const t = trimmed(text);
    if (t) return { platform, text: t, faint: false, at };
    if (name) return { platform, text: name, faint: true, at };
    return { platform, text: 'no messages loaded', faint: true, at };
  };
  if (previews.length > 0) return previews.map((v) => line(v.platform || null, v.name, v.text, v.at));
  const [first] = platformList(person?.platforms);
  return [line(first ?? null, person?.lastConversationName, person?.lastMessageText, person?.lastActivityAt)];
}

export const chatsNote = (person) => {
  const n = Array.isArray(person?.previews) ? person.previews.length : 0;
  return n > 1 ? `· ${n} chats` : null;
};

// ---- the Contacts seeding card

// hidden (no status yet), off, unreadable, synced (no matched handle), matches.
export function seedState(status, preview) {
  if (!status) return 'hidden';
  if (!status.enabled) return 'off';
  if (!status.available) return 'unreadable';
  return preview && preview.matchedHandles > 0 ? 'matches' : 'synced';
}

export function seedMatchLine({ matchedHandles: m, distinctPeople: d }) {
  return `${m} ${plural(m, 'handle matches', 'handles match')} your Contacts → ${d} named ${plural(d, 'person', 'people')}`;
}

export const seedFromLine = (preview) => `from ${preview.contactsLoaded ?? 0} contacts · reversible · all local`;

export const seedAppliedText = ({ applied, peopleNow }) =>
  `Named ${applied} ${plural(applied, 'handle', 'handles')} from Contacts · ${peopleNow} people`;

export const seedFailedText = (error) => `Seed failed: ${error}`;

// The handle id "{platform}:{identifier}" without its platform; the identifier may hold ":".
export function sampleHandle(handle) {
  if (typeof handle !== 'string') return '';
  const at = handle.indexOf(':');
  return at < 0 ? handle : handle.slice(at + 1);
}

export function moreMatches(preview) {
  const samples = Array.isArray(preview?.samples) ? preview.samples.length : 0;
  const more = (preview?.matchedHandles ?? 0) - samples;
  return more > 0 ? `+${more} more…` : null;
}

// ---- person detail

export function detailPlatforms(person, thread) {
  const own = thread && Array.isArray(thread.platforms) ? thread.platforms.filter(Boolean) : [];
  return own.length > 0 ? own : platformList(person?.platforms);
}

export const platformsLine = (platforms) => (platforms.length > 0 ? platforms.join(' · ') : 'no platforms');

// The merge panel's rows: everybody else whose name holds the text, or the first eight.
export function mergeCandidates(others, query) {
  const list = Array.isArray(others) ? others : [];
  if ((query ?? '').trim() === '') return list.slice(0, MERGE_ROWS_SHOWN);
  return searchPeople(list, query);
}

const timeOf = (m) => {
  const t = Date.parse(m?.timestamp ?? '');
  return Number.isFinite(t) ? t : 0;
};
// Oldest first; messages at the same time keep their order reversed from the store's.
const inTimeOrder = (newestFirst) =>
  newestFirst
    .map((m, i) => ({ m, i }))
    .sort((x, y) => timeOf(x.m) - timeOf(y.m) || y.i - x.i)
    .map((x) => x.m);

const messagesOf = (thread) => (thread && Array.isArray(thread.messages) ? thread.messages : []);
const conversationsOf = (thread) => (thread && Array.isArray(thread.conversations) ? thread.conversations : []);

export const threadIsEmpty = (thread) => messagesOf(thread).length === 0 && conversationsOf(thread).length === 0;
export const hasLayoutSwitch = (thread) => conversationsOf(thread).length > 1;

// One card per conversation with its newest eight messages, oldest first.
export function stackedCards(thread) {
  const messages = messagesOf(thread);
  return conversationsOf(thread).map((c) => {
    const own = messages.filter((m) => m.platform === c.platform && m.conversationId === c.conversationId);
    return { ...c, title: c.name || c.conversationId, messages: inTimeOrder(own.slice(0, STACKED_MESSAGES)) };
  });
}

export const combinedMessages = (thread) => inTimeOrder(messagesOf(thread));
