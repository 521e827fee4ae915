// The Inbox's rules over the snapshot: titles, whose message is whose, "your turn", the
// ordering and the derived lists, the row addresses and the preview texts. Pure functions;
// the clock is passed in.
import { SELF_NAME, candidateConversations } from './conversations.js';

export const NEEDS_REPLY_DAYS = 30;
const DAY_MS = 86_400_000;
const WA_PERSONAL_SUFFIX = '@s.whatsapp.net';

const lower = (s) => (typeof s === 'string' ? s.toLowerCase() : '');
const list = (v) => (Array.isArray(v) ? v : []);
const count = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

// Ids, not names: empty, eight or more digits alone, a WhatsApp privacy id or chat address.
export function isIdentityLike(text) {
  if (typeof text !== 'string' || text === '') return true;
  return /^\d{8,}$/.test(text) || text.endsWith('@lid') || text.endsWith(WA_PERSONAL_SUFFIX);
}

export function otherParticipants(c, selfName = SELF_NAME) {
  const all = list(c?.participants);
  if (all.length <= 1) return all;
  return all.filter((p) => {
    const id = lower(p?.id);
    return id !== 'me' && id !== 'you' && p?.name !== selfName;
  });
}

// "mpdm-ann--bob--carl-1" -> "Ann, Bob, Carl"
export function mpdmMembers(title) {
  return title
    .slice('mpdm-'.length)
    .replace(/-\d+$/, '')
    .split('--')
    .map((part) => part.charAt(0).toUpperCase() + part.slice(1))
    .join(', ');
}

export function conversationTitle(c, selfName = SELF_NAME) {
  let title;
  if (c.conversationType === 'group_dm' || c.conversationType === 'channel') {
    if (!isIdentityLike(c.name)) title = c.name;
    else if (!isIdentityLike(c.subject)) title = c.subject;
  }
  if (title === undefined) {
    const others = otherParticipants(c, selfName);
    const first = others[0] ?? list(c.participants)[0];
    title = first?.name || c.conversationId || '';
  }
  if (c.platform === 'whatsapp' && isIdentityLike(title)) {
    const named = list(c.messages).find((m) => m?.isFromMe !== true && !isIdentityLike(m?.senderName));
    if (named) title = named.senderName;
  }
  if (typeof title === 'string' && title.startsWith('mpdm-')) title = mpdmMembers(title);
  return title;
}

export function idsMatch(a, b) {
  if (typeof a !== 'string' || typeof b !== 'string') return false;
  return a === b || a.endsWith(':' + b) || b.endsWith(':' + a);
}

// selfNames: a Set of names (the self name among them).
export function isOwnMessage(m, c, selfNames) {
  if (!m) return false;
  if (typeof m.isFromMe === 'boolean') return m.isFromMe;
  if (m.senderId === 'me') return true;
  if (typeof m.senderName === 'string' && selfNames.has(m.senderName)) return true;
  const participants = list(c?.participants);
  if (participants.length > 0 && typeof m.senderId === 'string' && m.senderId !== '') {
    return !participants.some((p) => idsMatch(p?.id, m.senderId));
  }
  return false;
}

export function latestMessage(c) {
  const messages = list(c.messages);
  return messages.length > 0 ? messages[messages.length - 1] : c.lastMessage;
}

const CLOSED = new Set(['done', 'read', 'snoozed', 'excluded']);

export function needsReply(c, selfNames, now) {
  if (CLOSED.has(c.status)) return false;
  const m = latestMessage(c);
  if (!m) return false;
  const at = Date.parse(m.timestamp);
  if (!Number.isFinite(at) || now - at > NEEDS_REPLY_DAYS * DAY_MS) return false;
  const saysWho = typeof m.isFromMe === 'boolean' || m.senderId != null || m.senderName != null;
  return saysWho && !isOwnMessage(m, c, selfNames);
}

// Newest first by the text of lastActivityAt; a missing value last.
export function byLatestActivity(a, b) {
  const x = typeof a.lastActivityAt === 'string' ? a.lastActivityAt : null;
  const y = typeof b.lastActivityAt === 'string' ? b.lastActivityAt : null;
  if (x === y) return 0;
  if (x === null) return 1;
  if (y === null) return -1;
  return x < y ? 1 : -1;
}

export function selfNamesOf(candidates, selfName = SELF_NAME) {
  const names = new Set([selfName]);
  // Every message of the snapshot passes here, so each name is judged once.
  const ids = new Set();
  for (const c of candidates) {
    const messages = list(c.messages);
    for (let i = 0; i < messages.length; i++) {
      const m = messages[i];
      if (m?.isFromMe !== true) continue;
      const name = m.senderName;
      if (names.has(name) || ids.has(name)) continue;
      if (isIdentityLike(name)) ids.add(name);
      else names.add(name);
    }
  }
  return names;
}

