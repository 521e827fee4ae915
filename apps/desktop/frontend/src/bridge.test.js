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

describe('invokeJson', () => {
  const SNAP = { platforms: { slack: { conversations: [{ id: 'c1', name: 'Zoë "Z" \u2028 </script>' }] } } };

  it('asks for the text as JSON and parses the marked answer once', async () => {
    const posted = installWindow(() => `json:${JSON.stringify(SNAP)}`);
    const { invokeJson } = await freshBridge();
    const parse = vi.spyOn(JSON, 'parse');
    await expect(invokeJson('load_conversations')).resolves.toEqual(SNAP);
    expect(parse).toHaveBeenCalledTimes(1);
    parse.mockRestore();
    expect(posted).toEqual([{ name: 'load_conversations', args: {}, json: true }]);
  });

  it('gives the same value as invoke and the caller parsing its text', async () => {
    // [marked answer, envelope of the same text] for the backend's two ways to answer
    const texts = [JSON.stringify(SNAP), '[1,{"a":null}]', '{}', 'not json', '', 'null', '5', '"s"', '{"error":"x"}'];
    for (const text of texts) {
      installWindow(() => JSON.stringify({ ok: text }));
      let bridge = await freshBridge();
      const viaText = await bridge.invoke('load_conversations');
      let want;
      try {
        const v = JSON.parse(viaText);
        want = v !== null && typeof v === 'object' ? v : viaText;
      } catch {
        want = viaText;
      }
      installWindow(() => `json:${text}`);
      bridge = await freshBridge();
      await expect(bridge.invokeJson('load_conversations')).resolves.toEqual(want);
      // a backend that answers with the envelope anyway
      installWindow(() => JSON.stringify({ ok: text }));
      bridge = await freshBridge();
      const envelopeAnswer = await bridge.invokeJson('load_conversations');
      expect(envelopeAnswer).toEqual(viaText);
    }
  });

  it('reads envelopes as invoke does: values, errors and garbage', async () => {
    installWindow(() => JSON.stringify({ ok: { n: 1 } }));
    let bridge = await freshBridge();
    await expect(bridge.invokeJson('x')).resolves.toEqual({ n: 1 });
    installWindow(() => JSON.stringify({ error: 'Command x not found' }));
    bridge = await freshBridge();
    await expect(bridge.invokeJson('x')).rejects.toBe('Command x not found');
    installWindow(() => 'not json');
    bridge = await freshBridge();
    await expect(bridge.invokeJson('x')).rejects.toMatch(/^Malformed answer/);
    installWindow(() => { throw new Error('handler gone'); });
    bridge = await freshBridge();
    await expect(bridge.invokeJson('x')).rejects.toBe('handler gone');
  });

  it('through the test hook, parses a JSON text answer and passes the rest on', async () => {
    const answers = { snap: JSON.stringify(SNAP), plain: 'plain', none: null, obj: { a: 1 } };
    globalThis.window = { __veltoTestBridge: { invoke: async (name) => answers[name] } };
    const { invokeJson } = await freshBridge();
    await expect(invokeJson('snap')).resolves.toEqual(SNAP);
    await expect(invokeJson('plain')).resolves.toBe('plain');
    await expect(invokeJson('none')).resolves.toBe(null);
    await expect(invokeJson('obj')).resolves.toEqual({ a: 1 });
  });
});
