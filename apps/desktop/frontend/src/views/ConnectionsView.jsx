import ViewFrame from '../components/ViewFrame.jsx';

// Every source of conversations and their setup pages. The shell hands it
// openPlatformRequest, the sync and reset actions, the connect flags and actions and the
// WhatsApp link state; the overview and the setup pages arrive with their own change.
export default function ConnectionsView() {
  return <ViewFrame view="connections" title="Connections" />;
}
