// The Activity, Later, Agenda and Stream views in Debian's Chromium against the real
// backend: Slack activity and Later rows, calendar events and their attendees inserted by
// SQL, the fake gog answering an invitation, and a Notification Center database of the
// test's own under HOME.
import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { FAKE_GOG, missingFor, openSession, SHOTS, WAIT, waitUntil } from './session.mjs';

const iso = (msAgo) => new Date(Date.now() - msAgo).toISOString();
const q = (s) => (s == null ? 'NULL' : `'${String(s).replaceAll("'", "''")}'`);
const values = (rows) => rows.map((r) => `(${r.map(q).join(', ')})`).join(',\n');

const ACTIVITY = [
  ['a1', 'acme', 'at_user', iso(5 * 60_000), 1, 3, 'C0GEN', '1712345678.000100', 'Ana Ruiz', 'general', 'hey, can you check the release notes?', null],
  ['a2', 'acme', 'dm', iso(10 * 60_000), 0, 0, 'D0ANA', '1712345600.000200', 'Ana Ruiz', 'Ana Ruiz', 'lunch at 1?', null],
  ['a3', 'acme', 'message_reaction', iso(20 * 60_000), 0, 0, 'C0GEN', '1712345500.000300', null, 'general', null, null],
  ['a4', 'evil.example/x#', 'thread_v2', iso(3 * 3_600_000), 0, 0, 'C0OPS', '1712345400.000400', 'Bo', '#ops', 'deploy is green', null],
];
const ACTIVITY_SQL = `INSERT INTO slack_activity (id, workspace_hint, event_type, feed_ts, is_unread, unread_count,
  conversation_id, message_id, actor_name, channel_name, text, reaction_name) VALUES ${values(ACTIVITY)};`;

const DUE = Math.floor(Date.UTC(2031, 4, 17, 12) / 1000);
const LATER_SQL = `INSERT INTO slack_later (conversation_id, ts, state, date_due, workspace_hint, channel_name, text, sender_name)
  VALUES ${values([
    ['C0GEN', '1712345678.000100', 'in_progress', DUE, 'acme', 'general', 'Review the launch deck before Friday', 'Ana Ruiz'],
    ['D0BO', '1712345000.000300', 'in_progress', 0, null, null, null, null],
    ['C0OLD', '1712340000.000500', 'completed', 0, 'acme', 'random', 'Old and done', 'Bo'],
  ])};`;

// Events tomorrow and the day after, in the local day of the browser (this process's zone).
const day = (offset, hour = 0) => {
  const d = new Date();
  d.setHours(0, 0, 0, 0);
  d.setDate(d.getDate() + offset);
  d.setHours(hour);
  return d.getTime();
};
const ME = 'me@x.com';
const ACCOUNT = `email:${ME}`;
const EVENTS_SQL = `INSERT INTO events (account_id, id, summary, location, start_ms, all_day, response_status, hangout_link,
  attachments_json) VALUES ${values([
    [ACCOUNT, 'ev-review', 'Design review', 'Room 4', day(1, 10), 0, 'needsAction', 'https://meet.google.com/abc-defg-hij',
      JSON.stringify([{ title: 'Review notes', fileUrl: 'https://docs.google.com/document/d/1', mimeType: 'text/plain' }])],
    [ACCOUNT, 'ev-focus', 'Focus time', null, day(1, 14), 0, 'accepted', null, null],
    [ACCOUNT, 'ev-offsite', 'Offsite', null, day(2), 1, 'declined', null, null],
    [ACCOUNT, 'ev-sync', 'My sync', null, day(2, 9), 0, 'accepted', null, null],
  ])};
  INSERT INTO event_attendees (account_id, event_id, email, display_name, response_status, is_self, organizer) VALUES ${values([
    [ACCOUNT, 'ev-review', ME, 'Me', 'needsAction', 1, 0],
    [ACCOUNT, 'ev-review', 'ann@x.com', 'Ann Lee', 'accepted', 0, 1],
    [ACCOUNT, 'ev-review', 'bo@x.com', 'Bo', 'accepted', 0, 0],
    [ACCOUNT, 'ev-review', 'cara@x.com', null, 'tentative', 0, 0],
    [ACCOUNT, 'ev-review', 'dee@x.com', 'Dee', 'needsAction', 0, 0],
    [ACCOUNT, 'ev-offsite', ME, 'Me', 'declined', 1, 0],
    [ACCOUNT, 'ev-offsite', 'ann@x.com', 'Ann Lee', 'accepted', 0, 1],
    [ACCOUNT, 'ev-sync', ME, 'Me', 'accepted', 1, 1],
    [ACCOUNT, 'ev-sync', 'bo@x.com', 'Bo', 'needsAction', 0, 0],
  ])};`;

