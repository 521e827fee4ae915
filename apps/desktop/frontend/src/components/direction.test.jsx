// @vitest-environment jsdom
// A name or a text of a user sits in an element of its own that takes its direction from
// that text, so an Arabic or Hebrew one keeps its punctuation and its place in a line.
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, test } from 'vitest';
import ApprovalQueue from './ApprovalQueue.jsx';
import ConnectionRow from './connections/ConnectionRow.jsx';
import ConversationRow from './ConversationRow.jsx';
import ActivityRow from './feeds/ActivityRow.jsx';
import AgendaEvent from './feeds/AgendaEvent.jsx';
import LaterCard from './feeds/LaterCard.jsx';
import StreamRow from './feeds/StreamRow.jsx';
import UnifyPersonDialog from './UnifyPersonDialog.jsx';
import MergeSuggestions from './people/MergeSuggestions.jsx';
import PersonCard from './people/PersonCard.jsx';
import PersonHeader from './people/PersonHeader.jsx';
import { Bubble } from './people/Thread.jsx';

const NAME = 'ليلى حداد';
const OTHER = 'דנה';
const TEXT = 'مرحبا، هل وصلت؟';
const NOW = Date.parse('2026-03-10T12:00:00Z');
const none = () => {};

const row = {
  platform: 'whatsapp',
  conversationId: 'g1',
  participants: [{ id: 'a', name: NAME }, { id: 'b', name: OTHER }],
  messages: [{ id: 'm1', senderId: 'b', senderName: OTHER, text: TEXT }],
};
const action = (over) => ({
  id: 'x1', created_by: 'ai', type: 'reply', source_platform: 'whatsapp', target_name: NAME, target_ref: '+201234567', ...over,
});

// [view, element, the user's strings it shows]
const CASES = [
  ['inbox row and its preview', <ConversationRow conversation={row} title={NAME} ago="5m" isOwn={() => false} names={new Map()} onPerson={none} onAction={none} />, [NAME, OTHER, TEXT]],
  ['person card', <PersonCard person={{ id: 'p', displayName: NAME, previews: [{ platform: 'whatsapp', text: TEXT }] }} now={NOW} onOpen={none} />, [NAME, TEXT]],
  ['connection row', <ConnectionRow connection={{ id: 'c1', platform: 'gmail', method: 'local', label: NAME, status: 'active' }} instances={[]} onOpen={none} />, [NAME]],
  [
    'unify dialog heading',
    <UnifyPersonDialog dialog={{ target: { participantName: NAME, participantUsername: 'ليلى_ح', platform: 'whatsapp' }, suggestions: [], results: [], searches: 0, query: '' }} />,
    [NAME, '@ليلى_ح'],
  ],
  ['person header', <PersonHeader person={{ displayName: NAME }} platforms={['whatsapp']} />, [NAME]],
  ['thread bubble', <Bubble message={{ text: TEXT, fromMe: false }} now={NOW} />, [TEXT]],
  ['merge suggestion', <MergeSuggestions suggestions={[{ id: 's', a: { displayName: NAME, platforms: 'slack' }, b: { displayName: OTHER, platforms: 'whatsapp' } }]} />, [NAME, OTHER]],
  ['failed approval card', <ApprovalQueue actions={[]} failed={[action({ status: 'failed', payload: TEXT, error: 'gone' })]} drafts={{}} />, [NAME, TEXT]],
  ['Later card', <LaterCard item={{ channelName: NAME, senderName: OTHER, text: TEXT, conversationId: 'C1', ts: '1.2' }} />, [NAME, OTHER, TEXT]],
  ['activity row', <ActivityRow row={{ type: 'at_user', channelName: NAME, actorName: OTHER, text: TEXT, conversationId: 'G1' }} now={NOW} />, [NAME, OTHER, TEXT]],
  ['stream row', <StreamRow notification={{ appName: 'Mail', title: NAME, body: TEXT }} now={NOW} />, [NAME, TEXT]],
];

const render = (element) => {
  const host = document.createElement('div');
  host.innerHTML = renderToStaticMarkup(element);
  return host;
};

// The element that sets the direction of the text node holding `text`.
function isolateOf(host, text) {
  const walker = document.createTreeWalker(host, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (node.nodeValue.includes(text)) return node.parentElement.closest('[dir]');
  }
  throw new Error(`"${text}" is not shown`);
}

describe('names and texts of users take their own direction', () => {
  test.each(CASES)('%s', (_, element, strings) => {
    const host = render(element);
    for (const text of strings) {
      const isolate = isolateOf(host, text);
      expect(isolate?.getAttribute('dir'), text).toBe('auto');
      // Only the text itself: a separator beside it stays in the line's direction.
      expect(isolate.textContent.trim(), text).toBe(text);
    }
  });

  test('a draft is edited in the direction of its text', () => {
    const host = render(<ApprovalQueue actions={[action({ status: 'proposed', payload: TEXT })]} drafts={{}} />);
    const editor = host.querySelector('textarea');
    expect(editor.value).toBe(TEXT);
    expect(editor.getAttribute('dir')).toBe('auto');
    expect(isolateOf(host, NAME).getAttribute('dir')).toBe('auto');
  });

  test('the merge line reads as before', () => {
    const host = render(<MergeSuggestions suggestions={[{ id: 's', a: { displayName: 'Ana', platforms: 'slack,whatsapp' }, b: { displayName: null, platforms: 'linkedin' } }]} />);
    expect(host.querySelector('[data-testid=suggestion-line]').textContent).toBe('Ana ·slack/whatsapp ⇉ Unknown ·linkedin');
  });

  // The line's pieces in order: an isolated user text as ['bdi', text], the rest as plain text.
  function pieces(line) {
    const out = [];
    for (const node of line.childNodes) {
      if (node.nodeType === Node.COMMENT_NODE) continue;
      if (node.nodeType === Node.ELEMENT_NODE) {
        expect(node.tagName, node.outerHTML).toBe('BDI');
        out.push(['bdi', node.textContent]);
      } else if (typeof out.at(-1) === 'string') out[out.length - 1] += node.nodeValue;
      else out.push(node.nodeValue);
    }
    return out;
  }
  const person = (displayName) => ({ email: `${displayName}@x.com`, displayName });
  const ROOM = 'غرفة الاجتماعات';
  test.each([
    [
      'an Arabic name last among three, and one more',
      ['dmitri', 'Emma Thompson', NAME, 'Sam'],
      undefined,
      [['bdi', 'dmitri'], ', ', ['bdi', 'Emma Thompson'], ', ', ['bdi', NAME], ' +1'],
    ],
    ['an Arabic name first, then a place', [NAME, 'Bo'], 'Room 1', [['bdi', NAME], ', ', ['bdi', 'Bo'], ' · ', ['bdi', 'Room 1']]],
    ['a Hebrew name, one more and an Arabic place', [OTHER, 'a', 'b', 'c'], ROOM, [['bdi', OTHER], ', ', ['bdi', 'a'], ', ', ['bdi', 'b'], ' +1 · ', ['bdi', ROOM]]],
    ['only an Arabic place', [], ROOM, [['bdi', ROOM]]],
  ])('the Agenda isolates each attendee and the place: %s', (_, names, location, expected) => {
    const event = { id: 'e', summary: 'Sync', start: { dateTime: '2026-03-10T12:00:00Z' }, attendees: [{ email: 'me@x.com', isSelf: true }, ...names.map(person)], location };
    const host = render(<AgendaEvent event={event} onOpen={none} onAnswer={none} />);
    expect(pieces(host.querySelector('[data-testid=event-people]'))).toEqual(expected);
  });
});
