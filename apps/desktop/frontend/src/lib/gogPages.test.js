import { describe, expect, test, vi } from 'vitest';
import { createFakeBridge } from '../testing/fakeBridge.js';
import { createGogPage } from './gogPages.js';

async function started(handlers, services = 'gmail') {
  const bridge = createFakeBridge(handlers);
  const onChange = vi.fn();
  const page = createGogPage({ invoke: bridge.invoke, listen: bridge.listen, services, onChange });
  page.start();
  await vi.waitFor(() => expect(page.getState().status).not.toBeNull());
  await vi.waitFor(() => expect(page.getState().loading).toBe(false));
  return { bridge, page, onChange };
}

describe('createGogPage', () => {
  test.each([
    ['not installed', { installed: false, path: null }],
    ['a failing status', () => Promise.reject('boom')],
  ])('%s: no account list is asked for', async (_name, answer) => {
    const { bridge, page } = await started({ gog_status: answer });
    expect(page.getState().status).toEqual({ installed: false, path: null });
    expect(bridge.callsOf('gog_auth_list')).toHaveLength(0);
  });

  test('installed: the list loads; a failing list shows its error until the next good load', async () => {
    let fail = true;
    const { page } = await started({
      gog_status: { installed: true, path: '/bin/gog' },
      gog_auth_list: () => (fail ? Promise.reject('gog: keychain locked') : [{ address: 'a@x.com', services: ['gmail'] }]),
    });
    expect(page.getState().error).toBe('gog: keychain locked');
    fail = false;
    await page.reload();
    expect(page.getState()).toMatchObject({ error: null, accounts: [{ address: 'a@x.com' }] });
  });

  test('authorising trims and lower-cases, and lasts until "gog-auth-updated" reloads the list', async () => {
    const { bridge, page } = await started(
      { gog_status: { installed: true, path: '/bin/gog' }, gog_calendar_list: [], gog_authorize: null },
      'gmail,calendar',
    );
    await page.authorize('   ');
    expect(bridge.callsOf('gog_authorize')).toHaveLength(0);
    await page.authorize('  Ann@Example.COM ');
    expect(bridge.callsOf('gog_authorize')[0].args).toEqual({ address: 'ann@example.com', services: 'gmail,calendar' });
    expect(page.getState().authorizing).toBe('ann@example.com');
    bridge.emit('gog-auth-updated', null);
    expect(page.getState().authorizing).toBeNull();
    await vi.waitFor(() => expect(bridge.callsOf('gog_calendar_list')).toHaveLength(2));
    page.stop();
    expect(bridge.listenerCount('gog-auth-updated')).toBe(0);
  });

  test('a failing authorisation or add shows its error and frees the buttons', async () => {
    const { page } = await started({
      gog_status: { installed: true, path: '/bin/gog' },
      gog_auth_list: [],
      gog_authorize: () => Promise.reject('no browser'),
    });
    await page.authorize('a@x.com');
    expect(page.getState()).toMatchObject({ authorizing: null, error: 'no browser' });
    await page.add('a@x.com', () => Promise.reject('connect failed'));
    expect(page.getState()).toMatchObject({ adding: null, error: 'connect failed' });
    await page.add('a@x.com', () => Promise.resolve());
    expect(page.getState()).toMatchObject({ adding: null, error: null });
  });
});
