import { describe, expect, test } from 'vitest';
import {
  addSourceFilter,
  alsoIn,
  connectionTitle,
  groupConnections,
  isDnsLabel,
  platformState,
  profileDisplayName,
  removedText,
  rowChip,
  servingProfile,
  setupChoice,
  sourceHint,
  thisMacFilter,
  tileAction,
  tiles,
  timeAgoText,
  workspaceChips,
} from './connections.js';
import { catalogueEntry } from './platforms.js';

const src = (chromeProfileId, isPrimary = false) => ({ chromeProfileId, accountId: 'a', isPrimary, lastFetched: null });
const conn = (platform, status, extra = {}) => ({
  id: `${platform}-${status}-${extra.id ?? ''}`,
  platform,
  status,
  method: 'extension',
  conversationCount: 0,
  sources: [],
  ...extra,
});
const ws = (domain, teamId = `T-${domain}`) => ({ domain, name: domain.toUpperCase(), teamId });
const record = (profileId, extra = {}) => ({ profileId, profileName: '', online: true, slackWorkspaces: [], ...extra });

describe('platform state', () => {
  const W = (phase) => ({ wa: { phase } });
  const waLocal = (status, n = 0) => conn('whatsapp', status, { method: 'local', conversationCount: n, sources: [src('local', true)] });
  // [platform, connections, flags, kind, count, workspaces, text]
  test.each([
    ['imessage', [conn('imessage', 'active', { conversationCount: 4 })], { imessageEnabled: true }, 'active', 4, 0, '4 conversations'],
    ['imessage', [conn('imessage', 'active', { method: 'local' })], { imessageEnabled: true }, 'active', 0, 0, 'connected'],
    // The switch without a read: nothing says connected.
    ['imessage', [], { imessageEnabled: true }, 'pending', 0, 0, 'not read yet'],
    ['imessage', [conn('imessage', 'pending', { method: 'local' })], { imessageEnabled: true }, 'pending', 0, 0, 'not read yet'],
    ['imessage', [conn('imessage', 'active', { conversationCount: 4 })], {}, 'available', 0, 0, 'on this Mac'],
    ['email', [conn('email', 'active', { conversationCount: 2, sources: [src('local')] })], {}, 'active', 2, 1, '2 conversations'],
    ['email', [], { emailEnabled: true }, 'active', 0, 0, 'connected'],
    ['email', [conn('email', 'pending')], {}, 'available', 0, 0, 'via the gog CLI'],
    ['calendar', [conn('calendar', 'active', { conversationCount: 9, sources: [src('local')] })], {}, 'active', 0, 1, 'connected'],
    ['calendar', [], { calendarEnabled: true }, 'active', 0, 0, 'connected'],
    ['calendar', [], {}, 'available', 0, 0, 'via the gog CLI'],
    ['whatsapp', [], W('syncing'), 'active', 0, 0, 'syncing recent messages…'],
    ['whatsapp', [waLocal('active', 3)], W('syncing'), 'active', 3, 0, '3 conversations'],
    ['whatsapp', [waLocal('active')], W('idle'), 'active', 0, 0, 'linked'],
    ['whatsapp', [], W('open'), 'active', 0, 0, 'linked'],
    ['whatsapp', [], { wa: { phase: 'qr', qr: 'x' } }, 'linking', 0, 0, 'scan the QR code'],
    ['whatsapp', [], W('connecting'), 'linking', 0, 0, 'connecting…'],
    ['whatsapp', [], W('relink'), 'relink', 0, 0, 'device unlinked'],
    ['whatsapp', [waLocal('reconnecting', 5)], W('idle'), 'linking', 5, 0, 'reconnecting…'],
    // A sidecar that cannot be found stands in for any wait on it; a linked one still shows.
    ['whatsapp', [waLocal('reconnecting', 5)], { ...W('connecting'), waError: 'not found' }, 'error', 5, 0, 'velto-whatsapp not found'],
    ['whatsapp', [], { ...W('idle'), waError: 'not found' }, 'error', 0, 0, 'velto-whatsapp not found'],
    ['whatsapp', [waLocal('active')], { ...W('idle'), waError: 'not found' }, 'active', 0, 0, 'linked'],
    ['whatsapp', [waLocal('disconnected', 5)], W('idle'), 'available', 0, 0, 'on this Mac'],
    ['x', [conn('x', 'active', { method: 'api', conversationCount: 1 })], {}, 'active', 1, 0, '1 conversations'],
    ['x', [conn('x', 'active', { method: 'api' })], {}, 'active', 0, 0, 'connected'],
    ['x', [], {}, 'available', 0, 0, 'via the X API'],
    ['telegram', [], {}, 'available', 0, 0, 'coming soon'],
    ['linkedin', [], {}, 'available', 0, 0, 'via the Velto extension'],
    ['linkedin', [conn('linkedin', 'disconnected', { conversationCount: 3 })], {}, 'available', 0, 0, 'via the Velto extension'],
    [
      'linkedin',
      [conn('linkedin', 'active', { id: 1, conversationCount: 2, sources: [src('p1')] }), conn('linkedin', 'needs_session', { id: 2, conversationCount: 3 })],
      {},
      'needs_session', 5, 1, '5 conversations · reconnect in Chrome',
    ],
    ['linkedin', [conn('linkedin', 'needs_session')], {}, 'needs_session', 0, 0, 'reconnect in Chrome'],
    ['linkedin', [conn('linkedin', 'active', { sources: [src('p1')] })], {}, 'active', 0, 1, '0 conversations'],
    [
      'slack',
      [conn('slack', 'active', { id: 1, conversationCount: 2, sources: [src('p1')] }), conn('slack', 'active', { id: 2, conversationCount: 1, sources: [src('p2')] })],
      {},
      'active', 3, 2, '3 conversations · 2 workspaces',
    ],
    ['slack', [conn('slack', 'active', { conversationCount: 2, sources: [src('p1')] })], {}, 'active', 2, 1, '2 conversations'],
    ['tinder', [conn('tinder', 'pending', { sources: [src('p1')] })], {}, 'pending', 0, 1, 'waiting for first fetch'],
  ])('%s %#', (id, connections, flags, kind, count, workspaces, text) => {
    expect(platformState(catalogueEntry(id), connections, flags)).toEqual({ kind, count, workspaces, text });
  });
});

