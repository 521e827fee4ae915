// The Connections view in Debian's Chromium against the real backend: an empty store first,
// then a browser profile's presence record written where the host keeps it and a Slack
// connection that profile serves, declared through add_connection and bound by the store's
// own ingest of the extension's account.
import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { missingFor, openSession, SHOTS, WAIT, waitUntil } from './session.mjs';

// Three of the view's polls, 5 s apart, with room for a busy machine.
const POLLS_TIMEOUT_MS = 60_000;

describe('the Connections view against the backend', { skip: missingFor() }, () => {
  let session, base, harness, server, page, pageErrors;

  before(async () => {
    session = await openSession({ name: 'connections' });
    ({ base, harness, server, page, pageErrors } = session);
    await page.getByRole('tab', { name: 'Connections', exact: true }).click();
    await page.locator('[data-view=connections]').waitFor(WAIT);
  });

  after(() => session?.close());

  const view = () => page.locator('[data-view=connections]');
  const invoked = (name) => server.invocations.filter((i) => i.name === name);
  const status = (text) => page.getByTestId('connections-status').filter({ hasText: text }).waitFor(WAIT);
  const shot = async (name) => {
    await mkdir(SHOTS, { recursive: true });
    await page.screenshot({ path: path.join(SHOTS, name), fullPage: true });
  };
  // The presence record as the host writes it; a fresh lastSeen keeps the profile online.
  const present = (profileId, workspaces = []) =>
    writeFile(
      path.join(base, 'instances', `${profileId}.json`),
      JSON.stringify({
        profileId,
        profileName: '',
        online: true,
        version: '1.4.0',
        lastSeen: new Date().toISOString(),
        slackWorkspaces: workspaces,
      }),
    );
  const connections = () => harness.invoke('list_connections');

  test('the empty overview', async () => {
    await view().getByText('No local sources yet — add WhatsApp or iMessage above.').waitFor(WAIT);
    assert.equal(await page.getByTestId('connections-count').innerText(), '0');
    await page.locator('[data-card=extension-install]').waitFor(WAIT);
    await page.getByTestId('contacts-row').getByText('Name your People from macOS Contacts').waitFor(WAIT);
    await page.getByTestId('notifications-card').waitFor(WAIT);
    await view().getByText('No activity yet — trigger a fetch or a pull.').waitFor(WAIT);
    assert.equal(await page.getByTestId('add-connection').innerText(), '+Add connection');
    for (const text of ['on disk · never uploaded · your keys never leave this machine', 'Reset local store']) {
      assert.equal(await view().getByText(text, { exact: true }).count(), 1, text);
    }
    assert.equal(await page.locator('[data-profile-section]').count(), 0);
    await page.getByTestId('add-connection').click();
    await page.locator('[data-platform-tile=slack]').waitFor(WAIT);
    assert.equal(await page.locator('[data-platform-tile]').count(), 13);
    await shot('connections-empty.png');
    // A tile opens its platform's setup page; its back link returns to the overview.
    await page.locator('[data-platform-tile=slack]').click();
    await page.locator('[data-setup-page=slack]').waitFor(WAIT);
    await page.locator('[data-setup-page=slack]').getByText('← Connections').click();
    await page.getByTestId('add-connection').waitFor(WAIT);
  });

  test('a browser profile that serves a Slack connection', async () => {
    await mkdir(path.join(base, 'instances'), { recursive: true });
    await present('p1', [{ domain: 'acme', name: 'Acme', teamId: 'T0ACME' }]);
    await harness.invoke('add_connection', { platform: 'slack', method: 'extension', workspaceHint: 'acme', profileId: 'p1' });
    await harness.ingest({
      platforms: {
        slack: {
          accounts: [{ id: 'U0ME', workspaceId: 'T0ACME', workspaceHint: 'acme', chromeProfileId: 'p1', displayName: 'Acme' }],
          conversations: [],
        },
      },
    });
    const [slack] = await connections();
    assert.equal(slack.status, 'active');

    const section = page.locator('[data-profile-section=p1]');
    await section.getByText('Chrome browser · p1').waitFor(WAIT);
    await section.getByText('✎ Name this browser').waitFor(WAIT);
    await shot('connections-profile.png');
    assert.equal(await section.getByTestId('connection-title').innerText(), 'acme');

    // Polls go on every 5 s; the plan still goes to the profile once: two more polls answered
    // with the profile online, and the poll after them, by which the page has handled both.
    const polls = invoked('list_extension_instances').length;
    const answered = () => invoked('list_extension_instances').slice(polls).filter((i) => 'ok' in i).length;
    await waitUntil(() => answered() >= 2 && invoked('list_extension_instances').length >= polls + 3, 'three more polls',
                    POLLS_TIMEOUT_MS);
    assert.ok(invoked('list_extension_instances').length >= polls + 2, 'the view kept polling');
    assert.deepEqual(invoked('push_connection_plan').map((i) => i.args), [{ profileId: 'p1' }]);
  });

  test('the detail card saves the label and the tag', async () => {
    await present('p1', [{ domain: 'acme', name: 'Acme', teamId: 'T0ACME' }]);
    await page.locator('[data-profile-section=p1] [data-testid=connection-row]').click();
    const card = page.getByTestId('connection-detail');
    await card.waitFor(WAIT);
    await card.getByText('Chrome · p1', { exact: true }).waitFor(WAIT);
    assert.equal(await card.getByTestId('workspace-chip').innerText(), 'acme ✓');
    await card.getByTestId('detail-label').fill('  Acme team ');
    await card.getByTestId('detail-label').press('Enter');
    await waitUntil(async () => (await connections())[0].label === 'Acme team', 'the label was stored');
    await card.getByTestId('tag-chip').filter({ hasText: 'work' }).click();
    await waitUntil(async () => (await connections())[0].category === 'work', 'the tag was stored');
    assert.equal((await connections())[0].label, 'Acme team');
    await card.getByTestId('detail-title').filter({ hasText: 'Acme team' }).waitFor(WAIT);
    await card.locator('[aria-pressed=true]').filter({ hasText: 'work' }).waitFor(WAIT);
    await shot('connections-detail.png');
    await card.getByText('← Chrome · p1').click();
    await page.locator('[data-profile-section=p1]').waitFor(WAIT);
  });

  test('rename, then "remove + data" in two clicks', async () => {
    const section = page.locator('[data-profile-section=p1]');
    await section.getByText('✎ Name this browser').click();
    await section.getByTestId('profile-label-input').fill(' Work ');
    await section.getByTestId('profile-label-input').press('Enter');
    await section.getByText('Chrome browser · Work').waitFor(WAIT);
    await section.getByText('✎ rename').waitFor(WAIT);
    assert.deepEqual(invoked('set_source_label').map((i) => i.args), [{ profileId: 'p1', label: 'Work' }]);
    assert.deepEqual(await harness.invoke('list_source_labels'), { p1: 'Work' });

    await section.getByText('🗑 remove + data').click();
    await section.getByText('⚠ click again — deletes its connections + messages').click();
    await status('Removed browser · deleted 1 connection + 0 conversations');
    await section.waitFor({ state: 'detached', ...WAIT });
    assert.deepEqual(await connections(), []);
    assert.deepEqual(await harness.invoke('list_extension_instances'), []);
    assert.equal(await page.getByTestId('connections-count').innerText(), '0');
  });

  test('forget a browser', async () => {
    await present('p2');
    const section = page.locator('[data-profile-section=p2]');
    await section.getByText('No connections in this browser yet — use “Add connection” above, then Fetch.').waitFor(WAIT);
    await section.getByText('✕ forget browser').click();
    await status('Browser forgotten · platform connections kept');
    await section.waitFor({ state: 'detached', ...WAIT });
    assert.deepEqual(invoked('forget_extension_instance').map((i) => i.args), [{ profileId: 'p2' }]);
    assert.deepEqual(await harness.invoke('list_extension_instances'), []);
    assert.deepEqual(pageErrors, [], 'the page threw no errors');
  });
});
