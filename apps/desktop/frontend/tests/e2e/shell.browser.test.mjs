// The built page in Debian's Chromium against the real backend: the test server hands each
// command to the command harness over a fresh base directory that holds a few conversations
// delivered as a bridge document.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { bridgeDocument, conversation } from './harness.mjs';
import { missingFor, openSession, SHOTS, WAIT, waitUntil } from './session.mjs';

describe('the page shell against the backend', { skip: missingFor() }, () => {
  let session, harness, server, page, consoleErrors;

  before(async () => {
    session = await openSession({
      name: 'shell',
      fill: async (harness) => assert.deepEqual(await harness.ingest(bridgeDocument()), { conversations: 4, messages: 6 }),
      // Events the backend emits while it answers go to the page as the window would hand them
      // over. No command emits one yet (the ingest pass that sends "conversations-updated" runs
      // in the window's background work), so the tests hand the page their events through the
      // server, the snapshot event carrying the backend's own snapshot text.
      eventText: (payload) => (payload == null ? '' : JSON.stringify(payload)),
    });
    ({ harness, server, page, pageErrors: consoleErrors } = session);
  });

  after(() => session?.close());

  const invoked = (name) => server.invocations.filter((i) => i.name === name);

  test('loads the snapshot: header, eight tabs, footer', async () => {
    await page.getByText('updated just now').waitFor(WAIT);
    assert.equal(await page.locator('header h1').innerText(), 'Velto');
    assert.deepEqual(await page.getByRole('tab').allInnerTexts(), [
      'Inbox', 'Activity', 'Stream', 'Agenda', 'Later', 'People', 'Connections', 'Settings',
    ]);
    const footer = await page.locator('footer').innerText();
    assert.match(footer, /Local · nothing has left this machine/);
    assert.match(footer, /v0\.1\.1 · /);
    assert.match(footer, /View connections →/);

    const loads = invoked('load_conversations').filter((i) => 'ok' in i);
    assert.ok(loads.length >= 1, 'the page loaded the snapshot from the backend');
    // the page holds the bridge document's conversations, less the self-only one
    const inbox = page.locator('[data-view=inbox]');
    await inbox.waitFor(WAIT);
    assert.equal(await inbox.getAttribute('data-conversations'), '3');
    assert.equal(await page.getByRole('alert').count(), 0, 'no error banner');
  });

  test('switches between the views', async () => {
    const views = [
      ['Activity', 'activity'], ['Stream', 'notifications'], ['Agenda', 'calendar'], ['Later', 'later'],
      ['People', 'people'], ['Connections', 'connections'], ['Settings', 'settings'],
    ];
    for (const [label, key] of views) {
      await page.getByRole('tab', { name: label, exact: true }).click();
      await page.locator(`[data-view=${key}]`).waitFor(WAIT);
      assert.equal(await page.getByRole('tab', { selected: true }).innerText(), label);
      assert.equal(await page.locator('[data-view=inbox]').count(), 0);
      assert.equal(await page.getByTestId('footer-link').innerText(), 'Back to inbox →');
    }
    await page.getByTestId('footer-link').click();
    await page.locator('[data-view=inbox]').waitFor(WAIT);
    assert.equal(await page.getByTestId('footer-link').innerText(), 'View connections →');
    await page.getByTestId('footer-link').click();
    await page.locator('[data-view=connections]').waitFor(WAIT);
    await page.getByRole('tab', { name: 'Inbox', exact: true }).click();
  });

  test('applies the events the backend delivers', async () => {
    await page.waitForFunction(() => window.__veltoEventsOpen === true, null, WAIT);

    // A deep link's "open-connection" brings up the Connections view.
    server.emit('open-connection', JSON.stringify('linkedin'));
    await page.locator('[data-view=connections]').waitFor(WAIT);
    assert.equal(await page.getByRole('tab', { selected: true }).innerText(), 'Connections');
    await page.getByRole('tab', { name: 'Inbox', exact: true }).click();

    // A new delivery reaches the store; the backend's snapshot arrives with the event.
    await harness.ingest(bridgeDocument({ extra: true }));
    const snapshot = await harness.invoke('load_conversations');
    server.emit('conversations-updated', JSON.stringify(snapshot));
    await page.locator('[data-view=inbox][data-conversations="4"]').waitFor(WAIT);

    // An unreadable snapshot shows the banner and keeps the one held.
    server.emit('conversations-updated', JSON.stringify('{"platforms":'));
    await page.getByRole('alert').filter({ hasText: 'Failed to parse conversation data' }).waitFor(WAIT);
    assert.equal(await page.locator('[data-view=inbox]').getAttribute('data-conversations'), '4');

    // An empty payload makes the page load the snapshot itself, which clears the banner.
    const before = invoked('load_conversations').length;
    server.emit('conversations-updated', '');
    await page.getByRole('alert').waitFor({ state: 'detached', ...WAIT });
    assert.ok(invoked('load_conversations').length > before);
  });

  test('refresh all reloads through the backend and shows its errors', async () => {
    const loads = () => invoked('load_conversations');
    const refresh = async () => {
      const before = loads().length;
      await page.getByTitle('Refresh all sources').click();
      await waitUntil(() => loads().length > before && ('ok' in loads().at(-1) || 'error' in loads().at(-1)),
        'refresh reloaded the snapshot');
      return loads().at(-1);
    };
    const inbox = page.locator('[data-view=inbox]');
    await inbox.waitFor(WAIT);

    // A stored row the snapshot cannot read: the backend's error reaches the banner, and the
    // snapshot held before stays.
    await harness.sql(
      "INSERT INTO conversations (platform, conversation_id, unread_count, last_activity_at) " +
        "VALUES ('slack', 'unreadable', 'many', '2001-01-01T00:00:00Z')",
    );
    const failed = await refresh();
    assert.ok('error' in failed, 'the backend refused the snapshot');
    assert.match(failed.error, /^collect: /);
    await page.getByRole('alert').filter({ hasText: failed.error }).waitFor(WAIT);
    assert.equal(await inbox.getAttribute('data-conversations'), '4');

    // Mended, the next refresh loads again and the banner goes.
    await harness.sql("DELETE FROM conversations WHERE conversation_id = 'unreadable'");
    const loaded = await refresh();
    assert.ok('ok' in loaded, `the snapshot loaded again: ${loaded.error}`);
    await page.getByRole('alert').waitFor({ state: 'detached', ...WAIT });
    assert.equal(await inbox.getAttribute('data-conversations'), '4');
  });

  test('the page asks nothing of any other origin, and its monospace font comes with it', async () => {
    const fonts = await page.evaluate(async () =>
      (await Promise.all(['400', '500', '600'].map((w) => document.fonts.load(`${w} 12px "JetBrains Mono"`)))).map(
        (faces) => faces.length > 0 && faces.every((face) => face.status === 'loaded'),
      ),
    );
    assert.deepEqual(fonts, [true, true, true], 'each weight of the font loaded');
    const own = new URL(server.url).origin;
    const fontFiles = session.requests.filter((url) => url.endsWith('.woff2'));
    assert.ok(fontFiles.length >= 3, `the font files were fetched: ${fontFiles}`);
    // Every view has been shown by now; each of its requests stayed on the page's own origin.
    const outside = session.requests.filter((url) => !(url.startsWith(`${own}/`) || /^(data|blob):/.test(url)));
    assert.deepEqual(outside, []);
  });

  test('an Arabic name and message read right to left, the others left to right', async () => {
    const laila = { id: '201001234567@s.whatsapp.net', name: 'ليلى حداد' };
    await harness.ingest({ platforms: { whatsapp: { accounts: [], conversations: [conversation(laila.id, 'direct', [laila], [[laila, 'مرحبا، هل وصلت؟', 1]])] } } });
    server.emit('conversations-updated', JSON.stringify(await harness.invoke('load_conversations')));
    const row = (name) => page.getByTestId('conversation-row').filter({ has: page.getByTestId('row-title').getByText(name, { exact: true }) });
    await row(laila.name).waitFor(WAIT);
    const direction = (locator) => locator.evaluate((el) => getComputedStyle(el).direction);
    assert.equal(await direction(row(laila.name).getByTestId('row-title')), 'rtl');
    assert.equal(await direction(row(laila.name).getByTestId('preview-text')), 'rtl');
    assert.equal(await direction(row('Ana Ruiz').getByTestId('row-title')), 'ltr');
    assert.equal(await direction(row('Ana Ruiz').getByTestId('preview-text').first()), 'ltr');
  });

  test('saves a screenshot', async () => {
    await page.getByRole('tab', { name: 'Inbox', exact: true }).click();
    await mkdir(SHOTS, { recursive: true });
    const file = path.join(SHOTS, 'frontend-shell.png');
    await page.screenshot({ path: file });
    assert.ok(existsSync(file));
    assert.deepEqual(consoleErrors, [], 'the page threw no errors');
  });
});
