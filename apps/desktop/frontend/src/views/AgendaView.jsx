import ViewFrame from '../components/ViewFrame.jsx';

// The Agenda view: its content arrives with its own change; the shell mounts it only while shown.
export default function AgendaView() {
  return <ViewFrame view="calendar" title="Agenda" />;
}
