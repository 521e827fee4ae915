// The Activity view's rules and loads: the four tabs, the row titles, the lines under them,
// and the list that reloads on "conversations-updated".

import { Command } from './commands.js';
import { createTabbedList } from './feedStore.js';

export const ACTIVITY_TABS = Object.freeze([
  { key: 'all', label: 'All' },
  { key: 'dms', label: 'DMs' },
  { key: 'mentions', label: 'Mentions' },
  { key: 'threads', label: 'Threads' },
]);
export const ACTIVITY_LIMIT = 100;
export const ACTIVITY_SYNC_HOLD_MS = 3000;
export const ACTIVITY_EMPTY = 'No Slack Activity captured yet. Open Slack in a connected browser, then ↻ Sync.';

const present = (s) => typeof s === 'string' && s !== '';

export function activityPlace(row) {
  const place = present(row.channelName) ? row.channelName : String(row.conversationId ?? '');
  const channel = String(row.conversationId ?? '').startsWith('C');
  return channel && !place.startsWith('#') ? `#${place}` : place;
}

// What stands before the place.
const TITLES = {
  thread_v2: 'Thread in ',
  dm: 'DM · ',
  bot_dm_bundle: 'App message in ',
  at_user: 'Mention in ',
  at_user_group: 'Group mention in ',
  at_channel: '@channel in ',
  at_everyone: '@everyone in ',
};

// The title in three parts, the name (a person or a place) apart from the words around it,
// so that it can take its own direction.
export function activityTitle(row) {
  if (row.type === 'message_reaction') {
    const who = present(row.actorName) ? row.actorName : 'Someone';
    return { before: '', name: who, after: present(row.reactionName) ? ` reacted :${row.reactionName}:` : ' reacted' };
  }
  const before = TITLES[row.type] ?? `${String(row.type ?? '').replaceAll('_', ' ')} in `;
  return { before, name: activityPlace(row), after: '' };
}

// "· {actor}" beside the title, where the title does not already name the conversation's person.
export function activityActor(row) {
  return present(row.actorName) && row.type !== 'dm' && row.type !== 'message_reaction' ? row.actorName : null;
}

export function activityHint(row) {
  const count = Number(row.unreadCount) > 1 ? ` · ${row.unreadCount} unread` : '';
  return `${row.workspaceHint ?? ''}${count}`;
}

// onError: the shell's banner, for the user's own actions.
export function createActivityFeed(bridge) {
  const { store, load, ...feed } = createTabbedList(bridge, {
    tab: 'all',
    list: Command.listActivity,
    args: (view) => ({ view, limit: ACTIVITY_LIMIT }),
    sync: { command: Command.requestActivityFetch, args: undefined, holdMs: ACTIVITY_SYNC_HOLD_MS },
  });
  return feed;
}
