import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { createFakeBridge } from '../testing/fakeBridge.js';
import { createConnectionsView } from './connectionsView.js';

const settle = () => vi.advanceTimersByTimeAsync(0);
const slackConn = { id: 'c1', platform: 'slack', status: 'active', method: 'extension', sources: [{ chromeProfileId: 'p1', isPrimary: true }] };
const mailConn = { id: 'm1', platform: 'email', status: 'active', method: 'local', externalId: 'a@x.io', sources: [{ chromeProfileId: 'local', isPrimary: true }] };

let nonce = 1000;
let view;

function setup(overrides = {}) {
  const store = { connections: [slackConn, mailConn], instances: [{ profileId: 'p1', online: true }, { profileId: 'p2', online: false }] };
  const bridge = createFakeBridge({
    list_connections: () => store.connections,
    list_extension_instances: () => store.instances,
    list_source_labels: { p1: 'Work' },
    push_connection_plan: null,
    recent_activity: [{ ts: 1, action: 'fetch done' }],
    contacts_status: { enabled: true, available: true, contactsLoaded: 3 },
    notification_stream_status: { enabled: false, available: false },
    list_notifications: [],
    ...overrides,
  });
  view = createConnectionsView({ invoke: bridge.invoke, listen: bridge.listen });
  view.start();
  return { bridge, store, view, state: () => view.getState(), a: view.actions };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  view?.stop();
  vi.useRealTimers();
});

describe('loads and polls', () => {
  test('loads on start, polls every 5 s, and stops with the view', async () => {
    const { bridge, state } = setup();
    await settle();
    expect(state().connections).toHaveLength(2);
    expect(state().labels).toEqual({ p1: 'Work' });
    expect(state().contacts.contactsLoaded).toBe(3);
    expect(state().notifications).toEqual({ enabled: false, available: false });
    expect(bridge.callsOf('recent_activity')[0].args).toEqual({ limit: 30 });
    await vi.advanceTimersByTimeAsync(5000);
    expect(bridge.callsOf('list_connections')).toHaveLength(2);
    expect(bridge.callsOf('list_extension_instances')).toHaveLength(2);
    expect(bridge.callsOf('list_source_labels')).toHaveLength(1);
    expect(bridge.callsOf('recent_activity')).toHaveLength(3);
    view.stop();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(bridge.callsOf('list_connections')).toHaveLength(2);
    expect(bridge.callsOf('recent_activity')).toHaveLength(3);
  });

  test('a poll that answers the same lists keeps the lists shown, so the view is not drawn again', async () => {
    // The bridge parses each answer afresh, as a real one does.
    const fresh = (value) => () => JSON.parse(JSON.stringify(value));
    let activity = [{ ts: 1, action: 'fetch done' }];
    const { state } = setup({
      list_connections: fresh([slackConn, mailConn]),
      list_extension_instances: fresh([{ profileId: 'p1', online: true }]),
      recent_activity: () => fresh(activity)(),
    });
    await settle();
    const before = state();
    await vi.advanceTimersByTimeAsync(5000);
    expect(state()).toBe(before);
    activity = [...activity, { ts: 2, action: 'fetch done' }];
    await vi.advanceTimersByTimeAsync(2500);
    expect(state().activity).toEqual(activity);
    expect(state().connections).toBe(before.connections);
    expect(state().instances).toBe(before.instances);
  });

  test('the plan goes once to each online profile while shown; a new showing pushes again', async () => {
    const { bridge, store } = setup();
    await settle();
    expect(bridge.callsOf('push_connection_plan').map((c) => c.args)).toEqual([{ profileId: 'p1' }]);
    store.instances = [{ profileId: 'p1', online: false }, { profileId: 'p2', online: true }];
    await vi.advanceTimersByTimeAsync(5000);
    store.instances = [{ profileId: 'p1', online: true }, { profileId: 'p2', online: true }];
    await vi.advanceTimersByTimeAsync(5000);
    expect(bridge.callsOf('push_connection_plan').map((c) => c.args.profileId)).toEqual(['p1', 'p2']);
    view.stop();
    view.start();
    await settle();
    expect(bridge.callsOf('push_connection_plan').map((c) => c.args.profileId)).toEqual(['p1', 'p2', 'p1', 'p2']);
  });

  test('failed loads keep what the view had; a removed chosen connection closes its card', async () => {
    const { store, state, a, bridge } = setup();
    await settle();
    a.chooseConnection('c1');
    bridge.handlers.list_connections = () => Promise.reject('store busy');
    await vi.advanceTimersByTimeAsync(5000);
    expect(state().connections).toHaveLength(2);
    expect(state().chosenId).toBe('c1');
    bridge.handlers.list_connections = () => store.connections;
    store.connections = [mailConn];
    await vi.advanceTimersByTimeAsync(5000);
    expect(state().chosenId).toBeNull();
  });

  test('the live activity list polls only while open', async () => {
    const { bridge, a, state } = setup();
    await settle();
    a.toggleActivity();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(bridge.callsOf('recent_activity')).toHaveLength(1);
    expect(state().activity).toHaveLength(1);
    a.toggleActivity();
    await vi.advanceTimersByTimeAsync(2500);
    expect(bridge.callsOf('recent_activity')).toHaveLength(3);
  });
});

