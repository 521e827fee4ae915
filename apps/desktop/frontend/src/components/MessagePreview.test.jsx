// @vitest-environment jsdom
// The Inbox row's preview: a message with attachments beside its text shows their mark before
// the caption, in the row's last message and its conversation's messages alike; in a group,
// another member's message starts with its sender, one-to-one conversations name nobody.
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, test } from 'vitest';
import { isOwnMessage } from '../lib/inbox.js';
import MessagePreview from './MessagePreview.jsx';

const SELF = new Set(['Me']);
const ann = { id: '+15550100', name: 'Ann Lee' };
const bo = { id: 'bo@example.com', name: 'bo@example.com' };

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

describe('who wrote a group message', () => {
  const msg = (over) => ({ id: over.text, isFromMe: false, timestamp: '2026-03-10T11:00:00Z', ...over });
  test.each([
    [
      'an iMessage group: the stored sender name, else the participant, else the handle',
      {
        platform: 'imessage',
        conversationType: 'group_dm',
        participants: [ann, bo],
        messages: [
          msg({ senderId: ann.id, senderName: 'Ann Lee', text: 'named' }),
          msg({ senderId: bo.id, text: 'by participant' }),
          msg({ senderId: '+15559999', text: 'by handle' }),
        ],
      },
      [['named', 'Ann: '], ['by participant', 'bo@example.com: '], ['by handle', '+15559999: ']],
    ],
    [
      'a Slack group message that lists only itself',
      {
        platform: 'slack',
        conversationType: 'group_dm',
        participants: [{ id: 'G1', name: 'mpdm-ann--bo-1' }],
        messages: [msg({ senderId: 'U2', senderName: 'Bo Lund', text: 'slack' }), msg({ senderId: 'me', isFromMe: true, text: 'mine' })],
      },
      [['slack', 'Bo: '], ['mine', null]],
    ],
    [
      'a one-to-one chat names nobody',
      { platform: 'imessage', participants: [ann], messages: [msg({ senderId: ann.id, senderName: 'Ann Lee', text: 'dm' })] },
      [['dm', null]],
    ],
  ])('%s', (_, conversation, want) => {
    expect(lines(conversation)).toEqual(want);
  });
});
