// The Settings view and the first-run onboarding in Debian's Chromium against the real
// backend (the command harness over a fresh base directory).
import assert from 'node:assert/strict';
import { mkdir, readdir, symlink, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { missingFor, openSession, SHOTS, WAIT, waitUntil } from './session.mjs';

describe('Settings and onboarding against the backend', { skip: missingFor() }, () => {
  let session, desktop, harness, page, pageErrors;

  before(async () => {
    session = await openSession({
      name: 'settings',
      // The bundle reveals its folder with xdg-open: a do-nothing one comes first on PATH.
      // The snippet names the agent server where a start installed it.
      prepare: async (base) => {
        await mkdir(path.join(base, 'tools'));
        await symlink('/bin/true', path.join(base, 'tools', 'xdg-open'));
        await mkdir(path.join(base, 'bin'), { mode: 0o700 });
        await writeFile(path.join(base, 'bin', 'velto-mcp'), '#!/bin/sh\n', { mode: 0o700 });
      },
      harnessEnv: (base) => ({ XDG_DESKTOP_DIR: path.join(base, 'Desktop'), PATH: `${path.join(base, 'tools')}:${process.env.PATH}` }),
    });
    ({ harness, page, pageErrors } = session);
    desktop = path.join(session.base, 'Desktop');
  });

  after(() => session?.close());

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
