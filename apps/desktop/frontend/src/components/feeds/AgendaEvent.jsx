import { Fragment } from 'react';
import { ANSWERS, answerColor, attendeeParts, meetLink, notesLink, showsAnswers, timeLabel } from '../../lib/agenda.js';
import { C, mono } from '../../lib/theme.js';
import { Dot, TextLink, card } from './parts.jsx';

function AnswerButton({ answer, current, onClick }) {
  const on = current === answer.status;
  return (
    <button
      type="button"
      title={answer.tooltip}
      aria-pressed={on}
      onClick={onClick}
      style={{
        border: `1px solid ${answer.color}`,
        background: on ? answer.color : 'transparent',
        color: on ? C.bg : answer.color,
        fontWeight: on ? 600 : 400,
        borderRadius: 6,
        padding: '3px 9px',
        ...mono,
        fontSize: 11,
        cursor: 'pointer',
      }}
    >
      {answer.label}
    </button>
  );
}

// Each name and the location are isolated, so a right-to-left one leaves the commas, the
// count and the separator where the line puts them.
function AttendeeLine({ parts }) {
  return (
    <div data-testid="event-people" style={{ marginTop: 3, fontSize: 12, color: C.textFaint, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
      {parts.names.map((name, i) => (
        <Fragment key={i}>
          {i > 0 ? ', ' : null}
          <bdi>{name}</bdi>
        </Fragment>
      ))}
      {parts.more > 0 ? ` +${parts.more}` : null}
      {parts.location ? (
        <>
          {parts.names.length > 0 ? ' · ' : null}
          <bdi>{parts.location}</bdi>
        </>
      ) : null}
    </div>
  );
}

// One event of the agenda: time, the user's answer, title, links, people and answers.
export default function AgendaEvent({ event, onOpen, onAnswer }) {
  const meet = meetLink(event);
  const notes = notesLink(event);
  const people = attendeeParts(event);
  return (
    <div
      data-testid="agenda-event"
      style={card({ display: 'flex', alignItems: 'center', gap: 12, opacity: event.responseStatus === 'declined' ? 0.55 : 1 })}
    >
      <span style={{ width: 64, flexShrink: 0, ...mono, fontSize: 11.5, color: C.textMute }}>{timeLabel(event)}</span>
      <Dot color={answerColor(event.responseStatus)} />
      <div style={{ flex: 1, minWidth: 0 }}>
        <div style={{ display: 'flex', alignItems: 'center', gap: 10, minWidth: 0 }}>
          <span data-testid="event-title" dir="auto" style={{ fontSize: 13, color: C.text, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
            {event.summary || '(no title)'}
          </span>
          {meet ? <TextLink onClick={() => onOpen(meet)}>📹 Meet</TextLink> : null}
          {notes ? <TextLink title={notes.title} onClick={() => onOpen(notes.url)}>📝 Notes</TextLink> : null}
        </div>
        {people ? <AttendeeLine parts={people} /> : null}
      </div>
      {showsAnswers(event) ? (
        <div style={{ display: 'flex', gap: 5, flexShrink: 0 }}>
          {ANSWERS.map((a) => (
            <AnswerButton key={a.status} answer={a} current={event.responseStatus} onClick={() => onAnswer(event, a.status)} />
          ))}
        </div>
      ) : null}
    </div>
  );
}
