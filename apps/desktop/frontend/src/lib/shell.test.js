import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { UNREGISTERED, createFakeBridge } from '../testing/fakeBridge.js';
import {
  IMESSAGE_SYNC_ARGS,
  PARSE_ERROR,
  VIEWS,
  CLOCK_STEP_MS,
  createShell,
  drawnState,
  footerLink,
  hasActiveConnection,
  headerStatus,
} from './shell.js';
import { timeAgo } from './time.js';

const SNAP = JSON.stringify({ platforms: { slack: { accounts: [], conversations: [] } }, _source: 'sqlite' });
const SNAP2 = JSON.stringify({ platforms: { imessage: { accounts: [], conversations: [] } } });

// A backend with settings, connections and a snapshot; each test overrides what it needs.
function backend(overrides = {}, settings = {}) {
  const values = { imessage_enabled: null, ...settings };
  return createFakeBridge({
    get_setting: ({ key }) => (key in values ? values[key] : null),
    list_connections: [],
    load_conversations: SNAP,
    sync_imessage: 'ok',
    ...overrides,
  });
}

const settle = () => vi.advanceTimersByTimeAsync(0);

let shell;
beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(Date.parse('2026-03-10T12:00:00Z'));
});
afterEach(() => {
  shell?.stop();
  shell = null;
  vi.restoreAllMocks();
  vi.useRealTimers();
});

async function started(bridge, hooks) {
  shell = createShell(bridge, hooks);
  shell.start();
  await settle();
  return shell;
}

describe('start-up', () => {
  test('reads the settings, syncs iMessage first when on, then applies the snapshot', async () => {
    const bridge = backend({}, {
      imessage_enabled: 'true',
      email_enabled: 'true',
      calendar_enabled: 'TRUE',
      triage_context: 'founder',
      draft_tone: '',
    });
    expect(createShell(bridge).getState()).toMatchObject({ loading: true, view: 'inbox', wa: { phase: 'idle' } });
    const s = (await started(bridge)).getState();
    expect(s).toMatchObject({
      loading: false,
      error: null,
      imessageEnabled: true,
      emailEnabled: true,
      calendarEnabled: false, // only the exact text "true" switches a flag on
      triageContext: 'founder',
      draftTone: '', // an empty value keeps the held text
      draftSignature: '',
    });
    expect(s.snapshot._source).toBe('sqlite');
    expect(s.lastLoadedAt).toBe(Date.now());
    const names = bridge.calls.map((c) => c.name);
    expect(names.indexOf('sync_imessage')).toBeLessThan(names.indexOf('load_conversations'));
    expect(bridge.callsOf('sync_imessage')[0].args).toEqual(IMESSAGE_SYNC_ARGS);
    for (const e of ['conversations-updated', 'open-connection', 'whatsapp-status']) {
      expect(bridge.listenerCount(e)).toBe(1);
    }
  });

  test('without iMessage no sync runs, and a failing sync does not stop the load', async () => {
    const off = backend();
    await started(off);
    expect(off.callsOf('sync_imessage')).toHaveLength(0);
    expect(shell.getState().snapshot).not.toBeNull();
    shell.stop();

    const failing = backend({ sync_imessage: () => Promise.reject('Full Disk Access needed') }, { imessage_enabled: 'true' });
    await started(failing);
    expect(shell.getState()).toMatchObject({ error: null, loading: false });
    expect(shell.getState().snapshot).not.toBeNull();
  });

  test('a failed read of imessage_enabled goes to the banner and loads nothing', async () => {
    const bridge = backend({
      get_setting: ({ key }) => (key === 'imessage_enabled' ? Promise.reject('get_setting: disk I/O error') : null),
    });
    await started(bridge);
    const s = shell.getState();
    expect(s).toMatchObject({ error: 'get_setting: disk I/O error', loading: false, snapshot: null });
    expect(bridge.callsOf('load_conversations')).toHaveLength(0);
    expect(headerStatus(s, Date.now(), timeAgo)).toBe('—');
  });

  test.each([
    ['a failed load', { load_conversations: () => Promise.reject(new Error('database is locked')) }, 'database is locked'],
    ['an unparsable snapshot', { load_conversations: '{"platforms": ' }, PARSE_ERROR],
    ['an unregistered command', { load_conversations: UNREGISTERED }, 'unknown command: load_conversations'],
  ])('%s shows the banner and ends loading', async (_name, overrides, text) => {
    await started(backend(overrides));
    expect(shell.getState()).toMatchObject({ error: text, loading: false, snapshot: null, lastLoadedAt: null });
  });

  test('an empty answer is not applied', async () => {
    await started(backend({ load_conversations: '' }));
    expect(shell.getState()).toMatchObject({ snapshot: null, error: null, loading: false });
  });

  test('a bridge that parses JSON answers gets the snapshot call; the rest go through invoke', async () => {
    const bridge = backend();
    const parsedCalls = [];
    bridge.invokeJson = (name, args) => {
      parsedCalls.push(name);
      return bridge.invoke(name, args).then((text) => JSON.parse(text));
    };
    await started(bridge);
    expect(parsedCalls).toEqual(['load_conversations']);
    expect(shell.getState()).toMatchObject({ snapshot: JSON.parse(SNAP), error: null, loading: false });
    expect(bridge.callsOf('list_connections').length).toBeGreaterThan(0);
  });

  test('settings failures at start are ignored', async () => {
    const bridge = backend({
      get_setting: ({ key }) => (key === 'imessage_enabled' ? null : Promise.reject('boom')),
    });
    await started(bridge);
    expect(shell.getState()).toMatchObject({ error: null, triageContext: '', emailEnabled: false });
  });
});

