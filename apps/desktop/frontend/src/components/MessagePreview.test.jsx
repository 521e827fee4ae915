// @vitest-environment jsdom
// The Inbox row's preview: a message with attachments beside its text shows their mark before
// the caption, in the row's last message and its conversation's messages alike.
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, test } from 'vitest';
import { isOwnMessage } from '../lib/inbox.js';
import MessagePreview from './MessagePreview.jsx';

const SELF = new Set(['Me']);
const ann = { id: '+15550100', name: 'Ann Lee' };

// [the text of each line, its sender or null] as the page draws them.
function lines(conversation) {
  const host = document.createElement('div');
  host.innerHTML = renderToStaticMarkup(
    <MessagePreview conversation={conversation} isOwn={(m) => isOwnMessage(m, conversation, SELF)} names={new Map()} />,
  );
  return [...host.querySelectorAll('[data-testid="preview-line"]')].map((line) => [
    line.querySelector('[data-testid="preview-text"]').textContent,
    line.querySelector('b')?.textContent ?? null,
  ]);
}

const photo = (name) => ({ type: 'image', name, mime: 'image/jpeg' });
const PHOTOS = [
  ['a captioned photo', { text: 'Look at this view from the hotel', attachments: [photo('IMG_1.jpeg')] }, '📷 Look at this view from the hotel'],
  ['two photos with text', { text: 'Both sides of the bay', attachments: [photo('a.png'), photo('b.png')] }, '📷×2 Both sides of the bay'],
  ['a photo alone', { text: '', attachments: [photo('IMG_2.jpeg')] }, '📷 Photo'],
  ['a captioned photo, edited', { text: 'fixed', editedAt: '2026-03-10T11:00:00Z', attachments: [photo('c.jpeg')] }, '📷 fixed (edited)'],
];

describe('a photo in the preview', () => {
  test.each(PHOTOS)('%s, as the last message and among the messages', (_, over, want) => {
    const m = { id: 'm1', senderId: ann.id, isFromMe: false, timestamp: '2026-03-10T11:00:00Z', ...over };
    const dm = { platform: 'imessage', conversationId: '1', participants: [ann] };
    expect(lines({ ...dm, lastMessage: m })).toEqual([[want, null]]);
    expect(lines({ ...dm, messages: [{ id: 'm0', senderId: ann.id, isFromMe: false, text: 'hi' }, m] })).toEqual([
      ['hi', null],
      [want, null],
    ]);
  });
});
