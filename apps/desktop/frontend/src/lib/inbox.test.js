import { describe, expect, test } from 'vitest';
import { SELF_NAME } from './conversations.js';
import {
  conversationAddress,
  conversationTitle,
  deriveInbox,
  idsMatch,
  isIdentityLike,
  isOwnMessage,
  knownNames,
  linkedinThread,
  needsReply,
  previewMessages,
  previewText,
  reactionSummary,
  replaceMentions,
  rowButtons,
  selfNamesOf,
  shortenTarget,
  showsWhoButton,
  unifyTargetFor,
} from './inbox.js';

const NOW = Date.parse('2026-03-10T12:00:00Z');
const daysAgo = (d) => new Date(NOW - d * 86_400_000).toISOString();
const SELF = new Set([SELF_NAME]);
const ana = { id: 'U1', name: 'Ana' };

test.each([
  [undefined, true],
  ['', true],
  ['12345678', true],
  ['1234567', false],
  ['+4915550123', false],
  ['99887766554433@lid', true],
  ['4915550123@s.whatsapp.net', true],
  ['Ana Ruiz', false],
])('identity-like %j → %s', (text, want) => {
  expect(isIdentityLike(text)).toBe(want);
});

test.each([
  ['equal', 'U1', 'U1', true],
  ['prefix:id', 'slack:U1', 'U1', true],
  ['id, prefix:id', 'U1', 'team:U1', true],
  ['suffix without colon', 'XU1', 'U1', false],
  ['different', 'U1', 'U2', false],
  ['missing', undefined, 'U1', false],
])('ids match: %s', (_name, a, b, want) => {
  expect(idsMatch(a, b)).toBe(want);
});

describe('conversation title', () => {
  test.each([
    ['a channel by its name', { conversationType: 'channel', name: 'general', participants: [ana] }, 'general'],
    ['a group by its subject when its name is an id', { conversationType: 'group_dm', name: '12345678', subject: 'Trip', participants: [ana] }, 'Trip'],
    ['a direct chat by the other participant', { participants: [{ id: 'me', name: 'Me' }, ana] }, 'Ana'],
    ['the self name is not the other participant', { participants: [{ id: 'x', name: SELF_NAME }, { id: 'y', name: 'Bo' }] }, 'Bo'],
    ['the conversation id without a name', { conversationId: 'C9', participants: [{ id: 'U9' }] }, 'C9'],
    // iMessage rows of the snapshot: a group by its name (its own, else its members'), a
    // one-to-one chat by its member.
    ['an iMessage group by its own name', { platform: 'imessage', conversationType: 'group_dm', name: 'Book club 📚', participants: [ana, { id: 'b', name: 'Bo' }, { id: 'c', name: 'Cy' }] }, 'Book club 📚'],
    ['an iMessage group by its Arabic name', { platform: 'imessage', conversationType: 'group_dm', name: 'عائلة', participants: [ana, { id: 'b', name: 'Bo' }] }, 'عائلة'],
    ['an unnamed iMessage group by its members', { platform: 'imessage', conversationType: 'group_dm', name: 'Ana, Bo', participants: [ana, { id: 'b', name: 'Bo' }] }, 'Ana, Bo'],
    ['a one-to-one iMessage chat by its member', { platform: 'imessage', name: 'Ana', participants: [ana] }, 'Ana'],
    ['"mpdm-" becomes its members', { platform: 'slack', conversationId: 'G1', participants: [{ id: 'G1', name: 'mpdm-ann--bob--carl-1' }] }, 'Ann, Bob, Carl'],
    [
      '"@lid" with a named incoming sender',
      {
        platform: 'whatsapp',
        conversationId: '123456789@lid',
        participants: [{ id: '123456789@lid', name: '123456789@lid' }],
        messages: [{ senderName: 'Me', isFromMe: true }, { senderName: '123456789' }, { senderName: 'Dana' }],
      },
      'Dana',
    ],
    [
      '"@lid" without a named sender keeps the id',
      { platform: 'whatsapp', conversationId: '123456789@lid', participants: [{ id: '123456789@lid', name: '123456789@lid' }], messages: [{ senderName: '123456789' }] },
      '123456789@lid',
    ],
  ])('%s', (_name, c, want) => {
    expect(conversationTitle(c)).toBe(want);
  });

  test('"who? · link contact" only on a WhatsApp "@lid" chat whose title stays an id', () => {
    const lid = { platform: 'whatsapp', conversationId: '123456789@lid', participants: [{ id: '123456789@lid' }] };
    expect(showsWhoButton(lid, conversationTitle(lid))).toBe(true);
    const named = { ...lid, messages: [{ senderName: 'Dana' }] };
    expect(showsWhoButton(named, conversationTitle(named))).toBe(false);
    expect(showsWhoButton({ ...lid, platform: 'slack' }, '123456789@lid')).toBe(false);
  });
});