// What depends on the snapshot alone (the candidates and the self names, which read every
// message) is kept per snapshot object, so a change of filter or switch, or the minute's
// re-derivation, does not walk every message again.
const basisCache = new WeakMap();
function snapshotBasis(snapshot, selfName) {
  const cacheable = snapshot !== null && typeof snapshot === 'object';
  const hit = cacheable ? basisCache.get(snapshot) : undefined;
  if (hit && hit.selfName === selfName) return hit;
  const candidates = candidateConversations(snapshot, selfName);
  const basis = { selfName, candidates, selfNames: selfNamesOf(candidates, selfName) };
  if (cacheable) basisCache.set(snapshot, basis);
  return basis;
}

const key = (c) => `${c.platform}\u0000${c.conversationId}`;

// Every list the Inbox draws, from the whole snapshot. Cheap enough to run on a change of
// snapshot, filter or switch; the caller re-runs it once a minute for the 30-day window.
export function deriveInbox(snapshot, { filter = [], needsReplyOn = false, now = Date.now(), selfName = SELF_NAME } = {}) {
  const { candidates, selfNames } = snapshotBasis(snapshot, selfName);
  const visible = [];
  const excluded = [];
  for (const c of candidates) {
    if (c.status === 'excluded') excluded.push(c);
    else if (c.pref === 'muted') continue;
    else if (c.kind === 'feed' && c.pref !== 'important' && count(c.mentionCount) === 0) continue;
    else visible.push(c);
  }
  const platforms = [...new Set(visible.map((c) => c.platform))].sort();
  const chosen = new Set(filter);
  const filtered = chosen.size === 0 ? visible : visible.filter((c) => chosen.has(c.platform));
  const replyKeys = new Set();
  const unread = [];
  const read = [];
  for (const c of filtered) {
    if (!needsReply(c, selfNames, now)) continue;
    replyKeys.add(key(c));
    (count(c.unreadCount) > 0 ? unread : read).push(c);
  }
  const needsReplyList = [...unread.sort(byLatestActivity), ...read.sort(byLatestActivity)];
  const shown = needsReplyOn ? needsReplyList : [...filtered].sort(byLatestActivity);
  return {
    candidates,
    visible,
    excluded,
    platforms,
    filtered,
    needsReply: needsReplyList,
    shown,
    selfNames,
    isYourTurn: (c) => replyKeys.has(key(c)),
  };
}

// Where a click on a row takes the user; null when nowhere.
export function conversationAddress(c) {
  const id = typeof c.conversationId === 'string' ? c.conversationId : '';
  const firstId = list(c.participants)[0]?.id;
  switch (c.platform) {
    case 'slack':
      return `slack://channel?id=${id}`;
    case 'imessage':
      return firstId ? `imessage://${firstId}` : null;
    case 'whatsapp':
      return typeof firstId === 'string' && firstId.startsWith('+') ? `https://wa.me/${firstId.slice(1)}` : null;
    case 'instagram':
      return firstId ? `https://www.instagram.com/direct/t/${id}` : null;
    case 'linkedin':
      return `https://www.linkedin.com/messaging/thread/${linkedinThread(id)}/`;
    case 'tinder':
      return `https://tinder.com/app/messages/${id}`;
    case 'x':
      return `https://x.com/messages/${id}`;
    case 'zimo':
      return `https://zimo.com/collections/${id}`;
    default:
      return null;
  }
}

// The text after the first comma that is followed by no ")" but a final one, less that ")".
export function linkedinThread(id) {
  for (let i = id.indexOf(','); i !== -1; i = id.indexOf(',', i + 1)) {
    const rest = id.slice(i + 1);
    const close = rest.indexOf(')');
    if (close === -1) return rest;
    if (close === rest.length - 1) return rest.slice(0, -1);
  }
  return id;
}

const ATTACHMENT_TEXT = {
  image: '📷 Photo',
  video: '🎥 Video',
  voice: '🎤 Voice message',
  audio: '🎤 Voice message',
  sticker: '🙂 Sticker',
};

// The mark of an attachment beside a caption: the first character of its text alone.
const attachmentMark = (a) => ATTACHMENT_TEXT[a?.type]?.split(' ')[0] ?? (a?.type === 'link' ? '🔗' : '📎');

// "📷", "📷×2", "📷×2 📎": each kind of attachment once, in order, with its count when several.
function attachmentMarks(attachments) {
  const counts = new Map();
  for (const a of attachments) {
    const mark = attachmentMark(a);
    counts.set(mark, (counts.get(mark) ?? 0) + 1);
  }
  return [...counts].map(([mark, n]) => (n > 1 ? `${mark}×${n}` : mark)).join(' ');
}

