import ViewFrame from '../components/ViewFrame.jsx';

// The Activity view: its content arrives with its own change; the shell mounts it only while shown.
export default function ActivityView() {
  return <ViewFrame view="activity" title="Activity" />;
}