describe('own message and needs reply', () => {
  const c = { participants: [ana, { id: 'slack:U2', name: 'Bo' }] };
  test.each([
    ['isFromMe decides', { isFromMe: false, senderId: 'me' }, false],
    ['senderId "me"', { senderId: 'me' }, true],
    ['a self name', { senderName: 'Me' }, true],
    ['a sender matching no participant', { senderId: 'U7' }, true],
    ['a participant "prefix:id" matches the sender id', { senderId: 'U2' }, false],
    ['a participant', { senderId: 'U1' }, false],
    ['no sender at all', { text: 'hi' }, false],
  ])('%s', (_name, m, want) => {
    expect(isOwnMessage(m, c, SELF)).toBe(want);
  });

  const incoming = (over = {}) => ({
    participants: [ana],
    messages: [{ senderId: 'U1', text: 'hi', timestamp: daysAgo(1) }],
    ...over,
  });
  test.each([
    ['a recent incoming message', incoming(), true],
    ['29 days', incoming({ messages: [{ senderId: 'U1', timestamp: daysAgo(29) }] }), true],
    ['31 days', incoming({ messages: [{ senderId: 'U1', timestamp: daysAgo(31) }] }), false],
    ['the user wrote last', incoming({ messages: [{ senderId: 'U1', timestamp: daysAgo(2) }, { isFromMe: true, timestamp: daysAgo(1) }] }), false],
    ['own message without isFromMe', incoming({ messages: [{ senderId: 'U8', timestamp: daysAgo(1) }] }), false],
    ['snoozed', incoming({ status: 'snoozed' }), false],
    ['done', incoming({ status: 'done' }), false],
    ['lastMessage when no messages', incoming({ messages: [], lastMessage: { senderName: 'Ana', timestamp: daysAgo(1) } }), true],
    ['a latest message that names no sender', incoming({ messages: [{ text: 'x', timestamp: daysAgo(1) }] }), false],
    ['an unparsable time', incoming({ messages: [{ senderId: 'U1', timestamp: 'yesterday' }] }), false],
  ])('%s', (_name, conv, want) => {
    expect(needsReply(conv, SELF, NOW)).toBe(want);
  });

  test('self names gather the named senders of own messages, never ids', () => {
    const names = selfNamesOf([{ messages: [{ isFromMe: true, senderName: 'Sam' }, { isFromMe: true, senderName: '4915550123@s.whatsapp.net' }, { senderName: 'Ana' }] }]);
    expect([...names].sort()).toEqual([SELF_NAME, 'Sam'].sort());
  });
});

describe('derived lists', () => {
  const conv = (platform, conversationId, over = {}) => ({
    conversationId,
    participants: [{ id: `${conversationId}-p`, name: conversationId }],
    lastActivityAt: '2026-03-01T00:00:00Z',
    ...over,
  });
  const incoming = (d) => [{ senderName: 'Someone', timestamp: daysAgo(d) }];
  const snapshot = {
    platforms: {
      slack: {
        conversations: [
          conv('slack', 'feed-plain', { kind: 'feed' }),
          conv('slack', 'feed-starred', { kind: 'feed', pref: 'important', lastActivityAt: '2026-03-05T00:00:00Z' }),
          conv('slack', 'feed-mention', { kind: 'feed', mentionCount: 2, lastActivityAt: '2026-03-04T00:00:00Z' }),
          conv('slack', 'dm-old', { lastActivityAt: '2026-02-01T00:00:00Z', messages: incoming(2) }),
          { conversationId: 'self', participants: [{ id: 'u', name: 'me' }], status: 'excluded' },
        ],
      },
      whatsapp: {
        conversations: [
          conv('whatsapp', 'muted', { pref: 'muted' }),
          conv('whatsapp', 'gone', { status: 'excluded' }),
          conv('whatsapp', 'unread', { unreadCount: 3, lastActivityAt: '2026-01-01T00:00:00Z', messages: incoming(1) }),
          conv('whatsapp', 'no-time', { lastActivityAt: undefined }),
          conv('whatsapp', 'snoozed', { status: 'snoozed', messages: incoming(1) }),
        ],
      },
    },
  };
  const ids = (l) => l.map((c) => c.conversationId);

  test('visible, excluded, platforms, ordering and the needs-reply list', () => {
    const d = deriveInbox(snapshot, { now: NOW });
    expect(ids(d.shown)).toEqual(['feed-starred', 'feed-mention', 'snoozed', 'dm-old', 'unread', 'no-time']);
    expect(ids(d.excluded)).toEqual(['gone']); // the self-only conversation is nowhere
    expect(d.platforms).toEqual(['slack', 'whatsapp']);
    expect(ids(d.needsReply)).toEqual(['unread', 'dm-old']); // unread first
    expect(d.isYourTurn(d.shown.find((c) => c.conversationId === 'snoozed'))).toBe(false);
  });

  test('the filter narrows the visible list but not the excluded one; the switch shows needs reply', () => {
    const d = deriveInbox(snapshot, { now: NOW, filter: ['slack'], needsReplyOn: true });
    expect(ids(d.shown)).toEqual(['dm-old']);
    expect(ids(d.excluded)).toEqual(['gone']);
    const gone = deriveInbox(snapshot, { now: NOW, filter: ['tinder'], needsReplyOn: false });
    expect(gone.shown).toEqual([]);
  });

  test.each([null, {}, { platforms: {} }])('an empty snapshot %j derives empty lists', (s) => {
    const d = deriveInbox(s, { now: NOW });
    expect([d.visible, d.excluded, d.shown, d.platforms]).toEqual([[], [], [], []]);
  });
});

