// Starts Debian's Chromium through playwright-core with the flags the tests use everywhere,
// on a fresh profile folder, and keeps every request on this machine.
import { mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

export const CHROMIUM = process.env.VELTO_CHROMIUM || '/usr/bin/chromium';

const FLAGS = [
  '--headless=new',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export async function launchBrowser({ width = 1200, height = 840 } = {}) {
  const profile = await mkdtemp(path.join(os.tmpdir(), 'velto-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: false, // --headless=new is among the flags
    args: FLAGS, // playwright adds --user-data-dir for the fresh profile
    viewport: { width, height },
    timeout: 60_000,
  });
  // Whatever would leave 127.0.0.1 is refused, so no test depends on the network.
  await context.route(/^(?!http:\/\/127\.0\.0\.1[:/])/, (route) => route.abort());
  return {
    context,
    async close() {
      await context.close().catch(() => {});
      await rm(profile, { recursive: true, force: true });
    },
  };
}
