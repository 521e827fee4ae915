import ViewFrame from '../components/ViewFrame.jsx';

// The Stream view: its content arrives with its own change; the shell mounts it only while shown.
export default function StreamView() {
  return <ViewFrame view="notifications" title="Stream" />;
}
