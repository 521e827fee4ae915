// The shell over the page's real bridge module: events as the window delivers them
// (payload as JSON text) and commands through the test hook of the bridge.
import { afterEach, expect, test, vi } from 'vitest';
import { createShell } from './shell.js';

const SNAP = JSON.stringify({ platforms: { slack: { accounts: [], conversations: [] } } });

afterEach(() => {
  delete globalThis.window;
  vi.useRealTimers();
});

test('events and commands through the bridge module reach the shell', async () => {
  vi.useFakeTimers();
  const invoked = [];
  globalThis.window = {
    __veltoTestBridge: {
      invoke: async (name) => {
        invoked.push(name);
        if (name === 'load_conversations') return SNAP;
        if (name === 'list_connections') return [];
        if (name === 'get_setting') return null;
        throw `Command ${name} not found`;
      },
    },
  };
  vi.resetModules();
  const bridge = await import('../bridge.js');
  const shell = createShell(bridge);
  shell.start();
  await vi.advanceTimersByTimeAsync(0);
  expect(shell.getState()).toMatchObject({ loading: false, error: null });

  // the ingest pass sends the snapshot text; the WhatsApp snapshot ingest sends an empty one
  window.__veltoDispatch('conversations-updated', JSON.stringify('{"platforms":{}}'));
  expect(shell.getState().snapshot).toEqual({ platforms: {} });
  window.__veltoDispatch('conversations-updated', '');
  await vi.advanceTimersByTimeAsync(0);
  expect(invoked.filter((n) => n === 'load_conversations')).toHaveLength(2);
  expect(Object.keys(shell.getState().snapshot.platforms)).toEqual(['slack']);

  window.__veltoDispatch('open-connection', JSON.stringify('slack'));
  expect(shell.getState()).toMatchObject({ view: 'connections', openPlatformRequest: { platform: 'slack' } });
  window.__veltoDispatch('whatsapp-status', JSON.stringify({ type: 'qr', data: { qr: 'abc' } }));
  expect(shell.getState().wa).toEqual({ phase: 'qr', qr: 'abc' });

  // an unregistered command's text reaches the page as the backend wrote it
  await shell.actions.connectImessage();
  expect(shell.getState().imessageError).toBe('Command connect_imessage not found');

  shell.stop();
  window.__veltoDispatch('open-connection', JSON.stringify('linkedin'));
  expect(shell.getState().openPlatformRequest.platform).toBe('slack');
});
