// Platform lookups shared by every view: colours, badge codes, display names and the
// catalogue of platforms the product offers to connect.

const COLORS = {
  slack: '#b08fd0',
  imessage: '#6fd08a',
  zimo: '#e0653f',
  linkedin: '#7ab0e0',
  instagram: '#d62976',
  tinder: '#fe4f6f',
  whatsapp: '#6fd08a',
  x: '#9aa1b0',
  email: '#ea6f57',
  calendar: '#4a90d9',
};
const DEFAULT_COLOR = '#9aa1b0';

const BADGES = {
  slack: 'SL',
  linkedin: 'LI',
  instagram: 'IG',
  tinder: 'TN',
  imessage: 'iM',
  whatsapp: 'WA',
  x: 'X',
  facebook: 'FB',
  messenger: 'MS',
  tiktok: 'TK',
  youtube: 'YT',
  zimo: 'ZM',
  telegram: 'TG',
  signal: 'SG',
  discord: 'DC',
  email: 'GM',
  calendar: 'Cal',
};
const UNKNOWN_BADGE = '··';

const NAMES = {
  slack: 'Slack',
  imessage: 'iMessage',
  zimo: 'Zimo',
  linkedin: 'LinkedIn',
  instagram: 'Instagram',
  tinder: 'Tinder',
  whatsapp: 'WhatsApp',
  x: 'X',
  messenger: 'Messenger',
  telegram: 'Telegram',
  signal: 'Signal',
};

const has = (table, key) => typeof key === 'string' && Object.prototype.hasOwnProperty.call(table, key);

export function platformColor(platform) {
  return has(COLORS, platform) ? COLORS[platform] : DEFAULT_COLOR;
}

export function platformBadge(platform) {
  return has(BADGES, platform) ? BADGES[platform] : UNKNOWN_BADGE;
}

export function platformName(platform) {
  if (has(NAMES, platform)) return NAMES[platform];
  const id = typeof platform === 'string' ? platform : String(platform ?? '');
  return id ? id.charAt(0).toUpperCase() + id.slice(1) : '';
}

export const METHOD_BADGES = Object.freeze({
  local: Object.freeze({ badge: 'local', hint: 'on this Mac' }),
  extension: Object.freeze({ badge: 'extension', hint: 'browser session' }),
  api: Object.freeze({ badge: 'API', hint: 'official API or a relay service' }),
});

export function methodBadge(method) {
  return has(METHOD_BADGES, method) ? METHOD_BADGES[method] : null;
}

function entry(id, label, method, send, blurb, extra = {}) {
  return Object.freeze({ id, label, method, send, needsWorkspace: false, availableText: null, blurb, ...extra });
}

export const PLATFORM_CATALOGUE = Object.freeze([
  entry('instagram', 'Instagram', 'extension', false, 'Your Instagram DMs, read through the Velto extension.'),
  entry('linkedin', 'LinkedIn', 'extension', true, 'LinkedIn messages, read through the Velto extension.'),
  entry('slack', 'Slack', 'extension', true, "One Slack workspace's DMs and channels, read through the extension.", {
    needsWorkspace: true,
  }),
  entry('whatsapp', 'WhatsApp', 'local', true, 'Links this Mac as a WhatsApp companion device — nothing leaves the machine.'),
  entry(
    'x',
    'X',
    'api',
    false,
    'X moved personal DMs to end-to-end-encrypted “X Chat” — unreadable via a browser session. ' +
      'Velto connects X through the official X API or a relay service instead.',
    { availableText: 'via the X API' },
  ),
  entry(
    'messenger',
    'Messenger',
    'api',
    false,
    'Facebook Messenger now defaults to end-to-end encryption, and Velto has not verified a plaintext browser-session path. ' +
      'Parked until a session-piggyback read or the official Graph API is confirmed to reach message text.',
    { availableText: 'coming soon' },
  ),
  entry(
    'telegram',
    'Telegram',
    'api',
    false,
    "Telegram has an official client API (MTProto), and personal chats aren't E2E by default. " +
      'Parked until the API/companion connection is wired.',
    { availableText: 'coming soon' },
  ),
  entry(
    'signal',
    'Signal',
    'api',
    false,
    'Signal is always end-to-end encrypted; the only local read is linking as a companion device (signal-cli), ' +
      'like the WhatsApp sidecar. Parked until that path is built.',
    { availableText: 'coming soon' },
  ),
  entry('tinder', 'Tinder', 'extension', false, 'Tinder matches and messages, read through the Velto extension.'),
  entry('imessage', 'iMessage', 'local', true, 'Reads Messages directly from this Mac. Asks for Full Disk Access.'),
  entry(
    'email',
    'Gmail',
    'local',
    true,
    'Reads your inbox via the local gog CLI — official Gmail API, nothing leaves the machine.',
  ),
  entry(
    'calendar',
    'Calendar',
    'local',
    false,
    'Reads your Google Calendar via the local gog CLI — events, attendees, and meeting links, on this Mac.',
  ),
  entry('zimo', 'Zimo', 'extension', false, 'Zimo conversations, read through the Velto extension.'),
]);

export function catalogueEntry(id) {
  return PLATFORM_CATALOGUE.find((p) => p.id === id) ?? null;
}
