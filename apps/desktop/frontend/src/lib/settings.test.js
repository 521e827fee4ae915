import { describe, expect, test } from 'vitest';
import {
  INTERVAL_CHOICES,
  databasePath,
  defaultChannelsToggle,
  groupChannels,
  intervalLabel,
  mcpProgramPath,
  mcpSnippet,
  nextPref,
  parseInterval,
  textsDiffer,
} from './settings.js';

describe('the sync interval', () => {
  test.each([
    ['45', 45, null],
    ['180', 180, 'every 3h'],
    ['abc', 60, 'every 1h'],
    [null, 60, 'every 1h'],
    [undefined, 60, 'every 1h'],
    ['', 60, 'every 1h'],
    ['0x10', 0, null],
  ])('stored %j selects %j (filled: %j)', (stored, minutes, filled) => {
    const n = parseInterval(stored);
    expect(n).toBe(minutes);
    expect(INTERVAL_CHOICES.includes(n) ? intervalLabel(n) : null).toBe(filled);
  });

  test('labels the five choices', () => {
    expect(INTERVAL_CHOICES.map(intervalLabel)).toEqual(['every 30m', 'every 1h', 'every 3h', 'every 6h', 'every 12h']);
  });
});

describe('paths and the agent server snippet', () => {
  test('the paths come from the backend, with the default while unknown', () => {
    const paths = { dataDir: '/tmp/h/data/', veltoDir: '/tmp/h', mcpProgram: '/tmp/h/bin/velto-mcp' };
    expect(databasePath(paths)).toBe('/tmp/h/data/velto.db');
    expect(mcpProgramPath(paths)).toBe('/tmp/h/bin/velto-mcp');
    expect(databasePath(null)).toBe('~/.velto/data/velto.db');
    expect(mcpProgramPath({ veltoDir: '' })).toBeNull();
    // Not installed: no path, though the base folder is known.
    expect(mcpProgramPath({ veltoDir: '/tmp/h', mcpProgram: null })).toBeNull();
    expect(mcpProgramPath({ veltoDir: '/tmp/h' })).toBeNull();
  });

  test('seven lines, the entry on one line, the command quoted as JSON', () => {
    const lines = mcpSnippet().split('\n');
    expect(lines).toHaveLength(7);
    expect(lines[3]).toBe('      "velto": { "command": "velto-mcp" }');
    expect(JSON.parse(mcpSnippet('/a "b"/velto-mcp'))).toEqual({ mcp: { servers: { velto: { command: '/a "b"/velto-mcp' } } } });
  });
});

test('the texts differ from the shell only when one of them does', () => {
  const saved = { triageContext: 'p', draftTone: '', draftSignature: 'S' };
  expect(textsDiffer({ ...saved }, saved)).toBe(false);
  expect(textsDiffer({ ...saved, draftTone: 'x' }, saved)).toBe(true);
  expect(textsDiffer({ ...saved, triageContext: '' }, saved)).toBe(true);
});

describe('the Slack channel list', () => {
  const ch = (conversationId, name, pref) => ({ platform: 'slack', conversationId, name, pref });

  test('groups by preference, sorted by name else id', () => {
    const g = groupChannels([ch('C3', 'zeta'), ch('C2', 'alpha', 'muted'), ch('C9', '', 'important'), ch('C1', 'beta'), ch('C4', 'Ops', 'important')]);
    expect(g.important.map((c) => c.conversationId)).toEqual(['C9', 'C4']);
    expect(g.muted.map((c) => c.conversationId)).toEqual(['C2']);
    expect(g.rest.map((c) => c.name)).toEqual(['beta', 'zeta']);
  });

  test.each([
    [false, 1, 'Show 1 default channel'],
    [false, 3, 'Show 3 default channels'],
    [true, 2, 'Hide 2 default channels'],
  ])('toggle open=%j n=%j', (open, n, text) => expect(defaultChannelsToggle(open, n)).toBe(text));

  test.each([
    [undefined, 'important', 'important'],
    ['muted', 'important', 'important'],
    ['important', 'important', null],
    ['muted', 'muted', null],
  ])('a channel with %j clicked for %j gets %j', (pref, clicked, next) => expect(nextPref({ pref }, clicked)).toBe(next));
});
