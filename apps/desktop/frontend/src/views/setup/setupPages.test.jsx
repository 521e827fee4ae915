// @vitest-environment jsdom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { catalogueEntry } from '../../lib/platforms.js';
import { createFakeBridge } from '../../testing/fakeBridge.js';
import PlatformSetupPage from './PlatformSetupPage.jsx';

const qr = vi.hoisted(() => ({ calls: [] }));
vi.mock('qrcode', () => ({
  default: {
    toCanvas: (canvas, text, options) => {
      qr.calls.push({ canvas, text, options });
      return Promise.resolve();
    },
  },
}));

globalThis.IS_REACT_ACT_ENVIRONMENT = true;

let root;
let host;
beforeEach(() => {
  qr.calls.length = 0;
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

const AVAILABLE = { kind: 'available', count: 0, workspaces: 0, text: '' };
const ACTIVE = (count) => ({ kind: 'active', count, workspaces: 0, text: '' });
const p1 = { profileId: 'p1', label: 'Work', online: true };
const p2 = { profileId: 'p2', label: 'Home', online: false };

function actions() {
  const names = ['onDeclare', 'onTargetProfile', 'onUpdateLabel', 'onFetch', 'onBack', 'onConnectImessage',
    'onConnectEmail', 'onConnectCalendar', 'onConnectWhatsapp', 'onRelinkWhatsapp', 'onUnlinkWhatsapp'];
  return Object.fromEntries(names.map((n) => [n, vi.fn(() => Promise.resolve())]));
}

async function show(platform, props = {}, handlers = {}) {
  const bridge = createFakeBridge({ full_disk_access_status: { granted: false }, ...handlers });
  const all = { entry: catalogueEntry(platform), state: AVAILABLE, profiles: [], wa: { phase: 'idle' }, activeInboxes: [],
    activeCalendars: [], extensionConnected: false, bridge, ...actions(), ...props };
  await act(async () => root.render(<PlatformSetupPage {...all} />));
  await act(async () => {});
  return { ...all, rerender: (more) => act(async () => root.render(<PlatformSetupPage {...all} {...more} />)) };
}
const text = () => host.textContent;
const button = (label) => [...host.querySelectorAll('button')].find((b) => b.textContent === label);
const click = (el) => act(async () => el.dispatchEvent(new MouseEvent('click', { bubbles: true })));
const typeInto = (input, value) =>
  act(async () => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
const enter = (input) => act(async () => input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })));

describe('the frame', () => {
  test.each([
    ['imessage', 'Velto reads your Messages database'],
    ['email', 'Email uses the gog CLI'],
    ['calendar', 'Calendar uses the same gog CLI'],
    ['whatsapp', 'Your phone stays the primary device'],
    ['x', 'coming soon'],
    ['telegram', 'coming soon'],
    ['linkedin', 'Velto reads LinkedIn through your logged-in browser session'],
  ])('%s shows its body', async (platform, body) => {
    const page = await show(platform, {}, { gog_status: { installed: false, path: null } });
    expect(host.querySelector(`[data-setup-page="${platform}"]`)).toBeTruthy();
    expect(text()).toContain(page.entry.blurb);
    expect(text()).toContain(body);
    await click(button('← Connections'));
    expect(page.onBack).toHaveBeenCalled();
  });

  test('badges and the method hint', async () => {
    await show('linkedin');
    expect(host.querySelector('[title="browser session"]').textContent).toBe('extension');
    expect(host.querySelector('[title="Read + send (draft → approve → send)"]').textContent).toBe('↑ send');
    expect(text()).toContain('browser session');
  });
});

const NO_DB = 'chat.db not found. Is this a Mac with Messages?';
const UNREADABLE = 'Failed to open chat.db: unable to open database file. Is Full Disk Access granted?';
const MISSING = 'WhatsApp sidecar velto-whatsapp not found. Looked for it at: $VELTO_WA_DIR (not set), /opt/velto/velto-whatsapp';

