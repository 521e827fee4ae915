// @vitest-environment jsdom
import { act } from 'react';
import { describe, expect, test, vi } from 'vitest';
import { createFakeBridge } from '../testing/fakeBridge.js';
import { mountPerTest } from '../testing/mount.js';
import ConnectionsView from './ConnectionsView.jsx';

const NOW = Date.parse('2026-03-10T12:00:00Z');
const slack = {
  id: 's1',
  platform: 'slack',
  status: 'pending',
  method: 'extension',
  workspaceHint: '',
  label: 'Team',
  conversationCount: 0,
  sources: [],
};
const gone = { id: 'g1', platform: 'linkedin', status: 'disconnected', method: 'extension', label: 'Old', sources: [{ chromeProfileId: 'p9', isPrimary: true }] };
const presence = {
  profileId: 'p1',
  profileName: '',
  online: false,
  version: '1.4.0',
  lastSeen: new Date(NOW - 2 * 3600_000).toISOString(),
  slackWorkspaces: [{ domain: 'acme', name: 'Acme', teamId: 'T1' }, { domain: 'evil.example/x#', name: 'Evil', teamId: 'T2' }],
};

const dom = mountPerTest({ now: NOW });

async function mount(overrides = {}, props = {}) {
  const bridge = createFakeBridge({
    list_connections: [slack, gone],
    list_extension_instances: [presence],
    list_source_labels: {},
    recent_activity: [],
    contacts_status: { enabled: true, available: true, contactsLoaded: 12 },
    notification_stream_status: { enabled: true, available: true },
    list_notifications: new Array(500).fill({}),
    get_setting: null,
    update_connection: null,
    ...overrides,
  });
  await dom.render(<ConnectionsView bridge={bridge} wa={{ phase: 'idle' }} syncing={false} {...props} />);
  return bridge;
}

const text = () => dom.host.textContent;
const click = (el) => act(() => el.dispatchEvent(new MouseEvent('click', { bubbles: true })));

