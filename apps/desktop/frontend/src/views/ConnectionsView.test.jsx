// @vitest-environment jsdom
import { act } from 'react';
import { describe, expect, test } from 'vitest';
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
