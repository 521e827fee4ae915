import { candidateConversations } from '../lib/conversations.js';

// The Inbox, drawn from the shell's snapshot: the approval queue, the conversation list and
// onboarding arrive with the Inbox's own change. The shell hands it its state and actions.
export default function InboxView({ snapshot }) {
  const count = snapshot ? candidateConversations(snapshot).length : 0;
  return <section data-view="inbox" data-conversations={count} style={{ padding: '22px 0 40px' }} />;
}