describe('browser profiles', () => {
  test('"remove + data" arms for 4 s; the second click removes and reports', async () => {
    const { bridge, a, state } = setup({ remove_browser_and_connections: { connectionsRemoved: 1, conversationsRemoved: 0, ok: true } });
    await settle();
    a.removeProfile('p1');
    expect(state().armedRemove).toBe('p1');
    await vi.advanceTimersByTimeAsync(4001);
    expect(state().armedRemove).toBeNull();
    a.removeProfile('p1');
    a.removeProfile('p2');
    expect(state().armedRemove).toBe('p2');
    a.removeProfile('p1');
    expect(bridge.callsOf('remove_browser_and_connections')).toHaveLength(0);
    a.removeProfile('p1');
    await settle();
    expect(bridge.callsOf('remove_browser_and_connections').map((c) => c.args)).toEqual([{ profileId: 'p1' }]);
    expect(state().instances.map((r) => r.profileId)).toEqual(['p2']);
    expect(state().labels).toEqual({});
    expect(state().status).toBe('Removed browser · deleted 1 connection + 0 conversations');
    await vi.advanceTimersByTimeAsync(4000);
    expect(state().status).toBeNull();
  });

  test.each([
    ['forget', 'forgetProfile', 'forget_extension_instance', 'Browser forgotten · platform connections kept'],
    ['ping', 'ping', 'ping_extension', 'Pinged'],
    ['reload', 'reloadExtension', 'reload_extension', 'Reload sent — extension re-reads the build'],
  ])('%s shows its status, and a failure its text', async (_n, action, command, text) => {
    const { bridge, a, state } = setup({ [command]: null });
    await settle();
    await a[action]('p1');
    expect(bridge.callsOf(command)[0].args).toEqual({ profileId: 'p1' });
    expect(state().status).toBe(text);
    bridge.handlers[command] = () => Promise.reject('no such profile');
    await a[action]('p1');
    expect(state().status).toBe('no such profile');
  });

  test('a label is saved trimmed and the labels reload; a failure is ignored', async () => {
    const { bridge, a, state } = setup({ set_source_label: null });
    await settle();
    a.editProfile('p2');
    await a.saveProfileLabel('p2', '  Home ');
    expect(bridge.callsOf('set_source_label')[0].args).toEqual({ profileId: 'p2', label: 'Home' });
    expect(bridge.callsOf('list_source_labels')).toHaveLength(2);
    expect(state().editingProfile).toBeNull();
    bridge.handlers.set_source_label = () => Promise.reject('locked');
    await a.saveProfileLabel('p2', 'x');
    expect(state().status).toBeNull();
  });

  test('fetch shows the answer text', async () => {
    const { bridge, a, state } = setup({ request_extension_fetch: 'Fetch queued for p1' });
    await settle();
    await a.fetch('p1', ['slack']);
    expect(bridge.callsOf('request_extension_fetch')[0].args).toEqual({ profileId: 'p1', platforms: ['slack'] });
    expect(state().status).toBe('Fetch queued for p1');
  });
});