describe('row buttons', () => {
  const labels = (c) => rowButtons(c).map((b) => b.label);
  test.each([
    ['an inbox row', { platform: 'x', status: 'inbox' }, ['Read', 'Done', 'Pull', 'Exclude']],
    ['read', { status: 'read' }, ['Done', 'Pull', 'Restore', 'Exclude']],
    ['done', { status: 'done' }, ['Pull', 'Restore', 'Exclude']],
    ['snoozed', { status: 'snoozed' }, ['Read', 'Done', 'Pull', 'Restore', 'Exclude']],
    ['slack with a latest message id', { platform: 'slack', lastMessage: { id: '1700.1' } }, ['Read', 'Done', 'Pull', '🔖 Later', 'Exclude']],
    ['slack without one', { platform: 'slack', lastMessage: { text: 'x' } }, ['Read', 'Done', 'Pull', 'Exclude']],
    ['a plain feed', { platform: 'slack', kind: 'feed' }, ['Read', 'Done', 'Pull', '☆ Star', 'Mute', 'Exclude']],
    ['a starred feed', { platform: 'slack', kind: 'feed', pref: 'important' }, ['Read', 'Done', 'Pull', '★ Important', 'Exclude']],
  ])('%s', (_name, c, want) => {
    expect(labels(c)).toEqual(want);
  });

  test('the star clears again', () => {
    const star = rowButtons({ kind: 'feed', pref: 'important' }).find((b) => b.label === '★ Important');
    expect(star.action).toEqual({ pref: null });
  });
});

test.each([
  ['slack', { conversationId: 'D1' }, 'slack://channel?id=D1'],
  ['imessage', { participants: [{ id: '+1555' }] }, 'imessage://+1555'],
  ['imessage', { participants: [] }, null],
  ['whatsapp', { participants: [{ id: '+4915550123' }] }, 'https://wa.me/4915550123'],
  ['whatsapp', { participants: [{ id: '4915550123@s.whatsapp.net' }] }, null],
  ['instagram', { conversationId: '3400', participants: [{ id: 'i1' }] }, 'https://www.instagram.com/direct/t/3400'],
  ['instagram', { conversationId: '3400', participants: [{}] }, null],
  ['linkedin', { conversationId: 'urn:li:fs_conversation:(ACoAA,2-abc==)' }, 'https://www.linkedin.com/messaging/thread/2-abc==/'],
  ['linkedin', { conversationId: '2-plain' }, 'https://www.linkedin.com/messaging/thread/2-plain/'],
  ['tinder', { conversationId: 'm1' }, 'https://tinder.com/app/messages/m1'],
  ['x', { conversationId: '1-2' }, 'https://x.com/messages/1-2'],
  ['zimo', { conversationId: 'z1' }, 'https://zimo.com/collections/z1'],
  ['email', { conversationId: 'e1' }, null],
])('%s address of %j', (platform, c, want) => {
  expect(conversationAddress({ platform, ...c })).toBe(want);
});

test.each([
  ['a,b', 'b'],
  ['a,b), c)', ' c'],
  ['(a,(b),c)', 'c'],
  ['nocomma', 'nocomma'],
])('linkedin thread of %j', (id, want) => {
  expect(linkedinThread(id)).toBe(want);
});