describe('tiles', () => {
  test('sorted by kind, catalogue order within a kind; the two filters', () => {
    const connections = [
      conn('zimo', 'active', { sources: [src('p1')] }),
      conn('tinder', 'pending'),
      conn('linkedin', 'needs_session'),
    ];
    const flags = { imessageEnabled: true, wa: { phase: 'qr', qr: 'q' } };
    connections.push(conn('imessage', 'active', { method: 'local' }));
    expect(tiles(connections, flags).map((t) => t.entry.id)).toEqual([
      'imessage', 'zimo', 'linkedin', 'whatsapp', 'tinder',
      'instagram', 'slack', 'x', 'messenger', 'telegram', 'signal', 'email', 'calendar',
    ]);
    expect(tiles(connections, flags, thisMacFilter).map((t) => t.entry.id)).toEqual(['imessage', 'whatsapp']);
    expect(tiles([], { emailEnabled: true }, addSourceFilter).map((t) => t.entry.id)).toEqual([
      'email', 'instagram', 'linkedin', 'slack', 'whatsapp', 'x', 'messenger', 'telegram', 'signal', 'tinder', 'imessage', 'calendar', 'zimo',
    ]);
  });

  test.each([
    ['active', 'Manage'],
    ['needs_session', 'Reconnect'],
    ['available', 'Set up'],
    ['pending', 'Continue'],
    ['linking', 'Continue'],
    ['relink', 'Continue'],
    ['error', 'Continue'],
  ])('action word of %s', (kind, word) => expect(tileAction(kind)).toBe(word));
});

test.each([
  ['local inbox: its label', { platform: 'email', method: 'local', label: 'Work mail', externalId: 'a@x.io' }, 'Work mail'],
  ['local inbox: "Gmail" falls to the address', { platform: 'email', method: 'local', label: 'Gmail', externalId: 'a@x.io' }, 'a@x.io'],
  ['local calendar: "Calendar" falls to the handle', { platform: 'calendar', method: 'local', label: 'Calendar', handle: 'h@x.io' }, 'h@x.io'],
  ['local calendar: nothing gives the name', { platform: 'calendar', method: 'local' }, 'Calendar'],
  ['extension: label', { platform: 'slack', method: 'extension', label: 'Acme', displayName: 'Ann' }, 'Acme'],
  ['extension: display name', { platform: 'slack', method: 'extension', displayName: 'Ann', handle: 'ann' }, 'Ann'],
  ['extension: handle', { platform: 'linkedin', method: 'extension', handle: 'ann' }, 'ann'],
  ['extension "Gmail" label kept', { platform: 'email', method: 'extension', label: 'Gmail' }, 'Gmail'],
  ['extension: the platform', { platform: 'linkedin', method: 'extension' }, 'LinkedIn'],
])('title: %s', (_name, c, want) => expect(connectionTitle(c)).toBe(want));

