import ViewFrame from '../components/ViewFrame.jsx';

// The Later view: its content arrives with its own change; the shell mounts it only while shown.
export default function LaterView() {
  return <ViewFrame view="later" title="Later" />;
}