describe('polls and the tick', () => {
  test('the connected check runs at once and every 5 s; a failure keeps the last value', async () => {
    let answer = [{ id: 'a', status: 'disconnected' }];
    const bridge = backend({ list_connections: () => (answer instanceof Error ? Promise.reject(answer) : answer) });
    await started(bridge);
    expect(bridge.callsOf('list_connections')).toHaveLength(1);
    expect(shell.getState().hasConnections).toBe(false);

    answer = [{ id: 'a', status: 'disconnected' }, { id: 'b', status: 'pending' }];
    await vi.advanceTimersByTimeAsync(5000);
    expect(bridge.callsOf('list_connections')).toHaveLength(2);
    expect(shell.getState().hasConnections).toBe(true);

    answer = new Error('Failed to prepare connections query: no such table');
    await vi.advanceTimersByTimeAsync(5000);
    expect(shell.getState()).toMatchObject({ hasConnections: true, error: null });

    answer = [];
    await vi.advanceTimersByTimeAsync(5000);
    expect(shell.getState().hasConnections).toBe(false);
  });

  test('the tick counts seconds and moves the header on without loads', async () => {
    const bridge = backend();
    await started(bridge);
    expect(headerStatus(shell.getState(), Date.now(), timeAgo)).toBe('updated just now');
    await vi.advanceTimersByTimeAsync(3000);
    expect(shell.getState().tick).toBe(3);
    await vi.advanceTimersByTimeAsync(62_000);
    expect(headerStatus(shell.getState(), Date.now(), timeAgo)).toBe('updated 1m ago');
    expect(bridge.callsOf('load_conversations')).toHaveLength(1);
  });

  test('the page is drawn for a tick only when the header text moved or a new clock step began', async () => {
    const bridge = backend();
    await started(bridge);
    const loadedAt = shell.getState().lastLoadedAt;
    const snapshot = drawnState(shell, timeAgo);
    const drawn = snapshot();
    expect(drawn).toBe(shell.getState());
    // Steps are counted from the epoch: wait for the next one to begin, then tick within it.
    await vi.advanceTimersByTimeAsync(CLOCK_STEP_MS - (Date.now() % CLOCK_STEP_MS));
    const stepStart = snapshot();
    expect(stepStart).toBe(shell.getState());
    await vi.advanceTimersByTimeAsync(CLOCK_STEP_MS - 1000);
    expect(shell.getState().tick).toBeGreaterThan(stepStart.tick);
    expect(snapshot()).toBe(stepStart);
    await vi.advanceTimersByTimeAsync(1000);
    expect(snapshot()).toBe(shell.getState());
    // Any other change is drawn at once, at a tick or between two.
    shell.actions.setNeedsReply(true);
    expect(snapshot()).toBe(shell.getState());
    expect(snapshot().needsReply).toBe(true);
    // The header's minute moves within a step: drawn at that tick.
    await vi.advanceTimersByTimeAsync(loadedAt + 60_000 - Date.now() - 1000);
    const before = snapshot();
    await vi.advanceTimersByTimeAsync(1000);
    expect(headerStatus(shell.getState(), Date.now(), timeAgo)).toBe('updated 1m ago');
    expect(snapshot()).not.toBe(before);
    expect(snapshot()).toBe(shell.getState());
  });

  test('stop ends the subscriptions, the poll and the tick', async () => {
    const bridge = backend();
    await started(bridge);
    shell.stop();
    for (const e of ['conversations-updated', 'open-connection', 'whatsapp-status']) {
      expect(bridge.listenerCount(e)).toBe(0);
    }
    const tick = shell.getState().tick;
    await vi.advanceTimersByTimeAsync(20_000);
    expect(bridge.callsOf('list_connections')).toHaveLength(1);
    expect(shell.getState().tick).toBe(tick);
  });

  test('a subscription that resolves after stop is ended at once', async () => {
    let resolveListen;
    const bridge = backend();
    const unlisten = vi.fn();
    bridge.listen = () => new Promise((r) => (resolveListen = r));
    shell = createShell(bridge);
    shell.start();
    shell.stop();
    resolveListen(unlisten);
    await settle();
    expect(unlisten).toHaveBeenCalled();
  });
});

