import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { createFakeBridge } from '../testing/fakeBridge.js';
import {
  agendaWindow,
  answerColor,
  attendeeParts,
  createAgenda,
  dayHeading,
  groupByDay,
  meetLink,
  notesLink,
  showsAnswers,
  timeLabel,
} from './agenda.js';

// Local days are those of New York; the clock is fixed by each test.
process.env.TZ = 'America/New_York';
const at = (iso) => Date.parse(iso);

describe('the agenda window and its day groups', () => {
  test.each([
    ['2026-03-10T15:30:00-04:00', '2026-03-10T00:00:00-04:00'],
    ['2026-03-10T00:10:00-04:00', '2026-03-10T00:00:00-04:00'],
    // 01:30 UTC is still the evening before in New York
    ['2026-03-11T01:30:00Z', '2026-03-10T00:00:00-04:00'],
  ])('at %s the window starts at %s and lasts 30 × 24 h', (now, from) => {
    expect(agendaWindow(at(now))).toEqual({ fromMs: at(from), toMs: at(from) + 30 * 86_400_000 });
  });

  test('events of one local day group together, in the order received', () => {
    const events = [
      { id: 'a', startMs: at('2026-03-10T09:00:00-04:00') },
      { id: 'b', startMs: at('2026-03-10T23:30:00-04:00') },
      { id: 'c', startMs: at('2026-03-11T00:30:00-04:00') },
      { id: 'd', startMs: at('2026-03-10T10:00:00-04:00') },
    ];
    expect(groupByDay(events).map((g) => g.events.map((e) => e.id))).toEqual([['a', 'b'], ['c'], ['d']]);
    expect(dayHeading(events[0].startMs, 'en-US')).toBe('TUESDAY, MAR 10');
  });

  test.each([
    [{ allDay: true, startMs: at('2026-03-10T00:00:00-04:00') }, 'all day'],
    [{ allDay: false, startMs: at('2026-03-10T09:05:00-04:00') }, '9:05 AM'],
  ])('time column of %j', (event, label) => {
    expect(timeLabel(event, 'en-US')).toBe(label);
  });
});

describe('event cards', () => {
  const self = { email: 'me@x.com', isSelf: true };
  const others = ['Ann', 'Bo', null, 'Dee'].map((displayName, i) => ({ email: `p${i}@x.com`, displayName }));
  test.each([
    ['only the user', [self], undefined, null],
    ['only a location', [], 'Room 1', { names: [], more: 0, location: 'Room 1' }],
    ['three others', [self, ...others.slice(0, 3)], undefined, { names: ['Ann', 'Bo', 'p2'], more: 0, location: '' }],
    ['four others and a place', [self, ...others], 'Room 1', { names: ['Ann', 'Bo', 'p2'], more: 1, location: 'Room 1' }],
  ])('%s', (_, attendees, location, parts) => {
    expect(attendeeParts({ attendees, location })).toEqual(parts);
  });

  // The buttons show only where gog can answer: the user is an attendee and not the organizer.
  test.each([
    ['no attendees', [], false],
    ['no attendee list', undefined, false],
    ['the user is the organizer', [{ ...self, organizer: true }, others[0]], false],
    ['others only, no self', [{ ...others[0], organizer: true }, others[1]], false],
    ['the user invited by another', [{ ...self, organizer: false }, { ...others[0], organizer: true }], true],
    ['the user alone, not organizing', [self], true],
  ])('answers with %s: %s', (_, attendees, answers) => {
    expect(showsAnswers({ attendees })).toBe(answers);
  });

  test.each([
    [{ hangoutLink: 'https://meet/x', meetingLinks: [{ uri: 'https://zoom/y' }] }, 'https://meet/x'],
    [{ meetingLinks: [{ kind: 'video', uri: 'https://zoom/y' }] }, 'https://zoom/y'],
    [{ meetingLinks: [] }, null],
  ])('meeting link of %j', (event, url) => {
    expect(meetLink(event)).toBe(url);
  });

  test('notes and answer colours', () => {
    expect(notesLink({ attachments: [{ title: 'Agenda', fileUrl: 'https://docs/a' }] })).toEqual({ url: 'https://docs/a', title: 'Agenda' });
    expect(notesLink({ attachments: [] })).toBe(null);
    expect(['accepted', 'declined', 'tentative', 'needsAction'].map(answerColor)).toEqual(['#3ddc84', '#ff5d52', '#d8a657', '#5a616e']);
  });
});

describe('the agenda', () => {
  let agenda;
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    agenda?.stop();
    vi.useRealTimers();
  });

  test('asks its fixed window on start and on "events-updated"; an answer goes to calendar_rsvp', async () => {
    const onError = vi.fn();
    const bridge = createFakeBridge({ list_events: [], calendar_rsvp: () => Promise.reject('event not found') });
    agenda = createAgenda({ ...bridge, onError, now: at('2026-03-10T15:30:00-04:00') });
    agenda.start();
    vi.setSystemTime(at('2026-03-12T08:00:00-04:00'));
    bridge.emit('events-updated', null);
    const from = at('2026-03-10T00:00:00-04:00');
    const window = { fromMs: from, toMs: from + 30 * 86_400_000, limit: 200 };
    expect(bridge.callsOf('list_events').map((c) => c.args)).toEqual([window, window]);
    await agenda.answer({ id: 'ev1' }, 'tentative');
    expect(bridge.callsOf('calendar_rsvp').map((c) => c.args)).toEqual([{ eventId: 'ev1', status: 'tentative' }]);
    expect(onError.mock.calls).toEqual([['event not found']]);
  });
});