export function previewText(m) {
  if (m.deletedAt) return '🚫 message deleted';
  const attachments = list(m.attachments);
  if (typeof m.text === 'string' && m.text.trim() !== '') {
    const text = attachments.length > 0 ? `${attachmentMarks(attachments)} ${m.text}` : m.text;
    return m.editedAt ? `${text} (edited)` : text;
  }
  const a = attachments[0];
  if (!a) return '—';
  if (ATTACHMENT_TEXT[a.type]) return ATTACHMENT_TEXT[a.type];
  if (a.type === 'link') return `🔗 ${a.name || 'Link'}`;
  return `📎 ${a.name || 'Attachment'}`;
}

// A conversation of several people: more than one participant, or a group by its type (a
// Slack group message lists only itself).
export function isGroupConversation(c) {
  return list(c?.participants).length > 1 || c?.conversationType === 'group_dm';
}

// Who wrote a message: its sender's name, else the name of the participant it came from,
// else its sender id; null when it says none.
export function senderLabel(m, c) {
  if (typeof m?.senderName === 'string' && m.senderName.trim() !== '') return m.senderName;
  const id = m?.senderId;
  if (typeof id !== 'string' || id === '') return null;
  const p = list(c?.participants).find((q) => idsMatch(q?.id, id) && typeof q?.name === 'string' && q.name.trim() !== '');
  return p ? p.name : id;
}

// id -> name, from the participants and the senders, leaving out identity-like names.
export function knownNames(c) {
  const names = new Map();
  const add = (id, name) => {
    if (typeof id === 'string' && id !== '' && !isIdentityLike(name) && !names.has(id)) names.set(id, name);
  };
  for (const p of list(c.participants)) add(p?.id, p?.name);
  for (const m of list(c.messages)) add(m?.senderId, m?.senderName);
  return names;
}

// "@" and eight or more digits becomes "@" and the name known for that id.
export function replaceMentions(text, names) {
  return text.replace(/@(\d{8,})/g, (whole, digits) => {
    const name = names.get(digits);
    return name ? `@${name}` : whole;
  });
}

// Up to three distinct emoji in first-seen order, a space and the total; null without reactions.
export function reactionSummary(reactions) {
  const all = list(reactions);
  if (all.length === 0) return null;
  const emoji = [];
  for (const r of all) {
    if (r?.emoji && !emoji.includes(r.emoji) && emoji.length < 3) emoji.push(r.emoji);
  }
  return `${emoji.join('')} ${all.length}`;
}

export function previewMessages(c) {
  const messages = list(c.messages);
  if (messages.length > 0) return messages.slice(-3);
  return c.lastMessage ? [c.lastMessage] : [];
}

export function shortenTarget(target) {
  if (typeof target !== 'string') return '';
  return target.length > 28 ? `${target.slice(0, 14)}…${target.slice(-10)}` : target;
}

// The Unify person dialog's target for a row.
export function unifyTargetFor(c, title, selfName = SELF_NAME) {
  const p = otherParticipants(c, selfName)[0] ?? list(c.participants)[0];
  return {
    platform: c.platform,
    participantId: p?.id ?? c.conversationId,
    participantName: title,
    participantUsername: p?.username ?? null,
  };
}

// The row's buttons after "◐ Person", in order, with the action each stands for.
export function rowButtons(c) {
  const status = c.status;
  const feed = c.kind === 'feed';
  const noPref = c.pref == null;
  const rows = [
    [status !== 'read' && status !== 'done', 'Read', 'Mark read — acknowledged, drops out of Needs reply', { status: 'read' }],
    [status !== 'done', 'Done', 'Mark done — handled, drops out of Needs reply', { status: 'done' }],
    [true, 'Pull', 'Pull more messages for this conversation', { pull: true }],
    [c.platform === 'slack' && !!c.lastMessage?.id, '🔖 Later', "Save this thread's latest message to Slack Later", { later: true }],
    [status === 'done' || status === 'read' || status === 'snoozed', 'Restore', 'Return this conversation to Inbox logic', { status: 'inbox' }],
    [feed && c.pref === 'important', '★ Important', 'Starred important — always shown. Click to reset.', { pref: null }],
    [feed && noPref, '☆ Star', 'Always show this channel in the inbox', { pref: 'important' }],
    [feed && noPref, 'Mute', 'Hide this channel from the inbox', { pref: 'muted' }],
    [true, 'Exclude', 'Exclude this conversation from Velto', { status: 'excluded' }],
  ];
  return rows.filter(([shown]) => shown).map(([, label, tooltip, action]) => ({ label, tooltip, action }));
}

export function showsWhoButton(c, title) {
  return c.platform === 'whatsapp' && typeof c.conversationId === 'string' && c.conversationId.endsWith('@lid') && isIdentityLike(title);
}
