import AgendaEvent from '../components/feeds/AgendaEvent.jsx';
import { FeedNote } from '../components/feeds/parts.jsx';
import useFeed from '../components/feeds/useFeed.js';
import SectionHeader from '../components/SectionHeader.jsx';
import ViewFrame from '../components/ViewFrame.jsx';
import { createAgenda, dayHeading, groupByDay } from '../lib/agenda.js';
import { C } from '../lib/theme.js';

// The next 30 days of calendar events, by day; onError is the shell's banner.
export default function AgendaView({ bridge, onError }) {
  const [state, agenda] = useFeed((b) => createAgenda({ invoke: b.invoke, listen: b.listen, onError }), bridge);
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
        <SectionHeader label={dayHeading(group.startMs)} color={C.textMute} count={group.events.length} />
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