describe('the Connections view', () => {
  test('the overview: count, an offline profile, the hint row, Contacts and Notifications', async () => {
    await mount();
    expect(dom.host.querySelector('[data-testid=connections-count]').textContent).toBe('1');
    expect(text()).not.toContain('Old');
    const section = dom.host.querySelector('[data-profile-section=p1]');
    expect(section.textContent).toContain('Chrome browser · p1');
    expect(section.textContent).toContain('p1 v1.4.0 · 2h ago');
    expect(section.textContent).toContain('✎ Name this browser');
    expect([...section.querySelectorAll('button')].filter((b) => b.disabled).map((b) => b.textContent)).toEqual(['Ping', '⟳ Reload', '↻ Fetch']);
    expect(dom.host.querySelector('[data-testid=source-hint]').textContent).toBe('no workspace bound — open this card to pick one (acme, evil.example/x#)');
    expect(text()).toContain('Pending · open a browser & fetch');
    expect(dom.host.querySelector('[data-testid=contacts-row]').textContent).toContain('12 contacts · names your People');
    expect(dom.host.querySelector('[data-testid=notifications-card]').textContent).toContain('500+ recent · macOS Notification Center');
  });

  test('Add connection opens the Add a source panel; Escape closes it and the focus goes back to the button', async () => {
    await mount();
    const add = dom.host.querySelector('[data-testid=add-connection]');
    add.focus();
    await click(add);
    const tile = dom.host.querySelector('[data-testid=add-source] [data-platform-tile]');
    expect(tile).not.toBeNull();
    tile.focus();
    await act(async () => tile.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true })));
    expect(dom.host.querySelector('[data-testid=add-source]')).toBeNull();
    expect(add.textContent).toContain('Add connection');
    expect(document.activeElement).toBe(add);
  });

  test('the detail card offers only a DNS label as a Workspace chip and binds it', async () => {
    const bridge = await mount();
    await click(dom.host.querySelector('[data-testid=connection-row]'));
    const chips = [...dom.host.querySelectorAll('[data-testid=workspace-chip]')];
    expect(chips.map((c) => c.textContent)).toEqual(['acme']);
    await click(chips[0]);
    expect(bridge.callsOf('update_connection').map((c) => c.args)).toEqual([{ id: 's1', update: { workspaceHint: 'acme' } }]);
    await click(dom.host.querySelectorAll('[data-testid=tag-chip]')[1]);
    expect(bridge.callsOf('update_connection')[1].args).toEqual({ id: 's1', update: { label: 'Team', category: 'personal' } });
  });

  test('sources that cannot be read or started: nothing says connected, on the overview or their pages', async () => {
    const local = (platform, status) => ({ id: platform, platform, status, method: 'local', label: '', conversationCount: 0, sources: [] });
    const unreadable = 'Failed to open chat.db: unable to open database file. Is Full Disk Access granted?';
    const missing = 'WhatsApp sidecar velto-whatsapp not found. Looked for it at: $VELTO_WA_DIR (not set), /opt/velto/velto-whatsapp';
    await mount(
      {
        list_connections: [local('imessage', 'pending'), local('whatsapp', 'reconnecting')],
        contacts_status: { enabled: true, available: false, contactsLoaded: 0 },
        notification_stream_status: { enabled: true, available: false, reason: 'no notification DB on this Mac' },
        list_notifications: [],
        full_disk_access_status: { granted: false, checkable: true, reason: 'Is a directory' },
      },
      { imessageEnabled: true, imessageError: unreadable, wa: { phase: 'connecting' }, waError: missing },
    );
    const tile = (id) => dom.host.querySelector(`[data-platform-tile=${id}]`);
    expect([tile('imessage').dataset.kind, tile('imessage').textContent]).toEqual(['pending', expect.stringContaining('not read yet')]);
    expect(tile('whatsapp').textContent).toContain('velto-whatsapp not found');
    expect(dom.host.querySelector('[data-testid=contacts-row]').textContent).toContain('Full Disk Access needed');
    expect(dom.host.querySelector('[data-testid=notifications-card]').textContent).toContain('Full Disk Access needed');
    expect(text()).not.toMatch(/connected|linked|names your People|recent ·|connecting…|reconnecting…/i);

    await click(tile('imessage'));
    const page = () => dom.host.querySelector('[data-setup-page]');
    expect(page().textContent).toContain('Not reading Messages yet');
    expect(page().querySelector('[data-error-line]').textContent).toBe(unreadable);
    expect(page().textContent).not.toMatch(/connected/i);
    await click([...dom.host.querySelectorAll('button')].find((b) => b.textContent === '← Connections'));

    await click(tile('whatsapp'));
    expect(page().querySelector('[data-error-line]').textContent).toBe(missing);
    expect(page().textContent).not.toMatch(/connecting…|reconnecting…|linked/i);
  });
});