test.each([
  [{ deletedAt: 'x', text: 'hi' }, '🚫 message deleted'],
  [{ text: 'hi', editedAt: 'x' }, 'hi (edited)'],
  [{ text: 'hi' }, 'hi'],
  [{ text: 'the view', attachments: [{ type: 'image' }] }, '📷 the view'],
  [{ text: 'two', attachments: [{ type: 'image' }, { type: 'image' }] }, '📷×2 two'],
  [{ text: 'mixed', attachments: [{ type: 'image' }, { type: 'video' }, { type: 'image' }, { type: 'link' }] }, '📷×2 🎥 🔗 mixed'],
  [{ text: 'voice', attachments: [{ type: 'audio' }] }, '🎤 voice'],
  [{ text: 'hi', editedAt: 'x', attachments: [{ type: 'file', name: 'a.pdf' }] }, '📎 hi (edited)'],
  [{ deletedAt: 'x', text: 'hi', attachments: [{ type: 'image' }] }, '🚫 message deleted'],
  [{ attachments: [{ type: 'image' }, { type: 'image' }] }, '📷 Photo'],
  [{ text: '  ', attachments: [{ type: 'image' }] }, '📷 Photo'],
  [{ attachments: [{ type: 'video' }] }, '🎥 Video'],
  [{ attachments: [{ type: 'voice' }] }, '🎤 Voice message'],
  [{ attachments: [{ type: 'audio' }] }, '🎤 Voice message'],
  [{ attachments: [{ type: 'sticker' }] }, '🙂 Sticker'],
  [{ attachments: [{ type: 'link', name: 'example.com' }] }, '🔗 example.com'],
  [{ attachments: [{ type: 'link' }] }, '🔗 Link'],
  [{ attachments: [{ type: 'file', name: 'a.pdf' }] }, '📎 a.pdf'],
  [{ attachments: [{ type: 'file' }] }, '📎 Attachment'],
  [{}, '—'],
])('preview text of %j', (m, want) => {
  expect(previewText(m)).toBe(want);
});

test('mentions of known ids become names; unknown ids and id-like names stay', () => {
  const names = knownNames({
    participants: [{ id: '4915550123', name: 'Dee' }, { id: '99887766', name: '99887766@lid' }],
    messages: [{ senderId: '12345678', senderName: 'Eli' }],
  });
  expect(replaceMentions('@4915550123 and @12345678, @99887766, @1234567 and @55555555', names)).toBe(
    '@Dee and @Eli, @99887766, @1234567 and @55555555',
  );
});

test.each([
  [undefined, null],
  [[], null],
  [[{ emoji: '👍' }, { emoji: '👍' }], '👍 2'],
  [[{ emoji: '👍' }, { emoji: '❤️' }, { emoji: '😂' }, { emoji: '🔥' }, { emoji: '👍' }], '👍❤️😂 5'],
])('reaction summary of %j', (r, want) => {
  expect(reactionSummary(r)).toBe(want);
});

test.each([
  ['a'.repeat(14) + 'b'.repeat(16) + 'c'.repeat(10), 'a'.repeat(14) + '…' + 'c'.repeat(10)],
  ['x'.repeat(28), 'x'.repeat(28)],
  [undefined, ''],
])('target %j shortened', (t, want) => {
  expect(shortenTarget(t)).toBe(want);
});

test('preview messages: the last three, else lastMessage', () => {
  expect(previewMessages({ messages: [1, 2, 3, 4].map((id) => ({ id })) }).map((m) => m.id)).toEqual([2, 3, 4]);
  expect(previewMessages({ lastMessage: { id: 'l' } })).toEqual([{ id: 'l' }]);
  expect(previewMessages({})).toEqual([]);
});

test.each([
  ['the other participant', { platform: 'slack', conversationId: 'D', participants: [{ id: 'me', name: 'Me' }, { id: 'U1', name: 'Ana', username: 'ana' }] }, { participantId: 'U1', participantUsername: 'ana' }],
  ['the only participant', { platform: 'whatsapp', conversationId: 'L', participants: [{ id: 'L@lid' }] }, { participantId: 'L@lid', participantUsername: null }],
  ['the conversation id', { platform: 'x', conversationId: 'X1', participants: [] }, { participantId: 'X1', participantUsername: null }],
])('unify target: %s', (_name, c, want) => {
  expect(unifyTargetFor(c, 'Title')).toEqual({ platform: c.platform, participantName: 'Title', ...want });
});
