// The Inbox and its approval queue in Debian's Chromium against the real backend: a store
// filled through the store's ingest (a Slack group message, plain and starred channels, a
// WhatsApp privacy id, a muted and an excluded chat), actions inserted by SQL and two
// AddressBook sources written under HOME. No browser extension is connected, so every send
// fails, but for the ones a test lets through (see `delivered`).
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { AWAITED_IN_BACKEND } from '../../src/lib/commands.js';
import { conversation } from './harness.mjs';
import { missingFor, openSession, SHOTS, WAIT, waitUntil } from './session.mjs';

// Tests of commands still awaited in the backend run once those commands are registered.
const awaiting = (...names) => {
  const open = names.filter((n) => AWAITED_IN_BACKEND.includes(n));
  return open.length ? `awaits ${open.join(', ')} in the backend` : false;
};

const me = { id: 'me', name: 'Me', me: true };
const ana = { id: 'U02ANA', name: 'Ana Ruiz', username: 'ana' };
const [ann, bob, carl] = ['ann', 'bob', 'carl'].map((n) => ({ id: `U0${n.toUpperCase()}`, name: n }));
const crew = { id: 'U0CREW', name: 'Crew' };
const lid = { id: '123456789012@lid', name: '123456789012' };
const dee = { id: '4915550123@s.whatsapp.net', name: 'Dee' };
const eve = { id: '4915550999@s.whatsapp.net', name: 'Eve' };

function inboxDocument() {
  return {
    platforms: {
      slack: {
        accounts: [],
        conversations: [
          conversation('D0ANA', 'im', [ana], [[ana, 'Can you look at the deck?', 40], [me, 'On it', 30]]),
          { ...conversation('G0MPDM', 'group_dm', [ann, bob, carl], [[bob, 'Lunch today?', 60]]), name: 'mpdm-ann--bob--carl-1' },
          { ...conversation('C0PLAIN', 'channel', [crew], [[crew, 'Standup notes', 10]]), name: 'random' },
          { ...conversation('C0STAR', 'channel', [crew], [[crew, 'Release is out', 120]]), name: 'announcements' },
        ],
      },
      whatsapp: {
        accounts: [],
        conversations: [
          conversation(lid.id, 'direct', [lid], [[lid, 'Hi, it is me', 5]]),
          conversation(dee.id, 'direct', [dee], [[dee, 'Landed!', 2]]),
          conversation(eve.id, 'direct', [eve], [[eve, 'Old chat', 400]]),
        ],
      },
    },
  };
}

const ORDER = ['123456789012', 'Ana Ruiz', 'Ann, Bob, Carl', 'announcements'];