describe('events', () => {
  test('"conversations-updated" applies a snapshot text; a bad one keeps the previous snapshot', async () => {
    const bridge = backend();
    await started(bridge);
    bridge.emit('conversations-updated', SNAP2);
    expect(Object.keys(shell.getState().snapshot.platforms)).toEqual(['imessage']);
    bridge.emit('conversations-updated', 'not json');
    expect(shell.getState().error).toBe(PARSE_ERROR);
    expect(Object.keys(shell.getState().snapshot.platforms)).toEqual(['imessage']);
    // the next good snapshot clears the banner
    // the bridge hands over the snapshot already parsed when the backend sent it as an object
    bridge.emit('conversations-updated', JSON.parse(SNAP));
    expect(shell.getState().error).toBeNull();
    expect(Object.keys(shell.getState().snapshot.platforms)).toEqual(['slack']);
  });

  test('an empty payload reloads; that reload fails silently', async () => {
    let answer = SNAP;
    const bridge = backend({ load_conversations: () => (answer === null ? Promise.reject('locked') : answer) });
    await started(bridge);
    answer = SNAP2;
    bridge.emit('conversations-updated', '');
    await settle();
    expect(bridge.callsOf('load_conversations')).toHaveLength(2);
    expect(Object.keys(shell.getState().snapshot.platforms)).toEqual(['imessage']);
    answer = null;
    bridge.emit('conversations-updated', '');
    await settle();
    expect(shell.getState().error).toBeNull();
    expect(Object.keys(shell.getState().snapshot.platforms)).toEqual(['imessage']);
  });

  test('"ready" syncs for 12 s, and a conversation update ends syncing at once', async () => {
    const bridge = backend();
    await started(bridge);
    const wa = () => shell.getState().wa;
    bridge.emit('whatsapp-status', { type: 'qr', data: { qr: '2@abc' } });
    expect(wa()).toEqual({ phase: 'qr', qr: '2@abc' });
    bridge.emit('whatsapp-status', { type: 'ready', data: {} });
    expect(wa().phase).toBe('syncing');
    bridge.emit('whatsapp-status', { type: 'connection', data: { state: 'open' } });
    expect(wa().phase).toBe('syncing');
    await vi.advanceTimersByTimeAsync(11_999);
    expect(wa().phase).toBe('syncing');
    await vi.advanceTimersByTimeAsync(1);
    expect(wa().phase).toBe('open');

    bridge.emit('whatsapp-status', { type: 'relink_required' });
    bridge.emit('whatsapp-status', { type: 'ready' });
    await vi.advanceTimersByTimeAsync(5000);
    bridge.emit('conversations-updated', '');
    expect(wa().phase).toBe('open');
    await settle();
    expect(bridge.callsOf('load_conversations')).toHaveLength(2);
    // the cancelled timer must not fire into a later syncing phase
    bridge.emit('whatsapp-status', { type: 'ready' });
    await vi.advanceTimersByTimeAsync(8000);
    expect(wa().phase).toBe('syncing');
  });

  test('a second "ready" restarts the 12 s timer', async () => {
    const bridge = backend();
    await started(bridge);
    bridge.emit('whatsapp-status', { type: 'ready' });
    await vi.advanceTimersByTimeAsync(10_000);
    bridge.emit('whatsapp-status', { type: 'ready' });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(shell.getState().wa.phase).toBe('syncing');
    await vi.advanceTimersByTimeAsync(2000);
    expect(shell.getState().wa.phase).toBe('open');
  });

  test('"open-connection" switches to Connections with a new nonce each time', async () => {
    const bridge = backend();
    await started(bridge);
    bridge.emit('open-connection', 'slack');
    const first = shell.getState().openPlatformRequest;
    expect(shell.getState().view).toBe('connections');
    expect(first).toEqual({ platform: 'slack', nonce: Date.now() });
    shell.actions.setView('inbox');
    bridge.emit('open-connection', 'slack');
    const second = shell.getState().openPlatformRequest;
    expect(second.platform).toBe('slack');
    expect(second.nonce).toBeGreaterThan(first.nonce);
    expect(shell.getState().view).toBe('connections');
  });
});

