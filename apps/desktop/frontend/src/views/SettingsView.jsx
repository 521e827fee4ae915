import ViewFrame from '../components/ViewFrame.jsx';

// The drafting persona, sync and agent settings (the shell hands it the three page settings
// and onSaved), then the Slack channel list (channels and onSetPref); both arrive with the
// Settings view's change.
export default function SettingsView() {
  return <ViewFrame view="settings" title="Settings" />;
}
