// The Later view's rules and loads: the three tabs, the due badge, "✓ Done" and the list that
// reloads on "conversations-updated".

import { Command } from './commands.js';
import { createTabbedList } from './feedStore.js';

export const LATER_TABS = Object.freeze([
  { key: 'in_progress', label: 'In progress' },
  { key: 'archived', label: 'Archived' },
  { key: 'completed', label: 'Completed' },
]);
export const LATER_SYNC_HOLD_MS = 2500;

// "⏰ {short month} {day}" for an item with a due date (seconds since the epoch), else null.
export function dueBadge(item, locale) {
  const due = Number(item.dateDue);
  if (!Number.isFinite(due) || due <= 0) return null;
  const day = new Date(due * 1000).toLocaleDateString(locale, { month: 'short', day: 'numeric' });
  return `⏰ ${day}`;
}

export const showsDone = (tab) => tab !== 'completed';

export const laterKey = (item) => `${item.conversationId}\u0000${item.ts}`;

export function createLaterList(bridge) {
  const { store, load, ...list } = createTabbedList(bridge, {
    tab: 'in_progress',
    list: Command.listLater,
    args: (tab) => ({ tab }),
    sync: { command: Command.requestLaterFetch, args: {}, holdMs: LATER_SYNC_HOLD_MS },
  });
  return {
    ...list,
    // Removed at once; a refusal shows in the banner and the reload brings the card back.
    done(item) {
      const key = laterKey(item);
      store.set((s) => ({ items: s.items.filter((i) => laterKey(i) !== key) }));
      return store.act(Command.markLaterDone, { conversationId: item.conversationId, ts: item.ts }, (err) => {
        bridge.onError?.(err);
        load();
      });
    },
  };
}
