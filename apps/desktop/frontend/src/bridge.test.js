import { afterEach, describe, expect, it, vi } from 'vitest';

// A stand-in for the window's script message handlers, answering like the backend.
function installWindow(answer) {
  const posted = [];
  globalThis.window = {
    webkit: {
      messageHandlers: {
        veltoInvoke: { postMessage: async (m) => { posted.push(m); return answer(m); } },
        veltoOpen: { postMessage: async (m) => { posted.push(m); return answer(m); } },
      },
    },
  };
  return posted;
}

async function freshBridge() {
  vi.resetModules();
  return import('./bridge.js');
}

afterEach(() => {
  delete globalThis.window;
});

describe('invoke', () => {
  it('posts the name and arguments and resolves with the answer', async () => {
    const posted = installWindow(() => JSON.stringify({ ok: { dataDir: '/x' } }));
    const { invoke } = await freshBridge();
    await expect(invoke('get_data_paths')).resolves.toEqual({ dataDir: '/x' });
    expect(posted).toEqual([{ name: 'get_data_paths', args: {} }]);
  });

  it('resolves with null and with falsy values unchanged', async () => {
    const cases = [null, false, 0, ''];
    for (const value of cases) {
      installWindow(() => JSON.stringify({ ok: value }));
      const { invoke } = await freshBridge();
      await expect(invoke('get_setting', { key: 'k' })).resolves.toBe(value);
    }
  });

  it('rejects with the error text as a string', async () => {
    installWindow(() => JSON.stringify({ error: 'Command nope not found' }));
    const { invoke } = await freshBridge();
    await expect(invoke('nope')).rejects.toBe('Command nope not found');
  });

  it('rejects when the handler itself fails or answers garbage', async () => {
    installWindow(() => { throw new Error('handler gone'); });
    let bridge = await freshBridge();
    await expect(bridge.invoke('x')).rejects.toBe('handler gone');
    installWindow(() => 'not json');
    bridge = await freshBridge();
    await expect(bridge.invoke('x')).rejects.toMatch(/^Malformed answer/);
  });

  it('rejects without a backend', async () => {
    globalThis.window = {};
    const { invoke } = await freshBridge();
    await expect(invoke('x')).rejects.toBe('The Velto backend is not available');
  });
});

describe('listen', () => {
  it('delivers parsed payloads until unsubscribed', async () => {
    installWindow(() => '{}');
    const { listen } = await freshBridge();
    const seen = [];
    const stop = listen('conversations-updated', (p) => seen.push(p));
    window.__veltoDispatch('conversations-updated', JSON.stringify('{"platforms":{}}'));
    window.__veltoDispatch('conversations-updated', '');
    window.__veltoDispatch('other-event', '1');
    stop();
    window.__veltoDispatch('conversations-updated', '"late"');
    expect(seen).toEqual(['{"platforms":{}}', null]);
  });
});

describe('openUrl', () => {
  it('posts the address to the opener', async () => {
    const posted = installWindow(() => JSON.stringify({ ok: null }));
    const { openUrl } = await freshBridge();
    await expect(openUrl('https://example.org')).resolves.toBeNull();
    expect(posted).toEqual([{ url: 'https://example.org' }]);
  });
});
