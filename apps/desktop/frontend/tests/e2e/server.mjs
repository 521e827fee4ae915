// The browser tests' server: serves the built page on 127.0.0.1 and stands in for the
// desktop window's bridge. The page's test bridge posts each command to /__test/invoke,
// which hands it to the backend; events reach the page through /__test/events.
import { createReadStream } from 'node:fs';
import { stat } from 'node:fs/promises';
import http from 'node:http';
import path from 'node:path';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
  '.json': 'application/json',
};
const MAX_BODY = 1 << 20;

function readBody(req) {
  return new Promise((resolve, reject) => {
    let size = 0;
    const chunks = [];
    req.on('data', (c) => {
      size += c.length;
      if (size > MAX_BODY) {
        reject(new Error('request too large'));
        req.destroy();
      } else chunks.push(c);
    });
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

function send(res, status, type, body) {
  res.writeHead(status, { 'content-type': type, 'cache-control': 'no-store' });
  res.end(body);
}

// backend: { invoke(name, args) -> Promise of the answer, rejecting with the error text }.
export async function startServer({ distDir, backend }) {
  const root = path.resolve(distDir);
  const streams = new Set();
  const invocations = [];

  async function serveFile(res, urlPath) {
    const rel = decodeURIComponent(urlPath === '/' ? '/index.html' : urlPath);
    const file = path.resolve(root, '.' + rel);
    if (file !== root && !file.startsWith(root + path.sep)) return send(res, 403, 'text/plain', 'forbidden');
    try {
      const info = await stat(file);
      if (!info.isFile()) throw new Error('not a file');
    } catch {
      return send(res, 404, 'text/plain', 'not found');
    }
    res.writeHead(200, {
      'content-type': TYPES[path.extname(file)] ?? 'application/octet-stream',
      'cache-control': 'no-store',
    });
    createReadStream(file).pipe(res);
  }

  async function handleInvoke(req, res) {
    let name;
    let args;
    try {
      ({ name, args } = JSON.parse(await readBody(req)));
    } catch (err) {
      return send(res, 400, 'application/json', JSON.stringify({ error: `bad request: ${err.message}` }));
    }
    const entry = { name, args, at: Date.now() };
    invocations.push(entry);
    try {
      entry.ok = await backend.invoke(name, args ?? {});
      send(res, 200, 'application/json', JSON.stringify({ ok: entry.ok === undefined ? null : entry.ok }));
    } catch (err) {
      entry.error = typeof err === 'string' ? err : String(err?.message ?? err);
      send(res, 200, 'application/json', JSON.stringify({ error: entry.error }));
    }
  }

  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (req.method === 'POST' && url.pathname === '/__test/invoke') return void handleInvoke(req, res);
    if (req.method === 'GET' && url.pathname === '/__test/events') {
      res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-store', connection: 'keep-alive' });
      res.write(': open\n\n');
      streams.add(res);
      req.on('close', () => streams.delete(res));
      return;
    }
    if (req.method === 'GET') return void serveFile(res, url.pathname);
    send(res, 405, 'text/plain', 'method not allowed');
  });

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  const { port } = server.address();

  return {
    url: `http://127.0.0.1:${port}/`,
    invocations,
    eventStreams: () => streams.size,
    // Delivers one backend event: the payload as the JSON text the window would hand over.
    emit(name, payloadText) {
      const data = JSON.stringify({ name, payload: payloadText });
      for (const res of streams) res.write(`data: ${data}\n\n`);
    },
    close() {
      for (const res of streams) res.end();
      streams.clear();
      return new Promise((resolve) => {
        server.close(() => resolve());
        server.closeAllConnections?.();
      });
    },
  };
}

// What the page runs before its own script: the test bridge that src/bridge.js uses when
// the window's native handlers are absent, and the event stream from the server. The page
// keeps its own list of what it asked, with what and when by its clock (window.__veltoAsked), written
// as it asks, before the request is on its way.
export function testBridgeScript() {
  return `(() => {
    window.__veltoAsked = [];
    const post = (name, args) => (
      window.__veltoAsked.push({ name, args, at: Date.now() }),
      fetch('/__test/invoke', {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ name, args }),
      })
        .then((r) => r.json())
        .then((e) => ('error' in e ? Promise.reject(e.error) : e.ok)));
    window.__veltoTestBridge = {
      invoke: post,
      openUrl: (url) => post('__open_url', { url }),
    };
    window.__veltoEventsOpen = false;
    const source = new EventSource('/__test/events');
    source.onopen = () => { window.__veltoEventsOpen = true; };
    source.onmessage = (m) => {
      const { name, payload } = JSON.parse(m.data);
      if (typeof window.__veltoDispatch === 'function') window.__veltoDispatch(name, payload);
    };
  })();`;
}
