// The Inbox, drawn from the shell's snapshot: the approval queue, the conversation list and
// onboarding arrive with the Inbox's own change. The shell hands it its state and actions.
export default function InboxView() {
  return <section data-view="inbox" style={{ padding: '22px 0 40px' }} />;
}
