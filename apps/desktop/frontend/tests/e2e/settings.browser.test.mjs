// The Settings view and the first-run onboarding in Debian's Chromium against the real
// backend (the command harness over a fresh base directory).
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, readdir, rm, symlink } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { CHROMIUM, launchBrowser } from './browser.mjs';
import { startHarness } from './harness.mjs';
import { startServer, testBridgeScript } from './server.mjs';

const DIST = process.env.VELTO_FRONTEND_DIST;
const HARNESS = process.env.VELTO_HARNESS;
const STORE_HELPER = process.env.VELTO_STORE_HELPER;
const SHOTS = process.env.VELTO_SCREENSHOT_DIR || os.tmpdir();
const WAIT = { timeout: 15_000 };

async function waitUntil(check, what) {
  const deadline = Date.now() + WAIT.timeout;
  while (!(await check())) {
    if (Date.now() > deadline) assert.fail(`timed out: ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

const missing = [
  [DIST && existsSync(path.join(DIST, 'index.html')), 'VELTO_FRONTEND_DIST (the built page)'],
  [HARNESS && existsSync(HARNESS), 'VELTO_HARNESS (the command harness)'],
  [STORE_HELPER && existsSync(STORE_HELPER), 'VELTO_STORE_HELPER (the store helper)'],
  [existsSync(CHROMIUM), CHROMIUM],
].filter(([ok]) => !ok).map(([, what]) => what);

if (process.env.VELTO_BROWSER_TESTS_REQUIRED === '1' && missing.length) {
  test('the browser tests have what they need', () => assert.fail(`missing ${missing.join(', ')}`));
}

describe('Settings and onboarding against the backend', { skip: missing.length ? `missing ${missing.join(', ')}` : false }, () => {
  let base;
  let desktop;
  let harness;
  let server;
  let browser;
  let page;
  const pageErrors = [];

  before(async () => {
    base = await mkdtemp(path.join(os.tmpdir(), 'velto-e2e-settings-'));
    desktop = path.join(base, 'Desktop');
    // The bundle reveals its folder with xdg-open: a do-nothing one comes first on PATH.
    const tools = path.join(base, 'tools');
    await mkdir(tools);
    await symlink('/bin/true', path.join(tools, 'xdg-open'));
    process.env.XDG_DESKTOP_DIR = desktop;
    process.env.PATH = `${tools}:${process.env.PATH}`;
    harness = await startHarness({ program: HARNESS, home: base, storeHelper: STORE_HELPER });
    server = await startServer({ distDir: DIST, backend: harness });
    browser = await launchBrowser();
    page = await browser.context.newPage();
    page.on('pageerror', (err) => pageErrors.push(String(err)));
    await page.addInitScript(testBridgeScript());
    await page.goto(server.url, WAIT);
  });

  after(async () => {
    await browser?.close();
    await server?.close();
    await harness?.close();
    if (base) await rm(base, { recursive: true, force: true });
  });

  const stored = (key) => harness.invoke('get_setting', { key });
  const shot = async (name) => {
    await mkdir(SHOTS, { recursive: true });
    await page.screenshot({ path: path.join(SHOTS, name), fullPage: true });
  };

  test('the onboarding: "Skip for now" stores the setting and offers the first connection', async () => {
    const offer = page.locator('[data-onboarding=offer]');
    await offer.waitFor(WAIT);
    assert.match(await offer.innerText(), /One inbox for every conversation/);
    await page.getByRole('button', { name: 'Turn on Contacts + iMessage' }).waitFor(WAIT);
    await shot('frontend-onboarding.png');
    await page.getByRole('button', { name: 'Skip for now' }).click();
    await page.getByRole('button', { name: 'Set up your first connection →' }).waitFor(WAIT);
    assert.equal(await page.getByText('Start with your Mac').count(), 0);
    await waitUntil(async () => (await stored('onboarding_local_skipped')) === 'true', 'the skip was stored');
    await page.getByRole('button', { name: 'Set up your first connection →' }).click();
    await page.locator('[data-view=connections]').waitFor(WAIT);
  });

  test('the interval and the auto-send switch store at once; the switch shows the stored state', async () => {
    await page.getByRole('tab', { name: 'Settings', exact: true }).click();
    await page.locator('[data-view=settings]').waitFor(WAIT);
    const paths = await harness.invoke('get_data_paths');
    await page.getByTestId('db-path').filter({ hasText: `stored locally in ${paths.dataDir}/velto.db` }).waitFor(WAIT);
    assert.match(await page.getByTestId('mcp-snippet').innerText(), new RegExp(`"command": "${paths.veltoDir}/bin/velto-mcp"`));
    const interval = (label) => page.getByRole('group', { name: 'Background sync' }).getByRole('button', { name: label });
    assert.equal(await interval('every 1h').getAttribute('aria-pressed'), 'true');
    await interval('every 3h').click();
    await waitUntil(async () => (await stored('sync_interval_minutes')) === '180', 'the interval was stored');
    assert.equal(await interval('every 3h').getAttribute('aria-pressed'), 'true');

    const toggle = page.getByTestId('autosend-toggle');
    await harness.invoke('set_setting', { key: 'agent_autosend_enabled', value: 'true' });
    // shown afresh, the view reads the switch again
    await page.getByRole('tab', { name: 'Inbox', exact: true }).click();
    await page.getByRole('tab', { name: 'Settings', exact: true }).click();
    await toggle.filter({ hasText: '● Enabled — agent can send approved drafts' }).waitFor(WAIT);
    await toggle.click();
    await toggle.filter({ hasText: '○ Disabled — you approve every send' }).waitFor(WAIT);
    assert.equal(await stored('agent_autosend_enabled'), 'false');

    // A write the store refuses: the label stays and the error reaches the banner.
    await harness.sql(
      "CREATE TRIGGER refuse_autosend BEFORE UPDATE ON settings WHEN NEW.key = 'agent_autosend_enabled' " +
        "BEGIN SELECT RAISE(ABORT, 'autosend writes refused'); END",
    );
    await harness.sql(
      "CREATE TRIGGER refuse_autosend_insert BEFORE INSERT ON settings WHEN NEW.key = 'agent_autosend_enabled' " +
        "BEGIN SELECT RAISE(ABORT, 'autosend writes refused'); END",
    );
    await toggle.click();
    await page.getByRole('alert').filter({ hasText: 'autosend writes refused' }).waitFor(WAIT);
    assert.equal(await toggle.innerText(), '○ Disabled — you approve every send');
    assert.equal(await stored('agent_autosend_enabled'), 'false');
    await harness.sql('DROP TRIGGER refuse_autosend; DROP TRIGGER refuse_autosend_insert');
  });

  test('Save stores the texts and the debug bundle lands on the Desktop', async () => {
    const save = page.getByRole('button', { name: 'Save', exact: true });
    assert.equal(await save.isDisabled(), true);
    const tone = page.getByLabel('Draft tone');
    await tone.fill('x');
    await tone.fill('');
    assert.equal(await save.isDisabled(), true, 'typing and undoing leaves nothing to save');
    await tone.fill('warm but brief');
    await page.getByLabel('Draft sign-off').fill('Jo');
    await save.click();
    await page.getByText('saved ✓').waitFor(WAIT);
    await page.getByText('Settings saved').waitFor(WAIT);
    assert.equal(await stored('draft_tone'), 'warm but brief');
    assert.equal(await stored('draft_signature'), 'Jo');
    assert.equal(await stored('triage_context'), '');
    assert.equal(await save.isDisabled(), true);

    await page.getByTestId('debug-bundle').click();
    await page.getByTestId('debug-bundle').filter({ hasText: 'Saved to Desktop · revealed in Finder ✓' }).waitFor(WAIT);
    const files = (await readdir(desktop)).filter((f) => f.endsWith('.zip'));
    assert.equal(files.length, 1, `one archive on the Desktop: ${files}`);
    await shot('frontend-settings.png');
    assert.deepEqual(pageErrors, [], 'the page threw no errors');
  });
});