describe('iMessage', () => {
  test.each([
    ['not added', AVAILABLE, ['It needs Full Disk Access first:', 'Grant Full Disk Access'], 'Add iMessage'],
    ['added, nothing yet', ACTIVE(0), ['Connected', "Nothing showing yet", 'Grant Full Disk Access'], '↻ Re-sync'],
    ['added with conversations', ACTIVE(12), ['Connected · 12 conversations', 'Reading Messages from this Mac.'], '↻ Re-sync'],
    ['no Messages database: the error under the offer', AVAILABLE, [NO_DB, 'Add iMessage'], 'Add iMessage', NO_DB],
    ['switched on, never read', { kind: 'pending', count: 0 }, ['Not reading Messages yet', UNREADABLE, 'Grant Full Disk Access'], '↻ Try again', UNREADABLE],
  ])('%s', async (_name, state, lines, action, imessageError = null) => {
    const page = await show('imessage', { state, imessageError });
    for (const line of lines) expect(text()).toContain(line);
    if (state.kind !== 'active') expect(text()).not.toMatch(/connected/i);
    expect(host.querySelector('[data-error-line]')?.textContent ?? null).toBe(imessageError);
    await click(button(action));
    expect(page.onConnectImessage).toHaveBeenCalled();
  });
});

describe('WhatsApp', () => {
  test.each([
    ['syncing wins over active', ACTIVE(3), { phase: 'syncing' }, 'Syncing recent messages…', null],
    ['active', ACTIVE(3), { phase: 'open' }, 'Linked · 3 conversations', ['Unlink this device', 'onUnlinkWhatsapp']],
    ['connecting', AVAILABLE, { phase: 'connecting' }, 'Connecting…', null],
    ['relink', { kind: 'relink', count: 0 }, { phase: 'idle' }, 'This device was unlinked', ['Re-link WhatsApp', 'onRelinkWhatsapp']],
    ['an empty qr', AVAILABLE, { phase: 'qr', qr: '' }, 'mirrors messages locally', ['Add WhatsApp', 'onConnectWhatsapp']],
    // A sidecar that cannot be found: its error instead of a wait that never ends.
    ['missing, instead of connecting', AVAILABLE, { phase: 'connecting' }, MISSING, ['Try again', 'onConnectWhatsapp'], MISSING],
    ['missing, instead of reconnecting', { kind: 'linking', count: 0 }, { phase: 'idle' }, MISSING, ['Try again', 'onConnectWhatsapp'], MISSING],
    ['missing, while linked the link shows', ACTIVE(3), { phase: 'open' }, 'Linked · 3 conversations', null, MISSING],
  ])('%s', async (_name, state, wa, line, act2, waError = null) => {
    const page = await show('whatsapp', { state, wa, waError });
    expect(text()).toContain(line);
    if (line === MISSING) expect(text()).not.toMatch(/connecting…/i);
    if (act2) {
      await click(button(act2[0]));
      expect(page[act2[1]]).toHaveBeenCalled();
    }
  });

  test('the code is drawn 220 px, level L, black on white, without a margin, and redrawn per frame', async () => {
    const page = await show('whatsapp', { wa: { phase: 'qr', qr: 'frame-1' } });
    expect(text()).toContain('Scan to link this device');
    expect(qr.calls).toHaveLength(1);
    expect(qr.calls[0]).toMatchObject({
      text: 'frame-1',
      options: { width: 220, margin: 0, errorCorrectionLevel: 'L', color: { dark: '#000000', light: '#ffffff' } },
    });
    expect(qr.calls[0].canvas.parentElement.style.padding).toBe('16px');
    await page.rerender({ wa: { phase: 'qr', qr: 'frame-2' } });
    expect(qr.calls.map((c) => c.text)).toEqual(['frame-1', 'frame-2']);
  });
});

describe('the API page', () => {
  test('active shows the count with its plural; nothing is invoked', async () => {
    await show('x', { state: ACTIVE(1) });
    expect(text()).toContain('Connected · 1 conversation');
    expect(text()).not.toContain('1 conversations');
  });
});