describe('the setup page’s actions', () => {
  test('declare, target, label update and fetch', async () => {
    const { bridge, a, state } = setup({ add_connection: { id: 'n1' }, target_pending_connection: null, update_connection: null, request_extension_fetch: 'queued' });
    await settle();
    const page = a.setupActions('slack');
    expect(await page.onDeclare({ workspaceHint: 'acme', label: '', profileId: 'p1' })).toBe(true);
    expect(bridge.callsOf('add_connection')[0].args).toEqual({ platform: 'slack', method: 'extension', workspaceHint: 'acme', label: '', profileId: 'p1' });
    expect(state().status).toBe('Added Slack · acme');
    await page.onTargetProfile('n1', 'p2');
    expect(bridge.callsOf('target_pending_connection')[0].args).toEqual({ connectionId: 'n1', profileId: 'p2' });
    await page.onUpdateLabel('n1', '   ');
    expect(bridge.callsOf('update_connection')[0].args).toEqual({ id: 'n1', update: { label: null } });
    await page.onFetch('p1');
    expect(bridge.callsOf('request_extension_fetch')[0].args).toEqual({ profileId: 'p1', platforms: ['slack'] });
    bridge.handlers.add_connection = () => Promise.reject('workspace taken');
    expect(await a.setupActions('linkedin').onDeclare({ label: 'Me' })).toBe(false);
    expect(state().status).toBe('workspace taken');
  });

  test('an open-platform request opens its page once, and clears the chosen card', async () => {
    const { a, state } = setup();
    await settle();
    a.chooseConnection('c1');
    const request = { platform: 'slack', nonce: ++nonce };
    a.handleRequest(request);
    expect(state()).toMatchObject({ openPlatform: 'slack', chosenId: null });
    a.closePlatform();
    a.handleRequest(request);
    expect(state().openPlatform).toBeNull();
    a.handleRequest({ platform: 'myspace', nonce: ++nonce });
    expect(state().openPlatform).toBeNull();
  });
});

describe('the detail card', () => {
  test('remove closes the card at once and reports; a failure shows its text', async () => {
    const { bridge, a, state } = setup({ remove_connection: null });
    await settle();
    a.chooseConnection('c1');
    await a.removeConnection(slackConn);
    expect(state().detailArmed).toBe(true);
    expect(bridge.callsOf('remove_connection')).toHaveLength(0);
    const done = a.removeConnection(slackConn);
    expect(state().chosenId).toBeNull();
    await done;
    expect(bridge.callsOf('remove_connection')[0].args).toEqual({ id: 'c1' });
    expect(state().status).toBe('Connection removed');
    bridge.handlers.remove_connection = () => Promise.reject('not found');
    a.armDetail();
    await a.removeConnection(slackConn);
    expect(state().status).toBe('not found');
  });

  test('a failed disconnect or re-sync shows its text and keeps the card open', async () => {
    const { bridge, a, state } = setup({ disconnect_email: () => Promise.reject('gog: token revoked'), sync_email: () => Promise.reject('gog: offline') });
    await settle();
    a.chooseConnection('m1');
    await a.resync(mailConn);
    expect(bridge.callsOf('sync_email')[0].args).toEqual({ address: 'a@x.io' });
    expect(state()).toMatchObject({ status: 'gog: offline', chosenId: 'm1', detailBusy: false });
    a.armDetail();
    await a.disconnect(mailConn);
    expect(bridge.callsOf('disconnect_email')[0].args).toEqual({ address: 'a@x.io' });
    expect(state()).toMatchObject({ status: 'gog: token revoked', chosenId: 'm1' });
    bridge.handlers.disconnect_email = null;
    a.armDetail();
    await a.disconnect(mailConn);
    expect(state().chosenId).toBeNull();
  });
});

test('notifications: enable, then both reads again', async () => {
  const { bridge, a, state } = setup({ set_notifications_enabled: null });
  await settle();
  bridge.handlers.notification_stream_status = { enabled: true, available: true };
  bridge.handlers.list_notifications = new Array(3).fill({});
  await a.setNotifications(true);
  expect(bridge.callsOf('set_notifications_enabled')[0].args).toEqual({ enabled: true });
  expect(bridge.callsOf('list_notifications').at(-1).args).toEqual({ limit: 500, includeMuted: true });
  expect(state()).toMatchObject({ notifications: { enabled: true, available: true }, notificationCount: 3, notificationsBusy: false });
  bridge.emit('notifications-updated', '');
  await settle();
  expect(bridge.callsOf('notification_stream_status')).toHaveLength(3);
});

test('"Reset local store" acts on the second click', async () => {
  const { a, state } = setup();
  const reset = vi.fn();
  a.reset(reset);
  expect(state().resetArmed).toBe(true);
  a.cancelReset();
  a.reset(reset);
  a.reset(reset);
  expect(reset).toHaveBeenCalledTimes(1);
  expect(state().resetArmed).toBe(false);
});
