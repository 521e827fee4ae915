// The platform setup pages in Debian's Chromium against the real backend, reached through
// the Connections view's tiles: the extension install card's dismissal, the Gmail page with
// the fake gog, the WhatsApp link flow with the fake sidecar, the Slack declare form, and
// iMessage on a machine without Messages.
import assert from 'node:assert/strict';
import { chmod, copyFile, mkdir, readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import jsqrModule from 'jsqr';
import { FAKE_GOG, FAKE_WHATSAPP, missingFor, openSession, SHOTS, WAIT, waitUntil } from './session.mjs';

const jsQR = jsqrModule.default ?? jsqrModule;

const QR_TEXT = '2@Xk9vQ3mZ0pLrT8sWbYcA1dEfGhIjKlMn,Zm9vYmFyYmF6cXV4,cXJzdHV2d3h5ejAxMjM0NTY3,MTIzNDU2Nzg5MA==';
const gogAnswer = (accounts) => ({
  argv: ['--json', 'auth', 'list'],
  stdout: JSON.stringify({ accounts: accounts.map((email) => ({ email, services: ['gmail'] })) }),
});

describe('the setup pages against the backend', { skip: missingFor(['VELTO_FAKE_GOG', 'VELTO_FAKE_WHATSAPP']) }, () => {
  let session, base, harness, server, page, pageErrors;
  const gogScript = () => path.join(base, 'gog-script.json');
  const gogLog = () => path.join(base, 'gog-log.jsonl');
  const release = () => path.join(base, 'gog-release');
  const waScript = () => path.join(base, 'fake-whatsapp.json');
  const waLog = () => path.join(base, 'fake-whatsapp.log');

  before(async () => {
    session = await openSession({
      name: 'setup',
      prepare: async (dir) => {
        base = dir; // the paths above are under it from here on
        await writeFile(gogScript(), JSON.stringify([gogAnswer(['ann@x.com'])]));
        await mkdir(path.join(base, 'bin'), { recursive: true });
        await copyFile(FAKE_WHATSAPP, path.join(base, 'bin', 'velto-whatsapp'));
        await chmod(path.join(base, 'bin', 'velto-whatsapp'), 0o755);
        await writeFile(
          waScript(),
          JSON.stringify({
            start: [JSON.stringify({ type: 'qr', data: { qr: QR_TEXT } })],
            answers: {
              fetch_history: [
                JSON.stringify({ type: 'ready', data: { selfId: '4915:2@s.whatsapp.net' } }),
                '{"id":$ID,"ok":true,"result":{"fetched":0}}',
              ],
            },
          }),
        );
      },
      // The backend finds gog through VELTO_GOG_BIN and the sidecar in the base's bin folder.
      harnessEnv: () => ({
        VELTO_GOG_BIN: FAKE_GOG,
        VELTO_FAKE_GOG_SCRIPT: gogScript(),
        VELTO_FAKE_GOG_LOG: gogLog(),
        VELTO_FAKE_WA_SCRIPT: waScript(),
        VELTO_FAKE_WA_LOG: waLog(),
      }),
      eventText: (payload) => (payload == null ? '' : JSON.stringify(payload)),
      // The sidecars this test started, by the process ids they logged.
      cleanup: async () => {
        const log = await readFile(waLog(), 'utf8').catch(() => '');
        for (const line of log.split('\n').filter(Boolean)) {
          const pid = JSON.parse(line).pid;
          if (Number.isInteger(pid)) {
            try {
              process.kill(pid, 'SIGKILL');
            } catch {
              // already gone
            }
          }
        }
      },
    });
    ({ harness, server, page, pageErrors } = session);
    await page.waitForFunction(() => window.__veltoEventsOpen === true, null, WAIT);
  });

  after(() => session?.close());

  const invoked = (name) => server.invocations.filter((i) => i.name === name);
  const addConnection = () => page.getByRole('button', { name: /Add connection/ });
  const setupPage = (id) => page.locator(`[data-setup-page="${id}"]`);
  async function openSetup(id) {
    await page.getByRole('tab', { name: 'Connections', exact: true }).click();
    const back = page.getByRole('button', { name: '← Connections' });
    if (await back.count()) await back.click();
    // Every platform's tile is in the "Add connection" panel (local ones also under "This Mac").
    const tile = page.locator(`[data-platform-tile="${id}"]`).first();
    if (!(await tile.isVisible())) await addConnection().click();
    await tile.click();
    await setupPage(id).waitFor(WAIT);
    return setupPage(id);
  }

  test('dismissing the extension install card survives a reload', async () => {
    await page.getByRole('tab', { name: 'Connections', exact: true }).click();
    const card = page.locator('[data-card="extension-install"]');
    await card.waitFor(WAIT);
    await card.getByRole('button', { name: 'or load unpacked (dev)' }).click();
    await card.getByText('Paired with Velto desktop').waitFor(WAIT);
    await page.screenshot({ path: path.join(SHOTS, 'setup-extension-card.png') });
    await card.getByRole('button', { name: 'I only use iMessage / WhatsApp — hide this' }).click();
    await card.waitFor({ state: 'detached', ...WAIT });
    assert.equal(await harness.invoke('get_setting', { key: 'extension_cta_dismissed' }), 'true');

    const since = server.invocations.length;
    await page.reload(WAIT);
    await page.getByRole('tab', { name: 'Connections', exact: true }).click();
    await addConnection().waitFor(WAIT);
    const answered = (name, key) =>
      server.invocations.slice(since).some((i) => i.name === name && (!key || i.args.key === key) && 'ok' in i);
    await waitUntil(() => answered('get_setting', 'extension_cta_dismissed') && answered('list_extension_instances'), 'the card read its state');
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.equal(await card.count(), 0);
  });

  test('Gmail with the fake gog: add an inbox, authorise another until "gog-auth-updated"', async () => {
    const gmail = await openSetup('email');
    const ann = gmail.getByText('ann@x.com', { exact: true });
    await ann.waitFor(WAIT);
    await page.screenshot({ path: path.join(SHOTS, 'setup-gmail.png'), fullPage: true });
    await gmail.getByRole('button', { name: 'Add', exact: true }).click();
    await waitUntil(() => invoked('connect_email').length === 1, 'connect_email');
    assert.deepEqual(invoked('connect_email')[0].args, { address: 'ann@x.com' });

    const authorize = gmail.getByRole('button', { name: 'Authorize ↗' });
    assert.equal(await authorize.isDisabled(), true, 'blank field');
    await writeFile(gogScript(), JSON.stringify([gogAnswer(['ann@x.com']), { argv: ['auth', 'add'], prefix: true, wait_for: release() }]));
    const field = gmail.getByPlaceholder('add another Google account…');
    await field.fill('  New@X.com ');
    await field.press('Enter');
    await gmail.getByRole('button', { name: 'Authorizing…' }).waitFor(WAIT);
    await gmail.getByText('Complete the consent in your browser — this list refreshes automatically.').waitFor(WAIT);
    assert.deepEqual(invoked('gog_authorize').map((i) => i.args), [{ address: 'new@x.com', services: 'gmail' }]);

    await writeFile(gogScript(), JSON.stringify([gogAnswer(['ann@x.com', 'new@x.com'])]));
    await writeFile(release(), '');
    await gmail.getByText('new@x.com', { exact: true }).waitFor(WAIT);
    await authorize.waitFor(WAIT);
    const log = (await readFile(gogLog(), 'utf8')).split('\n').filter(Boolean).map((l) => JSON.parse(l).argv);
    assert.ok(log.some((argv) => argv.join(' ') === 'auth add new@x.com --services=gmail'), JSON.stringify(log));
  });

  test('WhatsApp with the fake sidecar: the code on the page is the frame, "ready" starts the sync', async () => {
    const wa = await openSetup('whatsapp');
    await wa.getByRole('button', { name: 'Add WhatsApp' }).click();
    await wa.getByText('Scan to link this device').waitFor(WAIT);
    const canvas = wa.locator('canvas');
    await canvas.waitFor(WAIT);
    await page.screenshot({ path: path.join(SHOTS, 'setup-whatsapp-qr.png'), fullPage: true });
    // The code has no quiet zone of its own; the white panel's padding is its quiet zone.
    const image = await canvas.evaluate((el) => {
      const pad = 16;
      const out = document.createElement('canvas');
      out.width = el.width + 2 * pad;
      out.height = el.height + 2 * pad;
      const ctx = out.getContext('2d');
      ctx.fillStyle = '#ffffff';
      ctx.fillRect(0, 0, out.width, out.height);
      ctx.drawImage(el, pad, pad);
      const { data } = ctx.getImageData(0, 0, out.width, out.height);
      return { width: out.width, height: out.height, size: [el.width, el.height], data: Array.from(data) };
    });
    assert.deepEqual(image.size, [220, 220]);
    const decoded = jsQR(Uint8ClampedArray.from(image.data), image.width, image.height);
    assert.ok(decoded, 'a QR code was found');
    assert.equal(decoded.data, QR_TEXT);

    await harness.invoke('whatsapp_fetch_history', { conversationId: '4917@s.whatsapp.net' });
    await wa.getByText('Syncing recent messages…').waitFor(WAIT);
    await page.screenshot({ path: path.join(SHOTS, 'setup-whatsapp-syncing.png'), fullPage: true });
  });

  test('Slack refuses "evil.example/x#" and declares "acme" through the chosen browser', async () => {
    const now = new Date().toISOString().replace(/\.\d+Z$/, '+00:00');
    await mkdir(path.join(base, 'instances'), { recursive: true });
    await writeFile(
      path.join(base, 'instances', 'p1.json'),
      JSON.stringify({ profileId: 'p1', profileName: 'Chrome', online: true, lastSeen: now, connectedAt: now }),
    );
    const slack = await openSetup('slack');
    await slack.locator('[data-profile="p1"][aria-pressed="true"]').waitFor(WAIT);
    const add = slack.getByRole('button', { name: 'Add Slack workspace' });
    const workspace = slack.getByPlaceholder(/acme/);
    await workspace.fill('evil.example/x#');
    assert.equal(await add.isDisabled(), true);
    await workspace.press('Enter');
    await page.screenshot({ path: path.join(SHOTS, 'setup-slack.png'), fullPage: true });
    await workspace.fill('acme');
    assert.equal(await add.isDisabled(), false);
    await add.click();
    await waitUntil(() => invoked('add_connection').length === 1, 'add_connection');
    assert.equal(invoked('add_connection').length, 1, 'the refused workspace was never sent');
    const { label, ...sent } = invoked('add_connection')[0].args;
    assert.deepEqual(sent, { platform: 'slack', method: 'extension', profileId: 'p1', workspaceHint: 'acme' });
    assert.ok(label == null, 'no label was typed');
    const connections = await harness.invoke('list_connections', {});
    assert.deepEqual(connections.filter((c) => c.platform === 'slack').map((c) => c.workspaceHint), ['acme']);
    // Declared, the page follows the reloaded connections to its three steps.
    await slack.getByText('Connect your account', { exact: true }).waitFor(WAIT);
    assert.equal(await workspace.count(), 0);
  });

  test('the other pages render without errors', async () => {
    const shown = { imessage: 'Add iMessage', calendar: 'Needs the Calendar scope', x: 'coming soon', linkedin: 'Add LinkedIn' };
    for (const [id, text] of Object.entries(shown)) {
      await (await openSetup(id)).getByText(text, { exact: true }).waitFor(WAIT);
      await page.screenshot({ path: path.join(SHOTS, `setup-${id}.png`), fullPage: true });
    }
    assert.deepEqual(pageErrors, []);
  });

  test('iMessage without a Messages database: the reader\'s error, no switch on and no connection declared', async () => {
    const im = await openSetup('imessage');
    await im.getByRole('button', { name: 'Add iMessage' }).click();
    await im.getByText('chat.db not found. Is this a Mac with Messages?', { exact: true }).waitFor(WAIT);
    await page.screenshot({ path: path.join(SHOTS, 'setup-imessage-no-database.png'), fullPage: true });
    assert.doesNotMatch(await im.innerText(), /connected/i);
    assert.equal(await harness.invoke('get_setting', { key: 'imessage_enabled' }), null);
    const connections = await harness.invoke('list_connections', {});
    assert.deepEqual(connections.filter((c) => c.platform === 'imessage'), []);
    await page.getByRole('button', { name: '← Connections' }).click();
    await page.locator('[data-view="connections"]').waitFor(WAIT);
    for (const text of await page.locator('[data-platform-tile="imessage"]').allInnerTexts()) assert.doesNotMatch(text, /connected/i);
  });
});