describe('Gmail and Calendar', () => {
  const installed = { gog_status: { installed: true, path: '/usr/local/bin/gog' }, gog_authorize: null };

  test('a connected inbox is not offered again; the note counts it; a failing add shows its error', async () => {
    const page = await show('email', { activeInboxes: ['ann@x.com'], onConnectEmail: vi.fn(() => Promise.reject('quota')) }, {
      ...installed,
      gog_auth_list: [{ address: 'Ann@X.com', services: ['gmail'] }, { address: 'bob@x.com', services: ['gmail'] }],
    });
    expect(text()).toContain('1 inbox already connected · manage it in the connections list');
    expect(text()).not.toContain('Ann@X.com');
    await click(button('Add'));
    expect(page.onConnectEmail).toHaveBeenCalledWith('bob@x.com');
    expect(host.querySelector('[data-error-line]').textContent).toBe('quota');
    expect(button('Add').disabled).toBe(false);
  });

  test('the add-account field: disabled while blank, trims and lower-cases, "Authorizing…" until the event', async () => {
    const page = await show('email', { activeInboxes: ['a@x.com'] }, { ...installed, gog_auth_list: [{ address: 'a@x.com' }] });
    expect(text()).toContain('All authorized inboxes are connected. Authorize another account below.');
    expect(button('Authorize ↗').disabled).toBe(true);
    const field = host.querySelector('input[placeholder="add another Google account…"]');
    await typeInto(field, '  New@X.com ');
    await enter(field);
    expect(page.bridge.callsOf('gog_authorize')[0].args).toEqual({ address: 'new@x.com', services: 'gmail' });
    expect(button('Authorizing…').disabled).toBe(true);
    expect(text()).toContain('Complete the consent in your browser');
    await act(async () => page.bridge.emit('gog-auth-updated', null));
    expect(button('Authorize ↗')).toBeTruthy();
    expect(page.bridge.callsOf('gog_auth_list')).toHaveLength(2);
  });

  test.each([
    ['email', 'Install it: brew install gogcli', 'Authorize an inbox: gog auth login'],
    ['calendar', 'Install: brew install gogcli', 'Authorize with Calendar: gog auth add <you@gmail.com>'],
  ])('%s without gog: the steps, the website and Re-check', async (platform, install, authorize) => {
    let installed = false;
    const page = await show(platform, {}, { gog_status: () => ({ installed, path: installed ? '/bin/gog' : null }), gog_auth_list: [], gog_calendar_list: [] });
    expect(text()).toContain(install);
    expect(text()).toContain(authorize);
    await click(button('gogcli.sh ↗'));
    expect(page.bridge.callsOf('openUrl')[0].args.url).toBe('https://gogcli.sh');
    installed = true;
    await click(button('↻ Re-check'));
    expect(text()).not.toContain(install);
  });

  test('installed without Gmail accounts asks for a terminal login', async () => {
    await show('email', {}, { ...installed, gog_auth_list: [] });
    expect(text()).toContain('gog is installed, but no Gmail-authorized inbox yet.');
    expect(button('↻ Re-check for inboxes')).toBeTruthy();
  });

  test('an account without the Calendar scope is only under "Needs the Calendar scope"', async () => {
    const page = await show('calendar', { activeCalendars: ['a@x.com'] }, {
      ...installed,
      gog_calendar_list: [
        { address: 'a@x.com', hasCalendar: true },
        { address: 'b@x.com', hasCalendar: true },
        { address: 'c@x.com', hasCalendar: false },
      ],
    });
    expect(text()).toContain('1 calendar already connected');
    const scope = host.querySelector('[data-section="needs-scope"]');
    expect(scope.textContent).toContain('c@x.com');
    expect([...host.querySelectorAll('button')].filter((b) => b.textContent === 'Add')).toHaveLength(1);
    await click(button('Grant Calendar ↗'));
    expect(page.bridge.callsOf('gog_authorize')[0].args).toEqual({ address: 'c@x.com', services: 'gmail,calendar' });
    expect(scope.textContent).toContain('Authorizing…');
    expect(scope.textContent).toContain('Complete the consent in your browser');
    await click(button('Add'));
    expect(page.onConnectCalendar).toHaveBeenCalledWith('b@x.com');
  });
});

