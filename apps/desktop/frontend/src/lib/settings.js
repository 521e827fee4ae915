// The Settings view's and the Slack channel list's pure rules: the sync interval, the
// agent server's configuration snippet, the paths the page names, and the channel groups.

export const BUILT_IN_PERSONA =
  'Tech founder and engineering lead. Prioritize anything from teammates, clients, or about production issues. ' +
  'Recruiting outreach and casual chat is low priority. If a conversation has no messages or only a participant ' +
  "name, classify it as noise with summary 'No messages loaded' — do NOT invent or guess what the conversation is about.";

export const SETTING_KEYS = Object.freeze({
  syncInterval: 'sync_interval_minutes',
  autosend: 'agent_autosend_enabled',
});

export const INTERVAL_CHOICES = Object.freeze([30, 60, 180, 360, 720]);
export const DEFAULT_INTERVAL = 60;

export function intervalLabel(minutes) {
  if (minutes < 60) return `every ${minutes}m`;
  if (minutes === 60) return 'every 1h';
  return `every ${minutes / 60}h`;
}

// A stored value read as a base-10 integer; absent or unparsable leaves the default.
export function parseInterval(value) {
  if (typeof value !== 'string') return DEFAULT_INTERVAL;
  const n = Number.parseInt(value, 10);
  return Number.isNaN(n) ? DEFAULT_INTERVAL : n;
}

export const AUTOSEND_ON = '● Enabled — agent can send approved drafts';
export const AUTOSEND_OFF = '○ Disabled — you approve every send';

export const isOn = (value) => value === 'true';

export const DEFAULT_DB_PATH = '~/.velto/data/velto.db';
export const MCP_PROGRAM = 'velto-mcp';
export const MCP_TOOLS = Object.freeze(['list_conversations', 'get_messages', 'search']);

const joinPath = (dir, name) => `${dir.replace(/\/+$/, '')}/${name}`;
const usableDir = (dir) => typeof dir === 'string' && dir !== '';

// The store's file under the data folder that the backend reports.
export function databasePath(paths) {
  return usableDir(paths?.dataDir) ? joinPath(paths.dataDir, 'velto.db') : DEFAULT_DB_PATH;
}

// The agent server the desktop application installed at start, as the backend reports it;
// null while unknown or when none is installed (the snippet then names the bare program).
export function mcpProgramPath(paths) {
  return usableDir(paths?.mcpProgram) ? paths.mcpProgram : null;
}

// The client configuration to paste: seven lines, the entry "velto" on one line.
export function mcpSnippet(command = MCP_PROGRAM) {
  return [
    '{',
    '  "mcp": {',
    '    "servers": {',
    `      "velto": { "command": ${JSON.stringify(command)} }`,
    '    }',
    '  }',
    '}',
  ].join('\n');
}

// Whether a typed text differs from the shell's value under the same name.
export function textsDiffer(texts, saved) {
  return ['triageContext', 'draftTone', 'draftSignature'].some((k) => (texts[k] ?? '') !== (saved[k] ?? ''));
}

export const BUNDLE_IDLE = 'Export debug bundle →';

// The debug bundle button's label: idle, busy, or the answer's outcome.
export function bundleLabel(bundle) {
  if (!bundle) return BUNDLE_IDLE;
  if (bundle.busy) return 'Zipping…';
  if (bundle.error != null) return `Failed: ${bundle.error}`;
  return 'Saved to Desktop · revealed in Finder ✓';
}

// ---- Slack channels

const channelName = (c) => (typeof c.name === 'string' && c.name !== '' ? c.name : String(c.conversationId ?? ''));

export function channelTitle(c) {
  return `# ${channelName(c)}`;
}

// Sorted by name (else id) in locale order, split by preference.
export function groupChannels(channels) {
  const sorted = [...(channels ?? [])].sort((a, b) => channelName(a).localeCompare(channelName(b)));
  return {
    important: sorted.filter((c) => c.pref === 'important'),
    muted: sorted.filter((c) => c.pref === 'muted'),
    rest: sorted.filter((c) => c.pref !== 'important' && c.pref !== 'muted'),
  };
}

export function defaultChannelsToggle(open, n) {
  return `${open ? 'Hide' : 'Show'} ${n} default ${n === 1 ? 'channel' : 'channels'}`;
}

// The preference a click sets: the button's own, or none when the channel already has it.
export function nextPref(channel, pref) {
  return channel.pref === pref ? null : pref;
}
