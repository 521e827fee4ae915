import AgendaEvent from '../components/feeds/AgendaEvent.jsx';
import { FeedNote } from '../components/feeds/parts.jsx';
import useStore from '../components/useStore.js';
import ViewFrame from '../components/ViewFrame.jsx';
import { createAgenda, dayHeading, groupByDay } from '../lib/agenda.js';
import { C, mono } from '../lib/theme.js';

// The next 30 days of calendar events, by day; onError is the shell's banner.
export default function AgendaView({ bridge, onError }) {
  const [state, agenda] = useStore(() => createAgenda({ invoke: bridge.invoke, listen: bridge.listen, onError }), [bridge]);
  const open = (url) => Promise.resolve(bridge.openUrl(url)).catch(onError);
  let body;
  if (state.loading) body = <FeedNote>Loading agenda…</FeedNote>;
  else if (state.events.length === 0)
    body = (
      <FeedNote>
        No upcoming events. Connect a Google Calendar in <b>Connections → Calendar</b> to fill your agenda.
      </FeedNote>
    );
  else
    body = groupByDay(state.events).map((group) => (
      <div key={`${group.day}-${group.events[0].id}`} data-testid="agenda-day">
        <h3 style={{ margin: '22px 0 10px', ...mono, fontSize: 11, fontWeight: 400, letterSpacing: 1, color: C.textMute }}>
          {dayHeading(group.startMs)}
        </h3>
        {group.events.map((event) => (
          <AgendaEvent key={`${event.accountId}-${event.id}`} event={event} onOpen={open} onAnswer={agenda.answer} />
        ))}
      </div>
    ));
  return (
    <ViewFrame view="calendar" title="Agenda">
      {body}
    </ViewFrame>
  );
}
