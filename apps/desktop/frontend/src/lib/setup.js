// Pure rules of the platform setup pages: the Slack workspace check, the account lists of
// the Gmail and Calendar pages, their notes, and the extension page's selection and texts.
import { isDnsLabel } from './slackLinks.js';

// A Slack workspace's label from what the user typed: a subdomain ("acme") or a Slack
// address ("https://acme.slack.com/archives/C1"). Lower-cased; null unless the result is
// one DNS label, so nothing else ever reaches the declared connection.
const SLACK_DOMAIN = '.slack.com';

export function workspaceLabel(text) {
  const lowered = String(text ?? '').trim().toLowerCase();
  const bare = lowered.replace(/^[a-z][a-z0-9+.-]*:\/\//, '');
  const host = bare.split(/[/?#]/, 1)[0];
  const candidate = host.endsWith(SLACK_DOMAIN) ? host.slice(0, -SLACK_DOMAIN.length) : bare;
  return isDnsLabel(candidate) ? candidate : null;
}

export const normalizeAddress = (text) => String(text ?? '').trim().toLowerCase();

const lowerSet = (list) => new Set((list ?? []).map(normalizeAddress));

// The Gmail accounts not yet connected as an inbox, in any letter case.
export function offeredInboxes(accounts, activeInboxes) {
  const active = lowerSet(activeInboxes);
  return (accounts ?? []).filter((a) => !active.has(normalizeAddress(a.address)));
}

// The Calendar page's two lists: accounts ready to add (with the Calendar scope, not yet
// connected) and accounts that still need the scope.
export function calendarAccounts(accounts, activeCalendars) {
  const active = lowerSet(activeCalendars);
  const list = accounts ?? [];
  return {
    ready: list.filter((a) => a.hasCalendar === true && !active.has(normalizeAddress(a.address))),
    needsScope: list.filter((a) => a.hasCalendar !== true),
  };
}

const NOUNS = { inbox: 'inboxes', calendar: 'calendars' };

export function connectedNote(n, noun) {
  const word = n === 1 ? noun : NOUNS[noun];
  return `${n} ${word} already connected · manage ${n === 1 ? 'it' : 'them'} in the connections list`;
}

export const conversationsText = (count) => `${count} conversation${count === 1 ? '' : 's'}`;

// The extension page's selection: the initial profile, else the only one, else none.
export function defaultProfileId(initialProfileId, profiles) {
  if (initialProfileId) return initialProfileId;
  return profiles?.length === 1 ? profiles[0].profileId : '';
}

export function canDeclare({ entry, profiles, selectedProfileId, workspace }) {
  if (!profiles?.length || !selectedProfileId) return false;
  return !entry.needsWorkspace || workspaceLabel(workspace) !== null;
}

// The declare action's argument; call only when canDeclare holds.
export function declareArgs({ entry, workspace, label, selectedProfileId }) {
  const args = { profileId: selectedProfileId };
  if (entry.needsWorkspace) args.workspaceHint = workspaceLabel(workspace);
  const trimmed = String(label ?? '').trim();
  if (trimmed) args.label = trimmed;
  return args;
}

// An active account bound to its profile lists only that profile, until the user asks for
// another account.
export function chooserProfiles({ added, kind, targetConnectionId, selectedProfileId, profiles, addAnother }) {
  const selected = profiles.find((p) => p.profileId === selectedProfileId);
  if (added && kind === 'active' && targetConnectionId && selected && !addAnother) return [selected];
  return profiles;
}

// Choosing a profile moves a not-yet-active target connection to it at once.
export const choosingMovesTarget = ({ added, kind, targetConnectionId }) =>
  Boolean(added && targetConnectionId && kind !== 'active');

export const profileRoute = (p) => `${p.label} · ${p.profileId}`;

export function stepOneTitle({ extensionConnected, selected }) {
  if (!extensionConnected) return 'Install the Velto extension';
  return selected ? `Browser selected · ${selected.label}` : 'Choose the browser profile';
}

export function stepTwoTitle(kind) {
  if (kind === 'active') return 'Account connected';
  return kind === 'needs_session' ? 'Reconnect your browser session' : 'Connect your account';
}

// Why the fetch buttons are disabled, or null when the selected profile can fetch.
export function fetchHint(selected) {
  if (!selected) return 'choose a browser profile above';
  return selected.online ? null : `${selected.label} is offline`;
}

export const addAnotherText = (entry) => `＋ Add another ${entry.needsWorkspace ? 'workspace' : `${entry.label} account`}`;
export const declareButtonText = (entry) => `Add ${entry.label}${entry.needsWorkspace ? ' workspace' : ''}`;
export const labelPlaceholder = (entry) => `e.g. Personal ${entry.label}, Work ${entry.label}`;
export const WORKSPACE_PLACEHOLDER = 'acme  or  https://acme.slack.com';

export function declareIntro(entry, addAnother) {
  if (!addAnother) {
    return `Velto reads ${entry.label} through your logged-in browser session — no passwords, no API keys. Add it, then connect the extension.`;
  }
  return entry.needsWorkspace
    ? 'Add a second Slack workspace — it becomes its own labeled connection and is fetched only through the browser you choose.'
    : `Choose the Chrome profile signed into your other ${entry.label} account. Give the account a useful label, then Connect + Fetch from that exact profile.`;
}

// Where the Gmail and Calendar pages send the user to install gog.
export const GOG_SITE = 'https://gogcli.sh';
