// @vitest-environment jsdom
// A message without text, or with attachments beside its text, reads in a person's thread as
// its Inbox row reads, in both layouts; in a group's card other members' messages name their
// sender.
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, test } from 'vitest';
import Thread, { Bubble } from './Thread.jsx';

const NOW = Date.parse('2026-03-10T12:00:00Z');

// A message of the thread answer: every key the store sends.
const message = (over) => ({
  platform: 'imessage',
  conversationId: 'c1',
  conversationName: 'Ann',
  senderId: '+15550100',
  senderName: null,
  text: null,
  timestamp: '2026-03-10T11:00:00Z',
  type: 'text',
  attachments: [],
  fromMe: false,
  ...over,
});

const bubbleTexts = (element, testid = 'bubble-text') => {
  const host = document.createElement('div');
  host.innerHTML = renderToStaticMarkup(element);
  return [...host.querySelectorAll(`[data-testid="${testid}"]`)].map((e) => e.textContent);
};

describe('thread bubble', () => {
  test.each([
    ['a photo alone', { attachments: [{ type: 'image', name: 'IMG_1.heic', mime: 'image/heic' }] }, '📷 Photo'],
    ['a photo with blank text', { text: '  ', attachments: [{ type: 'image' }] }, '📷 Photo'],
    ['a video', { attachments: [{ type: 'video' }] }, '🎥 Video'],
    ['a file', { attachments: [{ type: 'file', name: 'a.pdf' }] }, '📎 a.pdf'],
    ['a captioned photo', { text: 'Look at this view from the hotel', attachments: [{ type: 'image', name: 'IMG_2.jpeg' }] }, '📷 Look at this view from the hotel'],
    ['two photos with text', { text: 'the two', attachments: [{ type: 'image' }, { type: 'image' }] }, '📷×2 the two'],
    ['a photo and a file with text', { text: 'both', attachments: [{ type: 'image' }, { type: 'file', name: 'a.pdf' }] }, '📷 📎 both'],
    ['nothing to show', {}, '—'],
    ['an answer without the list', { attachments: undefined, type: undefined }, '—'],
  ])('%s', (_, over, want) => {
    expect(bubbleTexts(<Bubble message={message(over)} now={NOW} />)).toEqual([want]);
  });

  test('both layouts describe the photo', () => {
    const thread = {
      platforms: ['imessage'],
      conversations: [{ platform: 'imessage', conversationId: 'c1', name: 'Ann' }],
      messages: [
        message({ text: 'hi', timestamp: '2026-03-10T11:05:00Z', fromMe: true }),
        message({ attachments: [{ type: 'image', name: 'IMG_1.heic' }] }),
      ],
    };
    for (const layout of ['stacked', 'combined']) {
      expect(bubbleTexts(<Thread thread={thread} layout={layout} now={NOW} onOpenConversation={() => {}} />)).toEqual([
        '📷 Photo',
        'hi',
      ]);
    }
  });

  test("a group's card names each other member's message, a one-to-one card names none", () => {
    const thread = {
      platforms: ['imessage', 'slack'],
      conversations: [
        { platform: 'imessage', conversationId: 'g1', name: 'Book club 📚', conversationType: 'group_dm' },
        { platform: 'slack', conversationId: 'G2', name: 'mpdm-ann--bo-1', conversationType: 'group_dm' },
        { platform: 'imessage', conversationId: 'c1', name: 'Ann', conversationType: null },
      ],
      messages: [
        message({ conversationId: 'g1', senderName: 'Carl Anders', text: 'from Carl', timestamp: '2026-03-10T11:03:00Z' }),
        message({ conversationId: 'g1', senderId: 'zed@example.com', text: 'from a handle', timestamp: '2026-03-10T11:02:00Z' }),
        message({ conversationId: 'g1', senderId: 'me', text: 'mine', fromMe: true, timestamp: '2026-03-10T11:01:00Z' }),
        message({ platform: 'slack', conversationId: 'G2', senderId: 'U2', senderName: 'Bo Lund', text: 'slack', timestamp: '2026-03-10T11:04:00Z' }),
        message({ text: 'one to one', senderName: 'Ann' }),
      ],
    };
    const stacked = <Thread thread={thread} layout="stacked" now={NOW} onOpenConversation={() => {}} />;
    expect(bubbleTexts(stacked)).toEqual(['mine', 'from a handle', 'from Carl', 'slack', 'one to one']);
    expect(bubbleTexts(stacked, 'bubble-sender')).toEqual(['zed@example.com', 'Carl Anders', 'Bo Lund']);
  });
});