describe('grouping', () => {
  test('groups, local inboxes and calendars, and the profiles in order', () => {
    const list = [
      conn('slack', 'active', { id: 'a', sources: [src('p2', false), src('p3', true)] }),
      conn('linkedin', 'active', { id: 'b', sources: [src('p1')] }),
      conn('imessage', 'active', { id: 'im', method: 'local', sources: [src('p1')] }),
      conn('email', 'active', { id: 'mail', method: 'local', sources: [src('local')] }),
      conn('calendar', 'active', { id: 'cal', method: 'local', sources: [src('')] }),
      conn('tinder', 'needs_session', { id: 'c' }),
      conn('instagram', 'active', { id: 'd', externalId: 'ig1' }),
      conn('zimo', 'pending', { id: 'e' }),
      conn('whatsapp', 'pending', { id: 'wa', method: 'local' }),
      conn('x', 'pending', { id: 'f', method: 'api', externalId: 'x1' }),
      conn('linkedin', 'disconnected', { id: 'gone', sources: [src('p9')] }),
    ];
    const g = groupConnections(list, [record('p1'), record('p4')]);
    expect(g.count).toBe(10);
    expect(g.gmail.map((c) => c.id)).toEqual(['mail']);
    expect(g.calendar.map((c) => c.id)).toEqual(['cal']);
    expect(g.reconnect.map((c) => c.id)).toEqual(['c', 'd']);
    expect(g.pending.map((c) => c.id)).toEqual(['e', 'f']);
    expect(g.profiles.map((p) => [p.profileId, p.connections.map((c) => c.id), p.fetchPlatforms])).toEqual([
      ['p1', ['b', 'im'], ['linkedin']],
      ['p4', [], []],
      ['p3', ['a'], ['slack']],
    ]);
    expect(g.profiles[2].instance).toBeNull();
  });

  test.each([
    ['the primary source', [src('p1'), src('p2', true)], 'p2'],
    ['else the first', [src('p1'), src('p2')], 'p1'],
    ['an empty id is this Mac', [src('', true)], 'local'],
    ['no sources', [], 'local'],
  ])('serving profile: %s', (_n, sources, want) => expect(servingProfile({ sources })).toBe(want));

  test.each([
    ['label', { p1: 'Work' }, [record('p1', { profileName: 'Chrome 1' })], 'Work'],
    ['profile name', { p1: '' }, [record('p1', { profileName: 'Chrome 1' })], 'Chrome 1'],
    ['bare id', {}, [], 'p1'],
  ])('display name: %s', (_n, labels, instances, want) => expect(profileDisplayName('p1', instances, labels)).toBe(want));
});

describe('Slack workspace hint', () => {
  const slack = (extra) => conn('slack', 'pending', extra);
  const many = record('p1', { profileName: 'Work', slackWorkspaces: ['a', 'b', 'c'].map((d) => ws(d)) });
  const more = record('p2', { profileName: '', online: false, slackWorkspaces: [ws('c'), ws('d'), ws('e')] });
  test.each([
    ['1: no hint, domains capped at four', slack({}), [many, more], 'amber', 'no workspace bound — open this card to pick one (a, b, c, d)'],
    ['1: no hint, nobody signed in', slack({}), [record('p1')], 'amber', 'no workspace bound — open this card to bind one'],
    ['2: hint, nobody signed in', slack({ workspaceHint: 'acme' }), [record('p1')], 'amber', 'no browser source'],
    ['3: by domain, online', slack({ workspaceHint: 'B' }), [many], 'green', 'signed in on Work — Fetch to bind it'],
    ['3: by team id, offline, named by id', slack({ workspaceHint: 'zz', externalId: 'T-e' }), [many, more], 'green', 'signed in on p2 (offline)'],
    ['4: not signed in', slack({ workspaceHint: 'acme' }), [many, more], 'amber', 'not signed into “acme” in Work, p2 — signed into a, b, c, d'],
    ['other platform', conn('tinder', 'pending'), [many], 'amber', 'no browser source'],
  ])('%s', (_n, c, instances, tone, text) => {
    const hint = sourceHint(c, instances);
    expect(hint.text).toBe(text);
    expect(hint.color).toBe(tone === 'green' ? '#3ddc84' : '#f0b341');
  });

  test('no hint with a browser source or a local method', () => {
    expect(sourceHint(slack({ sources: [src('p1')] }), [many])).toBeNull();
    expect(sourceHint(conn('whatsapp', 'pending', { method: 'local' }), [])).toBeNull();
  });

  test('Workspace chips: one DNS label each, first seen wins, the bound one marked', () => {
    const instances = [
      record('p1', { slackWorkspaces: [ws('acme', 'T1'), ws('evil.example/x#'), ws('Beta', 'T2')] }),
      record('p2', { slackWorkspaces: [ws('acme', 'T9'), ws('-x')] }),
    ];
    expect(workspaceChips({ workspaceHint: 'ACME' }, instances)).toEqual([
      { domain: 'acme', tooltip: 'ACME · T1', selected: true },
      { domain: 'beta', tooltip: 'BETA · T2', selected: false },
    ]);
    expect(workspaceChips({ externalId: 'T2' }, instances).map((w) => w.selected)).toEqual([false, true]);
  });

  test.each([
    ['acme', true],
    ['a-1', true],
    ['a'.repeat(63), true],
    ['a'.repeat(64), false],
    ['-x', false],
    ['x-', false],
    ['a..b', false],
    ['Acme', false],
    ['evil.example/x#', false],
    ['', false],
  ])('DNS label %j → %s', (s, want) => expect(isDnsLabel(s)).toBe(want));
});

