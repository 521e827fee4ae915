import { describe, expect, test } from 'vitest';
import {
  cardLines,
  combinedMessages,
  mergeCandidates,
  moreMatches,
  sampleHandle,
  searchPeople,
  seedAppliedText,
  seedMatchLine,
  seedState,
  stackedCards,
  suggestionSides,
  toggleText,
  visibleSuggestions,
} from './people.js';

const ana = { id: 'p1', displayName: 'Ana Ruiz', platforms: 'slack,whatsapp' };
const anna = { id: 'p2', displayName: 'anna b', platforms: 'imessage' };
const nameless = { id: 'p3', displayName: null, platforms: 'linkedin' };
const people = [ana, anna, nameless];

describe('people search', () => {
  test.each([
    ['', [ana, anna, nameless]],
    ['   ', [ana, anna, nameless]],
    ['ANN', [anna]],
    ['an', [ana, anna]],
    ['unknown', []],
    ['ruiz', [ana]],
  ])('%j keeps %#', (query, want) => {
    expect(searchPeople(people, query)).toEqual(want);
  });

  test('the merge panel shows the first eight without a search, every match with one', () => {
    const many = Array.from({ length: 11 }, (_, i) => ({ id: `x${i}`, displayName: `Person ${i}` }));
    expect(mergeCandidates(many, '')).toEqual(many.slice(0, 8));
    expect(mergeCandidates(many, 'person')).toHaveLength(11);
    expect(mergeCandidates([...many, nameless], 'unknown')).toEqual([]);
  });
});

describe('the show-all toggle', () => {
  test.each([
    [{ total: 12, loaded: 9, showAll: false, query: '' }, '▸ show all 12 (incl. 3 with no live conversation / excluded)'],
    [{ total: 9, loaded: 9, showAll: false, query: '' }, null],
    [{ total: 9, loaded: 9, showAll: true, query: '' }, '▾ show only people with a live conversation'],
    [{ total: 12, loaded: 9, showAll: false, query: 'an' }, null],
    [{ total: 12, loaded: 12, showAll: true, query: 'an' }, null],
  ])('%j', (input, want) => {
    expect(toggleText(input)).toBe(want);
  });
});

describe('merge suggestions', () => {
  const s = (id, a, b) => ({ id, a, b, rationale: 'same name' });
  test('drops a suggestion whose one person is gone and keeps the first four', () => {
    const list = [s('1', ana, anna), s('2', null, anna), s('3', ana, null), s('4', ana, nameless), s('5', anna, ana), s('6', nameless, ana), s('7', ana, anna)];
    expect(visibleSuggestions(list).map((x) => x.id)).toEqual(['1', '4', '5', '6']);
    expect(visibleSuggestions(undefined)).toEqual([]);
  });
  test('one line names both sides, "Unknown" for a missing name', () => {
    expect(suggestionSides(s('1', ana, nameless))).toEqual([
      { name: 'Ana Ruiz', platforms: ' ·slack/whatsapp' },
      { name: 'Unknown', platforms: ' ·linkedin' },
    ]);
  });
});

describe('the seeding card', () => {
  test.each([
    [null, null, 'hidden'],
    [{ enabled: false, available: true }, null, 'off'],
    [{ enabled: true, available: false }, null, 'unreadable'],
    [{ enabled: true, available: true }, null, 'synced'],
    [{ enabled: true, available: true }, { matchedHandles: 0 }, 'synced'],
    [{ enabled: true, available: true }, { matchedHandles: 2 }, 'matches'],
  ])('status %j with preview %j is %s', (status, preview, want) => {
    expect(seedState(status, preview)).toBe(want);
  });

  test.each([
    [{ matchedHandles: 1, distinctPeople: 1 }, '1 handle matches your Contacts → 1 named person'],
    [{ matchedHandles: 5, distinctPeople: 3 }, '5 handles match your Contacts → 3 named people'],
    [{ matchedHandles: 2, distinctPeople: 1 }, '2 handles match your Contacts → 1 named person'],
  ])('match line %j', (preview, want) => {
    expect(seedMatchLine(preview)).toBe(want);
  });

  test.each([
    [{ applied: 1, peopleNow: 4 }, 'Named 1 handle from Contacts · 4 people'],
    [{ applied: 7, peopleNow: 4 }, 'Named 7 handles from Contacts · 4 people'],
  ])('applied text %j', (result, want) => {
    expect(seedAppliedText(result)).toBe(want);
  });

  test.each([
    ['whatsapp:4915550123@s.whatsapp.net', '4915550123@s.whatsapp.net'],
    ['linkedin:urn:li:person:42', 'urn:li:person:42'],
    ['bare', 'bare'],
  ])('sample handle %s', (handle, want) => {
    expect(sampleHandle(handle)).toBe(want);
  });

  test('"+n more…" only when there are more matches than samples', () => {
    expect(moreMatches({ matchedHandles: 5, samples: [{}, {}] })).toBe('+3 more…');
    expect(moreMatches({ matchedHandles: 2, samples: [{}, {}] })).toBe(null);
  });
});

describe('person card lines', () => {
  test.each([
    [
      { previews: [{ platform: 'slack', name: 'general', text: '  hi  ', at: 't1' }, { platform: null, name: 'dm', text: ' ', at: 't2' }, { platform: 'x', name: null, text: null, at: null }] },
      [
        { platform: 'slack', text: 'hi', faint: false, at: 't1' },
        { platform: null, text: 'dm', faint: true, at: 't2' },
        { platform: 'x', text: 'no messages loaded', faint: true, at: null },
      ],
    ],
    [
      { platforms: 'imessage,slack', previews: [], lastConversationName: 'Bo', lastMessageText: ' Dinner? ', lastActivityAt: 't3' },
      [{ platform: 'imessage', text: 'Dinner?', faint: false, at: 't3' }],
    ],
  ])('%#', (person, want) => {
    expect(cardLines(person)).toEqual(want);
  });
});

describe('thread layouts', () => {
  const at = (min) => new Date(Date.UTC(2026, 0, 1, 12, min)).toISOString();
  // Newest first, as the store answers.
  const messages = [
    ...Array.from({ length: 10 }, (_, i) => ({ platform: 'slack', conversationId: 'D1', text: `s${9 - i}`, timestamp: at(40 - i) })),
    { platform: 'whatsapp', conversationId: 'w1', text: 'w0', timestamp: at(25) },
  ].sort((x, y) => y.timestamp.localeCompare(x.timestamp));
  const thread = {
    platforms: ['slack', 'whatsapp'],
    conversations: [
      { platform: 'slack', conversationId: 'D1', name: 'Ana' },
      { platform: 'whatsapp', conversationId: 'w1', name: null },
      { platform: 'x', conversationId: 'x1', name: 'empty' },
    ],
    messages,
  };

  test('stacked: the newest eight of each conversation, oldest first', () => {
    const cards = stackedCards(thread);
    expect(cards.map((c) => c.title)).toEqual(['Ana', 'w1', 'empty']);
    expect(cards[0].messages.map((m) => m.text)).toEqual(['s2', 's3', 's4', 's5', 's6', 's7', 's8', 's9']);
    expect(cards[1].messages.map((m) => m.text)).toEqual(['w0']);
    expect(cards[2].messages).toEqual([]);
  });

  test('combined: every message in time order', () => {
    const texts = combinedMessages(thread).map((m) => m.text);
    expect(texts).toHaveLength(11);
    expect(texts.slice(0, 6)).toEqual(['w0', 's0', 's1', 's2', 's3', 's4']);
  });
});