// Notification Center's own database: two tables, a property list per record.
const NOTIFICATION_DB = 'Library/Group Containers/group.com.apple.usernoted/db2/db';
const APPLE_EPOCH = 978_307_200;
const plist = (entries) =>
  '<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict><key>req</key><dict>' +
  Object.entries(entries).map(([k, v]) => `<key>${k}</key><string>${v}</string>`).join('') +
  '</dict></dict></plist>';
const delivered = (secondsAgo) => Date.now() / 1000 - APPLE_EPOCH - secondsAgo;
const NOTIFICATIONS = [
  ['com.apple.mail', '01', { titl: 'Invoice 2031-05', subt: 'Ana Ruiz', body: 'Due on Friday' }, 120],
  ['com.apple.continuity.notifications', '02', { titl: 'Bo', body: 'Running 10 min late' }, 300],
  ['com.tinyspeck.slackmacgap', '03', { titl: 'Slack', body: 'A muted ping' }, 600],
];
const NOTIFICATION_SQL = `CREATE TABLE app (app_id INTEGER PRIMARY KEY, identifier TEXT);
  CREATE TABLE record (rec_id INTEGER PRIMARY KEY, app_id INTEGER, uuid BLOB, data BLOB, delivered_date REAL);
  INSERT INTO app (identifier) VALUES ${NOTIFICATIONS.map(([id]) => `(${q(id)})`).join(', ')};
  INSERT INTO record (app_id, uuid, data, delivered_date) VALUES ${NOTIFICATIONS.map(
    ([id, uuid, req, ago]) =>
      `((SELECT app_id FROM app WHERE identifier = ${q(id)}), X'${uuid}', CAST(${q(plist(req))} AS BLOB), ${delivered(ago)})`,
  ).join(', ')};`;