describe('refresh all', () => {
  test('with iMessage on: sync then reload, beside an immediate reload; syncing ends with the latter', async () => {
    const loads = [];
    const bridge = backend({}, { imessage_enabled: 'true' });
    await started(bridge);
    bridge.calls.length = 0;
    bridge.handlers.load_conversations = () => new Promise((r) => loads.push(r));
    const done = shell.actions.refreshAll();
    expect(shell.getState().syncing).toBe(true);
    await settle();
    expect(bridge.calls.map((c) => c.name)).toEqual(['sync_imessage', 'load_conversations', 'load_conversations']);
    // the reload behind the iMessage sync answers first; syncing waits for the immediate one
    loads[1](SNAP2);
    await settle();
    expect(shell.getState().syncing).toBe(true);
    loads[0](SNAP);
    await done;
    expect(shell.getState().syncing).toBe(false);
    // the last answer to arrive wins
    expect(Object.keys(shell.getState().snapshot.platforms)).toEqual(['slack']);
  });

  test('iMessage failures only warn; the main reload failure goes to the banner', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const bridge = backend({}, { imessage_enabled: 'true' });
    await started(bridge);
    bridge.handlers.sync_imessage = () => Promise.reject('no chat.db');
    await shell.actions.refreshAll();
    await settle();
    expect(warn).toHaveBeenCalledWith('iMessage sync failed:', 'no chat.db');
    expect(shell.getState()).toMatchObject({ error: null, syncing: false });

    bridge.handlers.sync_imessage = 'ok';
    bridge.handlers.load_conversations = () => Promise.reject('store closed');
    await shell.actions.refreshAll();
    await settle();
    expect(shell.getState()).toMatchObject({ error: 'store closed', syncing: false });
    expect(warn).toHaveBeenLastCalledWith('iMessage sync failed:', 'store closed');
  });
});