describe('the Inbox against the backend', { skip: missingFor() }, () => {
  let session, harness, server, page, pageErrors;
  // The actions whose next approval goes through: the store is left as the extension's "ok"
  // answer to the send would leave it.
  const delivered = new Set();

  before(async () => {
    session = await openSession({
      name: 'inbox',
      clock: true,
      backend: (harness) => ({
        async invoke(name, args) {
          if (name !== 'approve_action' || args?.approve !== true || !delivered.has(args.id)) return harness.invoke(name, args);
          await harness.sql(`UPDATE actions SET status = 'done', error = NULL, updated_at = datetime('now') WHERE id = '${args.id}'`);
          return (await harness.invoke('list_actions', { status: 'done', limit: 200 })).find((a) => a.id === args.id);
        },
      }),
      fill: async (harness) => {
        await harness.ingest(inboxDocument());
        await harness.invoke('set_channel_pref', { platform: 'slack', conversationId: 'C0STAR', pref: 'important' });
        await harness.invoke('set_channel_pref', { platform: 'whatsapp', conversationId: dee.id, pref: 'muted' });
        await harness.invoke('set_conversation_status', { platform: 'whatsapp', conversationId: eve.id, status: 'excluded' });
      },
    });
    ({ harness, server, page, pageErrors } = session);
    await page.locator('[data-testid=conversation-row]').first().waitFor(WAIT);
  });

  after(() => session?.close());

  const rows = () => page.locator('[data-testid=conversation-row]');
  const row = (title) => rows().filter({ has: page.locator('[data-testid=row-title]', { hasText: title }) });
  const titles = () => page.locator('[data-testid=conversation-row] [data-testid=row-title]').allInnerTexts();
  const invoked = (name) => server.invocations.filter((i) => i.name === name);
  const toast = (text) => page.getByTestId('toast').filter({ hasText: text }).waitFor(WAIT);
  const banner = (text) => page.getByRole('alert').filter({ hasText: text }).waitFor(WAIT);
  const statusOf = async (platform, conversationId) => {
    const all = await harness.invoke('get_conversation_statuses');
    const list = Array.isArray(all) ? all : Object.values(all ?? {});
    return list.find((s) => s.platform === platform && s.conversationId === conversationId)?.status;
  };
  const actionStatus = async (id) => {
    for (const status of ['proposed', 'approved', 'cancelled', 'rejected', 'done', 'failed', 'executing']) {
      const list = await harness.invoke('list_actions', { status, limit: 200 });
      if (list.some((a) => a.id === id)) return status;
    }
    return null;
  };

  test('rows, their order and their buttons', async () => {
    assert.deepEqual(await titles(), ORDER);
    const buttons = async (title) => (await row(title).getByRole('button').allInnerTexts()).map((t) => t.trim());
    assert.deepEqual(await buttons('123456789012'), ['who? · link contact', '◐ Person', 'Read', 'Done', 'Pull', 'Exclude']);
    assert.deepEqual(await buttons('Ana Ruiz'), ['◐ Person', 'Read', 'Done', 'Pull', '🔖 Later', 'Exclude']);
    assert.deepEqual(await buttons('announcements'), ['◐ Person', 'Read', 'Done', 'Pull', '🔖 Later', '★ Important', 'Exclude']);
    // the user wrote last to Ana; the others wait for a reply
    assert.equal(await row('Ana Ruiz').getByText('your turn').count(), 0);
    assert.equal(await row('Ann, Bob, Carl').getByText('your turn').count(), 1);
    assert.equal(await page.getByTestId('excluded-row').count(), 1);
    assert.match(await page.getByTestId('excluded-row').innerText(), /Eve/);
    assert.equal(await page.getByText('Dee', { exact: true }).count(), 0, 'the muted chat is not listed');
    // a title may be an identifier: the font joins none of its characters
    const font = await row('announcements').getByTestId('row-title').evaluate((el) => {
      const style = getComputedStyle(el);
      return [style.fontVariantLigatures, style.fontFeatureSettings];
    });
    assert.deepEqual(font, ['none', '"calt" 0, "liga" 0']); // the features as Chromium lists them, sorted
    await mkdir(SHOTS, { recursive: true });
    await page.screenshot({ path: path.join(SHOTS, 'inbox.png'), fullPage: true });
  });

  test('the switch and the platform chips', async () => {
    const needsReply = page.getByRole('button', { name: /^Needs reply/ });
    assert.equal((await needsReply.innerText()).trim(), 'Needs reply · 3');
    await needsReply.click();
    await waitUntil(async () => (await titles()).length === 3, 'the needs-reply list');
    assert.deepEqual(await titles(), ['123456789012', 'Ann, Bob, Carl', 'announcements']);
    await needsReply.click();
    const chips = page.getByRole('group', { name: 'Platforms' });
    assert.deepEqual((await chips.getByRole('button').allInnerTexts()).map((t) => t.trim()), ['All', 'Slack', 'WhatsApp']);
    await chips.getByRole('button', { name: 'WhatsApp' }).click();
    await waitUntil(async () => (await titles()).length === 1, 'the WhatsApp chip');
    assert.deepEqual(await titles(), ['123456789012']);
    assert.equal(await page.getByTestId('excluded-row').count(), 1, 'the filter leaves the excluded list alone');
    await chips.getByRole('button', { name: 'All' }).click();
    await waitUntil(async () => (await titles()).length === 4, 'all platforms again');
  });

  test('"Read" changes the store; "🔖 Later" records the action; "Pull" without a browser is refused', async () => {
    await row('Ann, Bob, Carl').getByRole('button', { name: 'Read', exact: true }).click();
    await toast('Marked read');
    assert.equal(await statusOf('slack', 'G0MPDM'), 'read');
    await row('Ann, Bob, Carl').getByRole('button', { name: 'Restore' }).waitFor(WAIT);

    await row('Ana Ruiz').getByRole('button', { name: '🔖 Later' }).click();
    await toast('Saved to Later');
    const later = invoked('save_to_later').at(-1);
    assert.deepEqual(later.args, { conversationId: 'D0ANA', ts: 'D0ANA-m2' });
    assert.ok('ok' in later, `save_to_later failed: ${later.error}`);

    await row('Ana Ruiz').getByRole('button', { name: 'Pull' }).click();
    await banner('No connected browser fulfills slack — open it and connect first.');
  });

  test('purge needs a second click within 4 s', async () => {
    const excluded = page.getByTestId('excluded-row');
    await excluded.getByRole('button', { name: 'Purge local data' }).click();
    await excluded.getByRole('button', { name: 'Click again to purge' }).waitFor(WAIT);
    await excluded.getByRole('button', { name: 'Purge local data' }).waitFor({ timeout: 4500 + WAIT.timeout });
    assert.equal(invoked('purge_excluded_conversation').length, 0);
    assert.equal(await excluded.count(), 1);

    await excluded.getByRole('button', { name: 'Purge local data' }).click();
    await excluded.getByRole('button', { name: 'Click again to purge' }).click();
    await toast('Purged');
    await excluded.waitFor({ state: 'detached', ...WAIT });
    const left = await harness.invoke('db_get_messages', { platform: 'whatsapp', conversationId: eve.id });
    assert.deepEqual(left, [], 'the purge deleted the local messages');
    assert.ok(!String(await harness.invoke('load_conversations')).includes(eve.id));
  });

  describe('the approval queue', () => {
    const card = (id) => page.locator(`[data-testid=action-card][data-action-id="${id}"]`);
    const insert = (id, payload) =>
      harness.sql(
        'INSERT INTO actions (id, created_by, type, source_platform, source_conversation_id, target_ref, payload) ' +
          `VALUES ('${id}', 'agent', 'send', 'slack', 'D0ANA', 'D0ANA', '${payload}')`,
      );
    // A LinkedIn send that failed `ago` (an SQLite modifier, e.g. '-1 hours') with `error`,
    // its outcome `unknown` or not.
    const insertFailed = (id, payload, error, ago, unknown = false) =>
      harness.sql(
        'INSERT INTO actions (id, created_by, type, source_platform, target_ref, payload, status, error, outcome_unknown, created_at, updated_at) ' +
          `VALUES ('${id}', 'agent', 'send', 'linkedin', 'urn:li:cara', '${payload}', 'failed', '${error}', ${unknown ? 1 : 0}, ` +
          `datetime('now', '${ago}', '-5 minutes'), datetime('now', '${ago}'))`,
      );
    const failedCards = () => page.locator('[data-testid=failed-actions] [data-testid=action-card]');
    // A poll has just answered, so the next one is about 2.5 s away.
    const afterPoll = async () => {
      const seen = invoked('list_actions').length;
      await waitUntil(() => invoked('list_actions').length > seen && 'ok' in invoked('list_actions').at(-1), 'a poll');
    };

    before(async () => {
      await insert('act-cancel', 'Draft to cancel');
      await insert('act-meanwhile', 'Draft cancelled elsewhere');
      await insert('act-send', 'Draft to send');
      await insert('act-reject', 'Draft to reject');
      await insert('act-waiting', 'Draft left waiting');
      await insertFailed('act-li-refused', 'See you Thursday', 'LinkedIn refused the message: recipient unavailable', '-1 hours');
      await insertFailed('act-li-unknown', 'Thanks for the intro', 'the browser closed before it answered', '-2 days', true);
      await insertFailed('act-li-old', 'Long gone', 'an old failure', '-8 days');
      await card('act-cancel').waitFor(WAIT);
    });

    test('the cards show their line and text', async () => {
      await page.getByText('Drafts · pending approval').waitFor(WAIT);
      const line = await card('act-cancel').innerText();
      assert.match(line, /agent · send → Ana Ruiz · D0ANA/);
      assert.equal(await card('act-cancel').locator('textarea').inputValue(), 'Draft to cancel');
    });

    test('"Cancel" cancels the action in the store', async () => {
      await card('act-cancel').getByRole('button', { name: 'Cancel' }).click();
      await card('act-cancel').waitFor({ state: 'detached', ...WAIT });
      assert.equal(await actionStatus('act-cancel'), 'cancelled');
    });

    test('an action cancelled meanwhile refuses the edit and is not approved', async () => {
      await card('act-meanwhile').locator('textarea').fill('My edited reply');
      await afterPoll();
      await harness.sql("UPDATE actions SET status = 'cancelled' WHERE id = 'act-meanwhile'");
      await card('act-meanwhile').getByRole('button', { name: 'Approve & send' }).click();
      await banner('Only proposed actions can be');
      assert.equal(invoked('approve_action').filter((i) => i.args.id === 'act-meanwhile').length, 0);
      assert.equal(await actionStatus('act-meanwhile'), 'cancelled');
    });

    test('edit and "Approve & send" updates, then approves; no browser fails the send', { skip: awaiting('approve_action') }, async () => {
      await card('act-send').locator('textarea').fill('Sent, edited');
      await card('act-send').getByRole('button', { name: 'Approve & send' }).click();
      await banner('No connected browser for slack');
      const calls = server.invocations.filter((i) => i.args?.id === 'act-send').map((i) => i.name);
      assert.deepEqual(calls, ['update_action_payload', 'approve_action']);
      const [sent] = (await harness.invoke('list_actions', { limit: 200 })).filter((a) => a.id === 'act-send');
      assert.equal(sent.payload, 'Sent, edited');
      assert.equal(sent.status, 'failed');
      // the failed send is not gone from the page: its card is among those not sent
      const failed = failedCards().and(card('act-send'));
      await failed.waitFor(WAIT);
      assert.equal(await failed.getByTestId('action-error').innerText(), 'No connected browser for slack');
      assert.match(await failed.getByTestId('action-mark').innerText(), /^Not sent · /);
      // where the user clicked is gone: the card has the focus, in view
      const shown = await failed.evaluate((el) => {
        const box = el.getBoundingClientRect();
        return { focused: document.activeElement === el, inView: box.top >= 0 && box.bottom <= window.innerHeight };
      });
      assert.deepEqual(shown, { focused: true, inView: true });
    });

    test('"Reject" rejects the action', { skip: awaiting('approve_action') }, async () => {
      await card('act-reject').getByRole('button', { name: 'Reject' }).click();
      await card('act-reject').waitFor({ state: 'detached', ...WAIT });
      assert.equal(await actionStatus('act-reject'), 'rejected');
    });

    test('the sends that failed this week follow the drafts under "Not sent", the latest failure first, those that may have gone out under their own heading', async () => {
      await card('act-li-unknown').waitFor(WAIT);
      const queue = page.getByTestId('approval-queue');
      // "🔖 Later" above failed too: its write to Slack needs the browser
      const later = (await harness.invoke('list_actions', { status: 'failed', limit: 200 })).filter((a) => a.type === 'later_add');
      assert.equal(later.length, 1);
      const ids = await failedCards().evaluateAll((cards) => cards.map((c) => c.dataset.actionId));
      assert.deepEqual(ids, ['act-send', later[0].id, 'act-li-refused', 'act-li-unknown'], 'the week-old failure is left out');
      assert.deepEqual((await card(later[0].id).getByRole('button').allInnerTexts()).map((t) => t.trim()), ['Try again', 'Reject']);
      const headers = (await queue.getByTestId('section-header').allInnerTexts()).map((h) => h.replace(/\s+/g, ' ').trim());
      assert.deepEqual(headers, ['DRAFTS · PENDING APPROVAL 1', 'NOT SENT 3', 'MAYBE NOT SENT · IT MAY HAVE GONE OUT 1']);
      const refused = card('act-li-refused');
      assert.match(await refused.innerText(), /agent · send → urn:li:cara/);
      assert.equal(await refused.getByTestId('action-mark').innerText(), 'Not sent · 1h');
      assert.equal(await refused.getByTestId('action-error').innerText(), 'LinkedIn refused the message: recipient unavailable');
      assert.match(await refused.innerText(), /See you Thursday/);
      assert.deepEqual((await refused.getByRole('button').allInnerTexts()).map((t) => t.trim()), ['Send again', 'Reject']);
      const unknown = card('act-li-unknown');
      assert.equal(await unknown.getByTestId('action-mark').innerText(), 'Maybe not sent · 2d');
      assert.equal(await unknown.getByTestId('action-error').innerText(), 'the browser closed before it answered');
      await mkdir(SHOTS, { recursive: true });
      await queue.screenshot({ path: path.join(SHOTS, 'inbox-not-sent.png') });
    });

    test('"Send again" approves the failed action again: failed again, its card stays with the new error; sent, it leaves', async () => {
      const refused = card('act-li-refused');
      const approvals = () => invoked('approve_action').filter((i) => i.args.id === 'act-li-refused').map((i) => i.args);
      await refused.getByRole('button', { name: 'Send again' }).click();
      await banner('No connected browser for linkedin');
      assert.deepEqual(approvals(), [{ id: 'act-li-refused', approve: true }]);
      await waitUntil(
        async () => (await refused.getByTestId('action-error').innerText()) === 'No connected browser for linkedin',
        'the new error on the card',
      );
      assert.equal(await actionStatus('act-li-refused'), 'failed');

      delivered.add('act-li-refused');
      await refused.getByRole('button', { name: 'Send again' }).click();
      await refused.waitFor({ state: 'detached', ...WAIT });
      assert.deepEqual(approvals(), [{ id: 'act-li-refused', approve: true }, { id: 'act-li-refused', approve: true }]);
      assert.equal(await actionStatus('act-li-refused'), 'done');
      assert.equal(invoked('update_action_payload').filter((i) => i.args.id === 'act-li-refused').length, 0);
    });

    test('"Reject" on a failed card rejects the action', async () => {
      await card('act-li-unknown').getByRole('button', { name: 'Reject' }).click();
      await card('act-li-unknown').waitFor({ state: 'detached', ...WAIT });
      assert.deepEqual(invoked('approve_action').filter((i) => i.args.id === 'act-li-unknown').map((i) => i.args), [
        { id: 'act-li-unknown', approve: false },
      ]);
      assert.equal(await actionStatus('act-li-unknown'), 'rejected');
      assert.equal(await actionStatus('act-li-old'), 'failed', 'the old failure is left as it was');
    });

    test('the queue polls every 2.5 s on the Inbox and never on Agenda', async () => {
      // The page's clock stands still here and moves only as the test runs it; what the page
      // asked is read from its own list, written at the moment it asks.
      const asked = (after) =>
        page.evaluate(
          (t) => window.__veltoAsked.filter((i) => i.name === 'list_actions' && i.args?.status === 'proposed' && i.at > t).map((i) => i.at),
          after,
        );
      const pageNow = () => page.evaluate(() => Date.now());
      await page.clock.pauseAt((await pageNow()) + 1000);
      try {
        const start = invoked('list_actions').length;
        const shownAt = await pageNow();
        await page.clock.runFor(6000);
        // each poll asks for the drafts and the failed sends
        await waitUntil(() => invoked('list_actions').length >= start + 4, 'two polls');
        const polls = await asked(shownAt);
        assert.ok(polls.length >= 2, `${polls.length} polls`);
        const gap = polls[1] - polls[0];
        assert.ok(gap >= 2000 && gap < 4000, `polls ${gap} ms apart`);
        const asks = invoked('list_actions').slice(start, start + 4).map((i) => JSON.stringify(i.args));
        assert.deepEqual([...new Set(asks)].sort(), [
          JSON.stringify({ status: 'failed', limit: 50 }),
          JSON.stringify({ status: 'proposed', limit: 50 }),
        ]);

        await page.getByRole('tab', { name: 'Agenda', exact: true }).click();
        await page.locator('[data-view=calendar]').waitFor(WAIT);
        const leftAt = await pageNow();
        await page.clock.runFor(3000);
        assert.deepEqual(await asked(leftAt), []);
        const onAgenda = invoked('list_actions').length;
        await page.getByRole('tab', { name: 'Inbox', exact: true }).click();
        await waitUntil(() => invoked('list_actions').length > onAgenda, 'the poll on the Inbox again');
      } finally {
        await page.clock.resume();
      }
    });
  });

  test('"who? · link contact" opens the Unify person dialog; Escape or Cancel closes it', async () => {
    const who = row('123456789012').getByRole('button', { name: 'who? · link contact' });
    const dialog = page.getByRole('dialog', { name: 'Unify person' });
    await who.click();
    await dialog.waitFor(WAIT);
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached', ...WAIT });
    assert.equal(await who.evaluate((el) => el === document.activeElement), true, 'the focus is back on the button');

    await who.click();
    await dialog.waitFor(WAIT);
    assert.match(await dialog.innerText(), /123456789012 · whatsapp/);
    assert.equal(await dialog.getByPlaceholder('Search your contacts…').inputValue(), '123456789012');
    assert.deepEqual(invoked('search_contacts').at(-1).args, { query: '123456789012', limit: 15 });
    await mkdir(SHOTS, { recursive: true });
    await page.screenshot({ path: path.join(SHOTS, 'inbox-unify.png') });
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'detached', ...WAIT });
  });

  // Two AddressBook sources under HOME, with the tables and columns the reader and the
  // social-profile write use: "A" (source 0) and "B" (source 1), whose cards share a first name.
  const ADDRESS_BOOK = `
    CREATE TABLE ZABCDRECORD (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, ZFIRSTNAME VARCHAR, ZLASTNAME VARCHAR,
                              ZORGANIZATION VARCHAR);
    CREATE TABLE ZABCDPHONENUMBER (Z_PK INTEGER PRIMARY KEY, ZOWNER INTEGER, ZFULLNUMBER VARCHAR);
    CREATE TABLE ZABCDEMAILADDRESS (Z_PK INTEGER PRIMARY KEY, ZOWNER INTEGER, ZADDRESS VARCHAR);
    CREATE TABLE ZABCDSOCIALPROFILE (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZOWNER INTEGER,
                                     ZORDERINGINDEX INTEGER, ZSERVICENAME VARCHAR, ZUSERNAME VARCHAR,
                                     ZURLSTRING VARCHAR, ZUNIQUEID VARCHAR);
    CREATE TABLE Z_PRIMARYKEY (Z_ENT INTEGER PRIMARY KEY, Z_NAME VARCHAR, Z_SUPER INTEGER, Z_MAX INTEGER);
    INSERT INTO Z_PRIMARYKEY (Z_ENT, Z_NAME, Z_SUPER, Z_MAX) VALUES (22, 'ABCDSocialProfile', 0, 0);`;
  const CONTACTS_SOURCES = 'Library/Application Support/AddressBook/Sources';
  const SOURCES = {
    A: `INSERT INTO ZABCDRECORD (Z_PK, ZFIRSTNAME, ZLASTNAME) VALUES (1, 'Lena', 'Holm');
        INSERT INTO ZABCDEMAILADDRESS (ZOWNER, ZADDRESS) VALUES (1, 'lena@holm.example');`,
    B: `INSERT INTO ZABCDRECORD (Z_PK, ZFIRSTNAME, ZLASTNAME, ZORGANIZATION) VALUES (3, 'Ola', 'Nord', NULL),
          (7, 'Lena', 'Park', 'Parkworks');
        INSERT INTO ZABCDPHONENUMBER (ZOWNER, ZFULLNUMBER) VALUES (7, '+49 1555 0123');
        INSERT INTO ZABCDEMAILADDRESS (ZOWNER, ZADDRESS) VALUES (7, 'Lena.Park@Example.com');`,
  };

  test('the Unify person dialog links the participant to a Contacts card, with write-back or without', async () => {
    for (const [folder, rows] of Object.entries(SOURCES)) {
      await harness.sqliteFile(`${CONTACTS_SOURCES}/${folder}/AddressBook-v22.abcddb`, ADDRESS_BOOK + rows);
    }
    const dialog = page.getByRole('dialog', { name: 'Unify person' });
    const writeBack = dialog.getByRole('checkbox', { name: 'Write handle back to Contacts' });
    const entry = (name) => dialog.getByTestId('unify-entry').filter({ hasText: name });
    const person = () => harness.invoke('db_person_for_conversation', { platform: 'whatsapp', conversationId: lid.id });
    const card = async (name) =>
      (await harness.invoke('search_contacts', { query: name, limit: 15 })).find((c) => `${c.firstName} ${c.lastName}` === name);
    const cases = [
      {
        name: 'Lena Park',
        recordId: 7,
        sourceIndex: 1,
        line: 'Lena.Park@Example.com · +49 1555 0123',
        writeBack: true,
        answer: 'Linked 123456789012 → Lena Park · added handle to Contacts',
      },
      // the handle is known by now: the link renames its person
      { name: 'Lena Holm', recordId: 1, sourceIndex: 0, line: 'lena@holm.example', writeBack: false, answer: 'Linked 123456789012 → Lena Holm' },
    ];
    const unlinked = await person();
    assert.equal(unlinked.displayName, null, 'the ingest left the participant unnamed');
    let personId = unlinked.id;
    for (const c of cases) {
      await row('123456789012').getByRole('button', { name: 'who? · link contact' }).click();
      await dialog.waitFor(WAIT);
      assert.equal(await writeBack.isChecked(), true, 'write-back is ticked on opening');
      await dialog.getByPlaceholder('Search your contacts…').fill('Lena');
      await waitUntil(async () => (await dialog.getByTestId('unify-entry').count()) === 2, `two cards for "Lena" (${c.name})`);
      assert.deepEqual(invoked('search_contacts').at(-1).args, { query: 'Lena', limit: 15 });
      assert.ok((await entry(c.name).innerText()).includes(c.line), `the card line of ${c.name}`);
      if (!c.writeBack) await writeBack.uncheck();

      await entry(c.name).getByRole('button', { name: 'Link' }).click();
      await toast(c.answer);
      assert.equal((await page.getByTestId('toast').innerText()).trim(), c.answer);
      await dialog.waitFor({ state: 'detached', ...WAIT });
      const call = invoked('link_contact').at(-1);
      assert.deepEqual(call.args, {
        platform: 'whatsapp',
        participantId: lid.id,
        participantName: '123456789012',
        participantUsername: null,
        recordId: c.recordId,
        sourceIndex: c.sourceIndex,
        writeBack: c.writeBack,
      });

      const linked = await person();
      assert.equal(linked.displayName, c.name);
      assert.equal(linked.contactRecordId, c.recordId);
      assert.equal(linked.id, personId, 'the participant keeps its person');
      const handles = await harness.invoke('db_get_person', { personId });
      assert.deepEqual(handles.map((h) => h.id), [`whatsapp:${lid.id}`]);
      const profiles = (await card(c.name)).socialProfiles.map(({ service, username }) => ({ service, username }));
      assert.deepEqual(profiles, c.writeBack ? [{ service: 'whatsapp', username: lid.id }] : []);
    }
  });

  test('the page threw no errors', () => {
    assert.deepEqual(pageErrors, []);
  });
});