describe('the Activity, Later, Agenda and Stream views against the backend', { skip: missingFor(['VELTO_FAKE_GOG']) }, () => {
  let session, harness, server, page, pageErrors;
  const opened = [];
  const gogScript = (base) => path.join(base, 'gog-script.json');

  before(async () => {
    session = await openSession({
      name: 'feeds',
      prepare: (base) =>
        writeFile(
          gogScript(base),
          JSON.stringify([{ argv: ['--account=' + ME, '--json', 'calendar', 'respond', 'primary', 'ev-review', '--status=accepted'], stdout: '{}' }]),
        ),
      harnessEnv: (base) => ({
        VELTO_GOG_BIN: FAKE_GOG,
        VELTO_FAKE_GOG_SCRIPT: gogScript(base),
        VELTO_FAKE_GOG_LOG: path.join(base, 'gog.log'),
      }),
      eventText: (payload) => JSON.stringify(payload ?? null),
      fill: async (harness) => {
        await harness.sql(ACTIVITY_SQL + LATER_SQL + EVENTS_SQL + "INSERT INTO settings (key, value) VALUES ('notif_muted:com.tinyspeck.slackmacgap', 'true');");
        await harness.sqliteFile(NOTIFICATION_DB, NOTIFICATION_SQL);
      },
      // The page's link opener is the desktop's; here it only records the address.
      backend: (harness) => ({
        invoke: (name, args) => (name === '__open_url' ? (opened.push(args.url), Promise.resolve(null)) : harness.invoke(name, args)),
      }),
    });
    ({ harness, server, page, pageErrors } = session);
    await page.waitForFunction(() => window.__veltoEventsOpen === true, null, WAIT);
    await mkdir(SHOTS, { recursive: true });
  });

  after(() => session?.close());

  const invoked = (name) => server.invocations.filter((i) => i.name === name);
  const show = async (tab, key) => {
    await page.getByRole('tab', { name: tab, exact: true }).click();
    await page.locator(`[data-view=${key}]`).waitFor(WAIT);
  };
  const texts = (testId) => page.getByTestId(testId).allInnerTexts();
  const banner = (text) => page.getByRole('alert').filter({ hasText: text }).waitFor(WAIT);
  const shot = (name) => page.screenshot({ path: path.join(SHOTS, `${name}.png`), fullPage: true });

  describe('Activity', () => {
    const titles = () => texts('activity-title');
    const row = (title) => page.getByTestId('activity-row').filter({ has: page.getByTestId('activity-title').getByText(title, { exact: true }) });

    test('rows, their titles and lines', async () => {
      await show('Activity', 'activity');
      await page.getByTestId('activity-row').first().waitFor(WAIT);
      assert.deepEqual(await titles(), ['Mention in #general', 'DM · Ana Ruiz', 'Someone reacted', 'Thread in #ops']);
      assert.deepEqual(invoked('db_list_activity')[0].args, { view: 'all', limit: 100 });
      const first = await row('Mention in #general').innerText();
      assert.match(first, /· Ana Ruiz/);
      assert.match(first, /5m/);
      assert.match(first, /acme · 3 unread/);
      assert.match(await row('Someone reacted').innerText(), /Open in Slack to view this activity/);
      // a DM's title names its person already: no actor beside it
      assert.equal((await row('DM · Ana Ruiz').innerText()).split('Ana Ruiz').length, 2);
      await shot('activity');
    });

    test('a row asks the opener for its Slack address', async () => {
      const cases = [
        ['Mention in #general', 'https://acme.slack.com/archives/C0GEN/p1712345678000100'],
        ['Thread in #ops', 'https://app.slack.com/client/-/C0OPS'],
      ];
      for (const [title, url] of cases) {
        await row(title).click();
        await waitUntil(() => opened.at(-1) === url, `the opener asked for ${url}`);
      }
    });

    test('the tabs ask the store for their view', async () => {
      const cases = [
        ['Mentions', 'mentions', ['Mention in #general']],
        ['DMs', 'dms', ['DM · Ana Ruiz']],
        ['Threads', 'threads', ['Thread in #ops']],
        ['All', 'all', ['Mention in #general', 'DM · Ana Ruiz', 'Someone reacted', 'Thread in #ops']],
      ];
      for (const [label, view, expected] of cases) {
        await page.getByRole('button', { name: label, exact: true }).click();
        await waitUntil(async () => JSON.stringify(await titles()) === JSON.stringify(expected), `the ${label} tab`);
        assert.deepEqual(invoked('db_list_activity').at(-1).args, { view, limit: 100 });
      }
    });

    test('"↻ Sync" without a browser shows why in the banner', async () => {
      const sync = page.getByRole('button', { name: '↻ Sync' });
      await sync.click();
      await banner('No connected browser fulfills Slack — open it and connect first.');
      const busy = page.getByRole('button', { name: 'syncing…' });
      assert.equal(await busy.isDisabled(), true);
      await sync.waitFor(WAIT);
      assert.equal(invoked('request_activity_fetch').length, 1);
    });

    test('"conversations-updated" reloads: the empty text', async () => {
      await harness.sql('DELETE FROM slack_activity');
      server.emit('conversations-updated', JSON.stringify({}));
      await page.getByText('No Slack Activity captured yet. Open Slack in a connected browser, then ↻ Sync.').waitFor(WAIT);
    });
  });

  describe('Later', () => {
    const card = (text) => page.getByTestId('later-card').filter({ hasText: text });

    test('the cards of the tab, and "✓ Done" completes the item in the store', async () => {
      await show('Later', 'later');
      await card('general').waitFor(WAIT);
      assert.equal(await page.getByTestId('later-card').count(), 2);
      const first = await card('general').innerText();
      assert.match(first, /· Ana Ruiz/);
      assert.match(first, /⏰ \w+ \d+/);
      assert.match(await card('D0BO').innerText(), /\(message not synced — open in Slack\)/);
      assert.doesNotMatch(await card('D0BO').innerText(), /⏰/);
      await shot('later');

      await card('general').getByRole('button', { name: 'open in Slack ↗' }).click();
      await waitUntil(() => opened.at(-1) === 'https://acme.slack.com/archives/C0GEN/p1712345678000100', 'the archive address');
      await card('D0BO').getByRole('button', { name: 'open in Slack ↗' }).click();
      await waitUntil(() => opened.at(-1) === 'https://app.slack.com/client/-/D0BO', 'the web client address');

      await card('general').getByRole('button', { name: '✓ Done' }).click();
      await card('general').waitFor({ state: 'detached', ...WAIT });
      assert.deepEqual(invoked('mark_later_done').at(-1).args, { conversationId: 'C0GEN', ts: '1712345678.000100' });
      const completed = await harness.invoke('db_list_later', { tab: 'completed' });
      assert.deepEqual(completed.map((i) => i.conversationId).sort(), ['C0GEN', 'C0OLD']);
    });

    test('the Completed tab has no "✓ Done"', async () => {
      await page.getByRole('button', { name: 'Completed', exact: true }).click();
      await card('random').waitFor(WAIT);
      await card('general').waitFor(WAIT);
      assert.deepEqual(invoked('db_list_later').at(-1).args, { tab: 'completed' });
      assert.equal(await page.getByRole('button', { name: '✓ Done' }).count(), 0);
    });
  });

  describe('Agenda', () => {
    const event = (title) => page.getByTestId('agenda-event').filter({ has: page.getByTestId('event-title').getByText(title, { exact: true }) });

    test('the days, the cards and their lines', async () => {
      await show('Agenda', 'calendar');
      await event('Design review').waitFor(WAIT);
      const [call] = invoked('list_events');
      const from = day(0);
      assert.deepEqual(call.args, { fromMs: from, toMs: from + 30 * 86_400_000, limit: 200 });
      assert.equal(await page.getByTestId('agenda-day').count(), 2);
      const heading = new Date(day(1)).toLocaleDateString(undefined, { weekday: 'long', month: 'short', day: 'numeric' });
      assert.equal(await page.getByTestId('agenda-day').nth(0).locator('h3').innerText(), heading.toUpperCase());
      assert.deepEqual(
        (await page.getByTestId('agenda-day').nth(0).getByTestId('event-title').allInnerTexts()),
        ['Design review', 'Focus time'],
      );
      const review = await event('Design review').innerText();
      assert.match(review, /Ann Lee, Bo, cara \+1 · Room 4/);
      assert.match(review, /📹 Meet/);
      assert.match(review, /📝 Notes/);
      // No attendees, or the user organizes: gog cannot answer either, so no buttons.
      assert.equal(await event('Focus time').getByRole('button', { name: 'Yes' }).count(), 0);
      assert.equal(await event('My sync').getByRole('button', { name: 'Yes' }).count(), 0);
      assert.equal(await event('Design review').getByRole('button', { name: 'Yes' }).count(), 1);
      assert.match(await event('Offsite').innerText(), /all day/);
      assert.equal(await event('Offsite').evaluate((el) => getComputedStyle(el).opacity), '0.55');
      await shot('agenda');

      await event('Design review').getByRole('button', { name: '📹 Meet' }).click();
      await waitUntil(() => opened.at(-1) === 'https://meet.google.com/abc-defg-hij', 'the meeting link');
    });

    test('"Yes" answers through gog and the list reloads on "events-updated"', async () => {
      const yes = event('Design review').getByRole('button', { name: 'Yes', exact: true });
      assert.equal(await yes.getAttribute('aria-pressed'), 'false');
      const loads = invoked('list_events').length;
      await yes.click();
      await waitUntil(async () => (await yes.getAttribute('aria-pressed')) === 'true', 'the stored answer shown');
      assert.ok(invoked('list_events').length > loads, 'the list was loaded again');
      assert.deepEqual(invoked('calendar_rsvp').at(-1).args, { eventId: 'ev-review', status: 'accepted' });
      const [stored] = (await harness.invoke('list_events', { fromMs: day(0), toMs: day(3), limit: 200 })).filter((e) => e.id === 'ev-review');
      assert.equal(stored.responseStatus, 'accepted');
    });

    test('an answer gog refuses shows in the banner', async () => {
      await event('Offsite').getByRole('button', { name: 'Maybe', exact: true }).click();
      await banner('gog exited with');
      // the next snapshot clears the banner
      server.emit('conversations-updated', JSON.stringify({}));
      await page.getByRole('alert').waitFor({ state: 'detached', ...WAIT });
    });
  });

  describe('Stream', () => {
    const rows = () => page.getByTestId('stream-row');

    test('the invitation, then the stream of the Notification Center database', async () => {
      await show('Stream', 'notifications');
      await page.getByTestId('stream-invitation').waitFor(WAIT);
      await shot('stream-invitation');
      await page.getByRole('button', { name: 'Enable notification stream' }).click();
      await rows().first().waitFor(WAIT);
      await waitUntil(async () => (await rows().count()) === 2, 'two notifications, the muted one left out');
      const mail = await rows().filter({ hasText: 'Invoice 2031-05' }).innerText();
      assert.match(mail, /Mail/);
      assert.match(mail, /Mac/);
      assert.match(mail, /Ana Ruiz · Due on Friday/);
      assert.match(mail, /2m/);
      assert.equal(await page.getByTestId('stream-unavailable').count(), 0);
      await shot('stream');
    });

    test('the chips filter by source and "show muted" asks for the muted rows', async () => {
      await page.getByRole('button', { name: 'iPhone', exact: true }).click();
      await waitUntil(async () => (await rows().count()) === 1, 'the iPhone row');
      assert.match(await rows().first().innerText(), /Running 10 min late/);
      await page.getByRole('button', { name: 'This Mac', exact: true }).click();
      await waitUntil(async () => (await rows().count()) === 1, 'the Mac row');
      await page.getByRole('button', { name: 'All', exact: true }).click();
      await page.getByRole('checkbox', { name: 'show muted' }).check();
      await waitUntil(async () => (await rows().count()) === 3, 'three rows with the muted one');
      assert.deepEqual(invoked('list_notifications').at(-1).args, { limit: 200, includeMuted: true });
      assert.match(await rows().filter({ hasText: 'A muted ping' }).innerText(), /muted/);
    });

    test('"Handled" on hover removes the row, and "Turn off" brings the invitation back', async () => {
      const mail = rows().filter({ hasText: 'Invoice 2031-05' });
      await mail.hover();
      await mail.getByRole('button', { name: 'Handled' }).click();
      await mail.waitFor({ state: 'detached', ...WAIT });
      const left = await harness.invoke('list_notifications', { limit: 200, includeMuted: true });
      assert.deepEqual(left.map((n) => n.title).sort(), ['Bo', 'Slack']);
      await page.getByRole('button', { name: 'Turn off' }).click();
      await page.getByTestId('stream-invitation').waitFor(WAIT);
    });
  });

  test('the page threw no errors', () => {
    assert.deepEqual(pageErrors, []);
  });
});