describe('the extension page', () => {
  const slackField = () => host.querySelector('[data-field="workspace"]');

  test('one profile is selected without a click; with two nothing is and "Add LinkedIn" stays disabled', async () => {
    await show('linkedin', { profiles: [p1] });
    expect(host.querySelector('[data-profile="p1"]').getAttribute('aria-pressed')).toBe('true');
    expect(button('Add LinkedIn').disabled).toBe(false);
    act(() => root.unmount());
    root = createRoot(host);
    await show('linkedin', { profiles: [p1, p2] });
    expect(host.querySelector('[aria-pressed="true"]')).toBeNull();
    expect(button('Add LinkedIn').disabled).toBe(true);
  });

  test('Slack refuses a bad workspace and declares its label, then empties the fields', async () => {
    const page = await show('slack', { profiles: [p1] });
    expect(button('Add Slack workspace').disabled).toBe(true);
    expect(host.querySelector('[data-workspace-hint]')).toBeNull();
    await typeInto(slackField(), 'evil.example/x#');
    expect(button('Add Slack workspace').disabled).toBe(true);
    expect(host.querySelector('[data-workspace-hint]')).toBeTruthy();
    await enter(slackField());
    expect(page.onDeclare).not.toHaveBeenCalled();
    await typeInto(slackField(), 'https://Acme.slack.com/archives/C1');
    await enter(slackField());
    expect(page.onDeclare).toHaveBeenCalledWith({ workspaceHint: 'acme', profileId: 'p1' });
    expect(slackField().value).toBe('');
  });

  test.each([
    ['pending: the connection moves at once', { kind: 'pending', count: 0 }, [['c1', 'p2']]],
    ['active: only the selection changes', ACTIVE(4), []],
  ])('choosing a profile, %s', async (_name, state, moves) => {
    const page = await show('linkedin', { state, profiles: [p1, p2], extensionConnected: true, targetConnectionId: 'c1' });
    if (state.kind === 'active') {
      expect(host.querySelectorAll('[data-profile]')).toHaveLength(2);
    }
    await click(host.querySelector('[data-profile="p2"]'));
    expect(page.onTargetProfile.mock.calls).toEqual(moves);
    expect(host.querySelector('[data-profile="p2"]').getAttribute('aria-pressed')).toBe('true');
  });

  test('an active bound account lists only its profile until "＋ Add another", which Cancel undoes', async () => {
    const page = await show('linkedin', {
      state: ACTIVE(4), profiles: [p1, p2], extensionConnected: true, targetConnectionId: 'c1', initialProfileId: 'p1', initialLabel: 'Work',
    });
    expect(host.querySelectorAll('[data-profile]')).toHaveLength(1);
    expect(text()).toContain('✓ 4 conversations synced');
    expect(text()).toContain('This LinkedIn account is bound to Work · p1.');
    await click(button('＋ Add another LinkedIn account'));
    expect(text()).toContain('Choose the Chrome profile signed into your other LinkedIn account.');
    expect(button('Add LinkedIn').disabled).toBe(true);
    await click(button('← Cancel'));
    expect(host.querySelector('[data-profile="p1"]').getAttribute('aria-pressed')).toBe('true');
    expect(page.onDeclare).not.toHaveBeenCalled();
  });

  test('fetching: disabled with the hint while the profile is offline, sent to the profile when online', async () => {
    const base = { state: { kind: 'needs_session', count: 1 }, profiles: [p1, p2], extensionConnected: true, targetConnectionId: 'c1' };
    const page = await show('linkedin', { ...base, initialProfileId: 'p2' });
    expect(text()).toContain('1 conversation preserved');
    expect(button('Reconnect & fetch').disabled).toBe(true);
    expect(text()).toContain('Home is offline');
    await page.rerender({ ...base, initialProfileId: 'p1' });
    expect(button('Reconnect & fetch').disabled).toBe(false);
    await click(button('Reconnect & fetch'));
    expect(page.onFetch).toHaveBeenCalledWith('p1');
  });

  test('the label of the target connection is saved on leaving the field', async () => {
    const page = await show('linkedin', { state: { kind: 'pending', count: 0 }, profiles: [p1], extensionConnected: true, targetConnectionId: 'c9' });
    const field = host.querySelector('input[placeholder="e.g. Personal LinkedIn"]');
    await typeInto(field, ' Recruiting ');
    await act(async () => field.dispatchEvent(new FocusEvent('focusout', { bubbles: true })));
    expect(page.onUpdateLabel).toHaveBeenCalledWith('c9', ' Recruiting ');
  });

  test('without the extension the first step asks to install it', async () => {
    await show('linkedin', { state: { kind: 'pending', count: 0 } });
    expect(text()).toContain('Install the Velto extension');
    expect(text()).toContain('choose a browser profile above');
  });
});
