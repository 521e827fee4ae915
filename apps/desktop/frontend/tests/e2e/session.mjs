// What every browser test file shares: the programs named by the environment, the check
// that they are there, and one session of the real backend (the command harness over a
// fresh base directory), the test server and Chromium on the built page.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { CHROMIUM, launchBrowser } from './browser.mjs';
import { startHarness } from './harness.mjs';
import { startServer, testBridgeScript } from './server.mjs';

export const DIST = process.env.VELTO_FRONTEND_DIST;
export const HARNESS = process.env.VELTO_HARNESS;
export const STORE_HELPER = process.env.VELTO_STORE_HELPER;
export const FAKE_GOG = process.env.VELTO_FAKE_GOG;
export const FAKE_WHATSAPP = process.env.VELTO_FAKE_WHATSAPP;
export const SHOTS = process.env.VELTO_SCREENSHOT_DIR || os.tmpdir();
export const WAIT = { timeout: 15_000 };

// The fake programs a file may need besides the page, the harness and the store helper.
const PROGRAMS = {
  VELTO_FAKE_GOG: 'the fake gog',
  VELTO_FAKE_WHATSAPP: 'the fake WhatsApp sidecar',
};

// The `skip` option of a file's describe: false when everything is there, else what is
// missing. Run by the build's test suite (VELTO_BROWSER_TESTS_REQUIRED=1), a missing piece
// is also a failing test rather than a skip alone.
export function missingFor(extraPrograms = []) {
  const missing = [
    [DIST && existsSync(path.join(DIST, 'index.html')), 'VELTO_FRONTEND_DIST (the built page)'],
    [HARNESS && existsSync(HARNESS), 'VELTO_HARNESS (the command harness)'],
    [STORE_HELPER && existsSync(STORE_HELPER), 'VELTO_STORE_HELPER (the store helper)'],
    ...extraPrograms.map((name) => [process.env[name] && existsSync(process.env[name]), `${name} (${PROGRAMS[name]})`]),
    [existsSync(CHROMIUM), CHROMIUM],
  ].filter(([ok]) => !ok).map(([, what]) => what);
  if (!missing.length) return false;
  if (process.env.VELTO_BROWSER_TESTS_REQUIRED === '1') {
    test('the browser tests have what they need', () => assert.fail(`missing ${missing.join(', ')}`));
  }
  return `missing ${missing.join(', ')}`;
}

export async function waitUntil(check, what, timeout = WAIT.timeout) {
  const deadline = Date.now() + timeout;
  while (!(await check())) {
    if (Date.now() > deadline) assert.fail(`timed out: ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Starts the harness over a fresh base directory, the server and a page on the built page
// with the test bridge, the page's uncaught errors gathered in pageErrors. In order:
//   prepare(base)        before the harness starts: the files it is to find there
//   harnessEnv(base)     more environment for the harness and the programs it starts
//   fill(harness, base)  once the harness answers, before the page loads: the store's content
//   eventText(payload)   when given, the backend's events reach the page with this text
//   backend(harness)     what the server hands the commands to (the harness itself by default)
//   cleanup(base)        in close(), once all is closed, before the base directory goes
//   clock                when true, the page's timers and Date run on page.clock, installed
//                        before the page loads: it keeps real time until a test pauses it
// Resolves with { base, harness, server, browser, page, pageErrors, requests, close }, where
// requests holds the URL of every request the page made.
export async function openSession({ name, prepare, harnessEnv, fill, eventText, backend, cleanup, clock } = {}) {
  const session = {
    pageErrors: [],
    requests: [],
    async close() {
      await session.browser?.close();
      await session.server?.close();
      await session.harness?.close();
      if (cleanup && session.base) await cleanup(session.base);
      if (session.base) await rm(session.base, { recursive: true, force: true });
    },
  };
  try {
    const base = (session.base = await mkdtemp(path.join(os.tmpdir(), `velto-e2e-${name}-`)));
    await prepare?.(base);
    const onEvent = eventText && ((event, payload) => session.server?.emit(event, eventText(payload)));
    const harness = (session.harness = await startHarness({
      program: HARNESS,
      home: base,
      storeHelper: STORE_HELPER,
      env: harnessEnv?.(base),
      onEvent,
    }));
    await fill?.(harness, base);
    const server = (session.server = await startServer({ distDir: DIST, backend: backend ? backend(harness) : harness }));
    const browser = (session.browser = await launchBrowser());
    const page = (session.page = await browser.context.newPage());
    page.on('pageerror', (err) => session.pageErrors.push(String(err)));
    page.on('request', (request) => session.requests.push(request.url()));
    await page.addInitScript(testBridgeScript());
    if (clock) await page.clock.install();
    await page.goto(server.url, WAIT);
  } catch (err) {
    await session.close().catch(() => {});
    throw err;
  }
  return session;
}