describe('connect actions', () => {
  test('email: the flag turns on at once and stays on after a failure that also rejects', async () => {
    const bridge = backend({ connect_email: () => Promise.reject('No address provided') });
    await started(bridge);
    const p = shell.actions.connectEmail('');
    expect(shell.getState().emailEnabled).toBe(true);
    await expect(p).rejects.toBe('No address provided');
    expect(shell.getState()).toMatchObject({ emailEnabled: true, error: 'No address provided' });
  });

  test('email success reloads; calendar resolves with nothing and does not reload', async () => {
    const bridge = backend({ connect_email: null, connect_calendar: 'Calendar connected' });
    await started(bridge);
    await shell.actions.connectEmail('me@example.com');
    expect(bridge.callsOf('connect_email')[0].args).toEqual({ address: 'me@example.com' });
    expect(bridge.callsOf('load_conversations')).toHaveLength(2);
    await expect(shell.actions.connectCalendar('me@example.com')).resolves.toBeUndefined();
    expect(shell.getState().calendarEnabled).toBe(true);
    expect(bridge.callsOf('load_conversations')).toHaveLength(2);
    bridge.handlers.connect_calendar = () => Promise.reject('gog not found. Install it with: brew install gogcli');
    await expect(shell.actions.connectCalendar('x@example.com')).rejects.toMatch('gog not found');
    expect(shell.getState().error).toMatch('gog not found');
  });

  // [name, what connect_imessage does, the switch it leaves, the flag after, the error after]
  test.each([
    ['a read', () => 'Synced 1 chats (1 messages) from iMessage', 'true', true, null],
    ['no Messages database', () => Promise.reject('chat.db not found'), null, false, 'chat.db not found'],
    ['an unreadable one keeps its switch', () => Promise.reject('Failed to open chat.db'), 'true', true, 'Failed to open chat.db'],
  ])('iMessage: %s', async (_name, connect, switchAfter, enabled, error) => {
    const values = { imessage_enabled: null };
    const bridge = backend({
      get_setting: ({ key }) => values[key] ?? null,
      connect_imessage: () => {
        values.imessage_enabled = switchAfter;
        return connect();
      },
    });
    await started(bridge);
    const loads = bridge.calls.filter((c) => c.name === 'load_conversations').length;
    const p = shell.actions.connectImessage();
    expect(shell.getState().imessageEnabled).toBe(false);
    await p;
    await settle();
    expect(shell.getState()).toMatchObject({ imessageEnabled: enabled, imessageError: error, error: null });
    expect(bridge.calls.filter((c) => c.name === 'load_conversations').length).toBe(loads + (error ? 0 : 1));
  });

  test.each([
    ['connectWhatsapp', 'whatsapp_connect', 'whatsapp connect failed:', 'sidecar missing'],
    ['relinkWhatsapp', 'whatsapp_relink', 'whatsapp relink failed:', 'sidecar missing'],
    ['unlinkWhatsapp', 'whatsapp_unlink', 'whatsapp unlink failed:', null],
  ])('%s failure warns, and a sidecar that cannot start is no wait', async (action, command, warning, waError) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const bridge = backend({ [command]: () => Promise.reject('sidecar missing') });
    await started(bridge);
    bridge.emit('whatsapp-status', { type: 'connection', data: { state: 'open' } });
    await shell.actions[action]();
    expect(warn).toHaveBeenCalledWith(warning, 'sidecar missing');
    expect(shell.getState().wa.phase).toBe('idle');
    expect(shell.getState()).toMatchObject({ waError, error: null });
  });

  test('a WhatsApp connection waiting for a sidecar that cannot be found hears why, until a sidecar speaks', async () => {
    const missing = 'WhatsApp sidecar velto-whatsapp not found. Looked for it at: $VELTO_WA_DIR (not set)';
    const bridge = backend({ list_connections: [], whatsapp_status: () => Promise.reject(missing) });
    await started(bridge);
    await settle();
    expect(bridge.calls.some((c) => c.name === 'whatsapp_status')).toBe(false);
    expect(shell.getState().waError).toBeNull();

    bridge.handlers.list_connections = [{ id: 'c1', platform: 'whatsapp', status: 'reconnecting' }];
    await vi.advanceTimersByTimeAsync(5000);
    expect(shell.getState().waError).toBe(missing);
    bridge.emit('whatsapp-status', { type: 'connection', data: { state: 'connecting', reason: 'sidecar_restarting' } });
    expect(shell.getState().waError).toBe(missing);
    bridge.emit('whatsapp-status', { type: 'qr', data: { qr: 'code' } });
    expect(shell.getState().waError).toBeNull();
  });

  test('reset store clears the snapshot and toasts for 6 s; a failure goes to the banner', async () => {
    const bridge = backend({ reset_store: { tablesCleared: 31, legacyFilesRemoved: 2 } });
    await started(bridge);
    await shell.actions.resetStore();
    expect(shell.getState()).toMatchObject({ snapshot: null, toast: 'Local store wiped · 2 legacy files removed' });
    await vi.advanceTimersByTimeAsync(5999);
    expect(shell.getState().toast).not.toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(shell.getState().toast).toBeNull();

    bridge.handlers.reset_store = () => Promise.reject('Lock error: poisoned');
    await shell.actions.resetStore();
    expect(shell.getState().error).toBe('Lock error: poisoned');
  });
});

