// Times the Inbox's derivation over a large snapshot: 1,000 conversations of 500 messages.
// Run by hand: node bench/inbox_derive.mjs   (not a test; prints the time per derivation)
import { deriveInbox } from '../src/lib/inbox.js';

const CONVERSATIONS = 1000;
const MESSAGES = 500;
const RUNS = 50;
const PLATFORMS = ['slack', 'whatsapp', 'imessage', 'linkedin', 'instagram'];
const now = Date.parse('2026-03-10T12:00:00Z');

function conversation(i) {
  const platform = PLATFORMS[i % PLATFORMS.length];
  const other = { id: `p${i}`, name: `Person ${i}` };
  const messages = [];
  for (let m = 0; m < MESSAGES; m++) {
    const mine = m % 3 === 0;
    messages.push({
      id: `${i}-${m}`,
      senderId: mine ? 'me' : other.id,
      senderName: mine ? 'Me' : other.name,
      isFromMe: i % 7 === 0 ? undefined : mine,
      text: `message ${m} @12345678${i % 10}`,
      timestamp: new Date(now - (MESSAGES - m) * 60_000 - i * 3_600_000).toISOString(),
    });
  }
  return {
    conversationId: `c${i}`,
    participants: [{ id: 'me', name: 'Me' }, other],
    messages,
    lastMessage: messages[messages.length - 1],
    lastActivityAt: messages[messages.length - 1].timestamp,
    unreadCount: i % 4,
    status: ['inbox', 'done', 'read', 'excluded'][i % 9] ?? 'inbox',
    kind: platform === 'slack' && i % 2 ? 'feed' : undefined,
    pref: i % 11 === 0 ? 'important' : undefined,
    platform,
  };
}

const snapshot = { platforms: {} };
for (let i = 0; i < CONVERSATIONS; i++) {
  const c = conversation(i);
  (snapshot.platforms[c.platform] ??= { accounts: [], conversations: [] }).conversations.push(c);
}

const report = (what, ms) => console.log(`${what}: ${ms.toFixed(2)} ms per derivation over ${CONVERSATIONS} × ${MESSAGES}`);

// A new snapshot (an event or a reload, parsed from its text): everything is derived.
const FRESH = 5;
const text = JSON.stringify(snapshot);
const copies = Array.from({ length: FRESH }, () => JSON.parse(text));
deriveInbox(snapshot, { now }); // warms the code up and fills the cache of the kept snapshot
let start = performance.now();
for (const copy of copies) deriveInbox(copy, { now });
report('new snapshot', (performance.now() - start) / FRESH);

// The same snapshot with another filter, switch or minute.
for (const needsReplyOn of [false, true]) {
  start = performance.now();
  for (let r = 0; r < RUNS; r++) deriveInbox(snapshot, { now: now + r * 60_000, needsReplyOn, filter: r % 2 ? ['slack'] : [] });
  report(`filter or switch change (switch ${needsReplyOn ? 'on' : 'off'})`, (performance.now() - start) / RUNS);
}