test('row chips and "also in"', () => {
  expect(rowChip(conn('slack', 'active', { conversationCount: 3 })).text).toBe('3 conversations');
  expect(rowChip(conn('slack', 'active')).text).toBe('active');
  expect(rowChip(conn('slack', 'needs_session', { conversationCount: 2 })).text).toBe('2 conversations · needs Chrome session');
  expect(rowChip(conn('slack', 'needs_session', { conversationCount: 2 }), { detail: true }).text).toBe('needs Chrome session');
  expect(rowChip(conn('slack', 'weird')).text).toBe('active');
  expect(rowChip(conn('slack', 'pending')).text).toBe('waiting for first fetch');
  const c = conn('slack', 'active', { sources: [src('p1', true), src('p2'), src('local')] });
  expect(alsoIn(c, [record('p2', { profileName: 'Home' })])).toBe('also in Home, this Mac');
  expect(alsoIn(conn('slack', 'active', { sources: [src('p1')] }), [])).toBeNull();
});

describe('setup page choice', () => {
  const at = (t) => `2026-03-0${t}T10:00:00Z`;
  const slack = catalogueEntry('slack');
  test.each([
    [
      'the newest pending one',
      [
        conn('slack', 'needs_session', { id: 'old', createdAt: at(1), conversationCount: 4 }),
        conn('slack', 'pending', { id: 'new', createdAt: at(3), sources: [src('p1'), src('p2', true)] }),
        conn('slack', 'active', { id: 'act', createdAt: at(5), sources: [src('p3')] }),
      ],
      'new', { kind: 'pending', count: 0, workspaces: 0, text: 'waiting for first fetch' }, 'p2',
    ],
    [
      'a needs_session one',
      [conn('slack', 'needs_session', { id: 'ns', createdAt: at(1), conversationCount: 4 }), conn('slack', 'active', { id: 'a', createdAt: at(2) })],
      'ns', { kind: 'needs_session', count: 4, workspaces: 0, text: 'reconnect in Chrome' }, undefined,
    ],
    [
      'the only one',
      [conn('slack', 'active', { id: 'one', conversationCount: 2, sources: [src('p1')] }), conn('slack', 'disconnected', { id: 'gone' })],
      'one', { kind: 'active', count: 2, workspaces: 1, text: '2 conversations' }, 'p1',
    ],
    [
      'none of two active ones',
      [conn('slack', 'active', { id: 'a', sources: [src('p1')] }), conn('slack', 'active', { id: 'b', sources: [src('p2')] })],
      undefined, { kind: 'active', count: 0, workspaces: 2, text: '0 conversations · 2 workspaces' }, undefined,
    ],
  ])('%s', (_n, list, id, state, profile) => {
    const choice = setupChoice(slack, list, {});
    expect(choice.connection?.id).toBe(id);
    expect(choice.state).toEqual(state);
    expect(choice.initialProfileId).toBe(profile);
  });
});

test.each([
  [{ connectionsRemoved: 1, conversationsRemoved: 0 }, 'Removed browser · deleted 1 connection + 0 conversations'],
  [{ connectionsRemoved: 2, conversationsRemoved: 1 }, 'Removed browser · deleted 2 connections + 1 conversation'],
  [{ connectionsRemoved: 0, conversationsRemoved: 7 }, 'Removed browser · deleted 0 connections + 7 conversations'],
])('remove status %j', (answer, want) => expect(removedText(answer)).toBe(want));

test.each([
  ['2026-03-10T11:59:30Z', 'just now'],
  ['2026-03-10T11:55:00Z', '5m ago'],
  ['2026-03-10T09:00:01Z', '2h ago'],
  ['2026-03-07T12:00:00Z', '3d ago'],
  ['', ''],
  ['yesterday', ''],
  [undefined, ''],
])('time ago %j', (t, want) => expect(timeAgoText(t, Date.parse('2026-03-10T12:00:00Z'))).toBe(want));
