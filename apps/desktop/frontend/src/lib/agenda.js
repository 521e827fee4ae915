// The Agenda view's rules and loads: the 30-day window from local midnight, the day groups,
// the lines of an event card and the answers, and the list that reloads on "events-updated".

import { Command } from './commands.js';
import { createFeedStore } from './feedStore.js';

export const AGENDA_DAYS = 30;
export const DAY_MS = 86_400_000;
export const AGENDA_LIMIT = 200;

export const ANSWERS = Object.freeze([
  { status: 'accepted', label: 'Yes', color: '#3ddc84', tooltip: 'RSVP Yes' },
  { status: 'tentative', label: 'Maybe', color: '#d8a657', tooltip: 'RSVP Maybe' },
  { status: 'declined', label: 'No', color: '#ff5d52', tooltip: 'RSVP No' },
]);
const ANSWER_GREY = '#5a616e';

export function agendaWindow(now = Date.now()) {
  const midnight = new Date(now);
  midnight.setHours(0, 0, 0, 0);
  const fromMs = midnight.getTime();
  return { fromMs, toMs: fromMs + AGENDA_DAYS * DAY_MS };
}

const localDay = (ms) => {
  const d = new Date(ms);
  return `${d.getFullYear()}-${d.getMonth()}-${d.getDate()}`;
};

// Consecutive events of one local day form a group, in the order received.
export function groupByDay(events) {
  const groups = [];
  for (const event of events) {
    const day = localDay(event.startMs);
    const last = groups.at(-1);
    if (last && last.day === day) last.events.push(event);
    else groups.push({ day, startMs: event.startMs, events: [event] });
  }
  return groups;
}

export function dayHeading(ms, locale) {
  return new Date(ms).toLocaleDateString(locale, { weekday: 'long', month: 'short', day: 'numeric' }).toUpperCase();
}

export function timeLabel(event, locale) {
  if (event.allDay) return 'all day';
  return new Date(event.startMs).toLocaleTimeString(locale, { hour: 'numeric', minute: '2-digit' });
}

export const answerColor = (status) => ANSWERS.find((a) => a.status === status)?.color ?? ANSWER_GREY;

export const otherAttendees = (event) => (Array.isArray(event.attendees) ? event.attendees.filter((a) => a && !a.isSelf) : []);

// gog answers only for an attendee marked self who is not the organizer; any other event
// would fail with its usage error, so it gets no buttons.
export const showsAnswers = (event) =>
  Array.isArray(event.attendees) && event.attendees.some((a) => a && a.isSelf && !a.organizer);

const attendeeName = (a) => (a.displayName ? a.displayName : String(a.email ?? '').split('@')[0]);

// The attendee line's pieces: up to three other attendees' names, how many more there are (drawn
// " +{n}"), and the location ('' when none; drawn after " · "); null when there is neither.
export function attendeeParts(event) {
  const others = otherAttendees(event);
  const location = typeof event.location === 'string' ? event.location : '';
  if (others.length === 0 && location === '') return null;
  return { names: others.slice(0, 3).map(attendeeName), more: Math.max(0, others.length - 3), location };
}

export function meetLink(event) {
  if (event.hangoutLink) return event.hangoutLink;
  const first = Array.isArray(event.meetingLinks) ? event.meetingLinks.find((m) => m && m.uri) : undefined;
  return first ? first.uri : null;
}

export function notesLink(event) {
  const first = Array.isArray(event.attachments) ? event.attachments[0] : undefined;
  return first && first.fileUrl ? { url: first.fileUrl, title: first.title ?? '' } : null;
}

export function createAgenda({ invoke, listen, onError, now = Date.now() }) {
  // Fixed per mount: a view left open past midnight keeps its start.
  const span = agendaWindow(now);
  const store = createFeedStore({ window: span, events: [], loading: true }, { invoke, listen });
  const load = () =>
    store.load(
      'list',
      Command.listEvents,
      { ...span, limit: AGENDA_LIMIT },
      (events) => store.set({ events: Array.isArray(events) ? events : [] }),
      () => store.set({ loading: false }),
    );
  return {
    getState: store.getState,
    subscribe: store.subscribe,
    start: () => store.start({ 'events-updated': load }, load),
    stop: store.stop,
    // The command stores the answer and emits "events-updated", which reloads the list.
    answer: (event, status) => store.act(Command.calendarRsvp, { eventId: event.id, status }, onError),
  };
}