describe('adding a Gmail inbox or a calendar', () => {
  const cases = [
    { platform: 'email', list: 'gog_auth_list', account: { address: 'Ann@X.com', services: ['gmail'] }, connect: 'onConnectEmail', group: 'Gmail' },
    { platform: 'calendar', list: 'gog_calendar_list', account: { address: 'Ann@X.com', hasCalendar: true }, connect: 'onConnectCalendar', group: 'Calendar' },
  ];
  const account = (platform, n = 0) => ({
    id: `${platform}-ann`,
    platform,
    status: 'active',
    method: 'local',
    externalId: 'ann@x.com',
    label: platform === 'email' ? 'Gmail' : 'Calendar',
    conversationCount: n,
    sources: [{ chromeProfileId: 'local', isPrimary: true }],
  });
  const buttons = (label) => [...dom.host.querySelectorAll('button')].filter((b) => b.textContent === label);
  const rows = () => [...dom.host.querySelectorAll('[data-testid=connection-row]')].map((r) => r.textContent);
  const errorLine = () => dom.host.querySelector('[data-setup-page] [data-error-line]')?.textContent ?? null;

  let nonce = 0;
  // The shell's connect: it answers at once; the store then holds the account.
  async function open({ platform, list, account: listed, connect }, answer = () => Promise.resolve()) {
    const stored = [];
    const onConnect = vi.fn((address) => answer(address).then(() => stored.push(account(platform))));
    const bridge = await mount(
      { list_connections: () => stored, gog_status: { installed: true, path: '/usr/bin/gog' }, [list]: [listed] },
      { [connect]: onConnect, openPlatformRequest: { nonce: ++nonce, platform } },
    );
    return { bridge, onConnect, stored };
  }
  const sync = (bridge, platform, state, more = {}) =>
    act(() => bridge.emit('first-sync', { platform, address: 'ann@x.com', state, ...more }));

  test.each(cases)('$platform: busy from the click until the first sync ends, its row says how far', async (c) => {
    const { bridge, onConnect } = await open(c);
    await click(buttons('Add')[0]);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(onConnect).toHaveBeenCalledWith('Ann@X.com');
    // The command answered and the store holds the account: still busy, and it cannot be pressed again.
    expect(buttons('Add')).toHaveLength(0);
    expect(buttons('Adding…').map((b) => b.disabled)).toEqual([true]);
    await click(buttons('Adding…')[0]);
    expect(onConnect).toHaveBeenCalledTimes(1);
    expect(rows()).toEqual([expect.stringContaining('first sync running…')]);
    if (c.platform === 'email') {
      await sync(bridge, 'email', 'running', { read: 3, found: 50 });
      expect(rows()).toEqual([expect.stringContaining('first sync running · 3 of 50 threads')]);
    }
    // Another account's end changes nothing here.
    await act(() => bridge.emit('first-sync', { platform: c.platform, address: 'bob@x.com', state: 'done' }));
    expect(buttons('Adding…')).toHaveLength(1);

    await sync(bridge, c.platform, 'done');
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(buttons('Adding…')).toHaveLength(0);
    expect(rows()).toEqual([]);
    expect(errorLine()).toBe(null);
    expect(dom.host.textContent).toContain('1 ' + (c.platform === 'email' ? 'inbox' : 'calendar') + ' already connected');
  });

  test.each(cases)('$platform: a first sync that fails ends the busy state with its error under the button', async (c) => {
    const { bridge } = await open(c);
    await click(buttons('Add')[0]);
    await sync(bridge, c.platform, 'running');
    await sync(bridge, c.platform, 'failed', { error: 'gog exited with exit status: 1: token expired' });
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(buttons('Adding…')).toHaveLength(0);
    expect(errorLine()).toBe('First sync failed: gog exited with exit status: 1: token expired');
    expect(rows()).toEqual([]);
  });

  test.each(cases)('$platform: a refused connect ends the busy state with its error; the end can come before the answer', async (c) => {
    let refuse;
    const { bridge, onConnect } = await open(c, () => new Promise((_, reject) => (refuse = reject)));
    await click(buttons('Add')[0]);
    expect(buttons('Adding…').map((b) => b.disabled)).toEqual([true]);
    await act(async () => refuse('gog v0.21.9 is too old'));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(errorLine()).toBe('gog v0.21.9 is too old');
    expect(buttons('Add').map((b) => b.disabled)).toEqual([false]);

    // A failure that is told before the command answers still ends the add.
    let answer;
    onConnect.mockImplementation(() => new Promise((resolve) => (answer = resolve)));
    await click(buttons('Add')[0]);
    await sync(bridge, c.platform, 'failed', { error: 'quota' });
    await act(async () => answer());
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(errorLine()).toBe('First sync failed: quota');
    expect(buttons('Adding…')).toHaveLength(0);
  });

  test('the overview row of an account says its first sync runs, until it ends', async () => {
    const bridge = await mount({ list_connections: [account('email', 0), account('calendar')] });
    const gmail = () => dom.host.querySelector('[data-connection-id=email-ann]');
    expect(gmail().textContent).toContain('active');
    await sync(bridge, 'email', 'running', { read: 0, found: 12 });
    expect(gmail().textContent).toContain('first sync running · 0 of 12 threads');
    expect(gmail().getAttribute('aria-busy')).toBe('true');
    expect(dom.host.querySelector('[data-connection-id=calendar-ann]').textContent).not.toContain('first sync');
    await sync(bridge, 'email', 'running', { read: 5, found: 12 });
    expect(gmail().textContent).toContain('first sync running · 5 of 12 threads');
    await sync(bridge, 'email', 'done');
    expect(gmail().textContent).not.toContain('first sync');
    expect(gmail().getAttribute('aria-busy')).toBe(null);
  });
});