describe('navigation', () => {
  test('tabs and the footer link', () => {
    expect(VIEWS.map((v) => v.label)).toEqual([
      'Inbox', 'Activity', 'Stream', 'Agenda', 'Later', 'People', 'Connections', 'Settings',
    ]);
    expect(footerLink('inbox')).toEqual({ label: 'View connections →', target: 'connections' });
    for (const v of VIEWS.slice(1)) expect(footerLink(v.key)).toEqual({ label: 'Back to inbox →', target: 'inbox' });
  });

  test('setView ignores unknown keys', async () => {
    await started(backend());
    shell.actions.setView('settings');
    shell.actions.setView('nowhere');
    expect(shell.getState().view).toBe('settings');
  });

  test('opening a person: a record selects it, null toasts, a failure does nothing', async () => {
    const person = { id: 'p1', displayName: 'Ana' };
    const bridge = backend({ db_person_for_conversation: person });
    await started(bridge);
    await shell.actions.openPerson('slack', 'D1');
    expect(bridge.callsOf('db_person_for_conversation')[0].args).toEqual({ platform: 'slack', conversationId: 'D1' });
    expect(shell.getState()).toMatchObject({ view: 'people', selectedPerson: person });
    // the selection survives tab changes
    shell.actions.setView('inbox');
    shell.actions.setView('people');
    expect(shell.getState().selectedPerson).toBe(person);
    shell.actions.clearPerson();

    shell.actions.setView('inbox');
    bridge.handlers.db_person_for_conversation = null;
    await shell.actions.openPerson('slack', 'D2');
    expect(shell.getState()).toMatchObject({ view: 'inbox', toast: 'No unified person for this conversation yet' });
    await vi.advanceTimersByTimeAsync(2500);
    expect(shell.getState().toast).toBeNull();

    bridge.handlers.db_person_for_conversation = () => Promise.reject('nope');
    await shell.actions.openPerson('slack', 'D3');
    expect(shell.getState()).toMatchObject({ view: 'inbox', toast: null, error: null });
  });

  test('opening a conversation: the Inbox, needs-reply off, scroll after 80 ms, highlight cleared at 2.6 s', async () => {
    const scrollToRow = vi.fn();
    await started(backend(), { scrollToRow });
    shell.actions.setNeedsReply(true);
    shell.actions.setInboxFilter(['slack']);
    shell.actions.setView('people');
    shell.actions.openConversation('imessage', 'chat42');
    expect(shell.getState()).toMatchObject({
      view: 'inbox', needsReply: false, highlightKey: 'imessage-chat42', inboxFilter: ['slack'],
    });
    await vi.advanceTimersByTimeAsync(79);
    expect(scrollToRow).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(scrollToRow).toHaveBeenCalledWith('imessage-chat42');
    await vi.advanceTimersByTimeAsync(2519);
    expect(shell.getState().highlightKey).toBe('imessage-chat42');
    await vi.advanceTimersByTimeAsync(1);
    expect(shell.getState().highlightKey).toBeNull();
  });

  test('toasts of the handed-over callbacks; a new toast replaces the old one', async () => {
    await started(backend());
    shell.actions.settingsSaved({ triageContext: 'vc', draftTone: 'brief', draftSignature: '— A' });
    expect(shell.getState()).toMatchObject({ triageContext: 'vc', draftTone: 'brief', toast: 'Settings saved' });
    await vi.advanceTimersByTimeAsync(2000);
    shell.actions.seedApplied('Named 12 people');
    await vi.advanceTimersByTimeAsync(1500);
    expect(shell.getState().toast).toBe('Named 12 people'); // the first toast's timer no longer clears it
    await vi.advanceTimersByTimeAsync(3500);
    expect(shell.getState().toast).toBeNull();
    shell.actions.selectPerson({ id: 'p' });
    shell.actions.personMerged();
    expect(shell.getState()).toMatchObject({ selectedPerson: null, toast: 'People merged' });
  });
});

test('hasActiveConnection', () => {
  expect(hasActiveConnection(null)).toBe(false);
  expect(hasActiveConnection([])).toBe(false);
  expect(hasActiveConnection([{ status: 'disconnected' }])).toBe(false);
  expect(hasActiveConnection([{ status: 'disconnected' }, { status: 'active' }])).toBe(true);
});
