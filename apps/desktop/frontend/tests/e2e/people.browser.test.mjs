// The People view in Debian's Chromium against the real backend, over a delivered document:
// two people of the same name on Slack and WhatsApp, a nameless Slack sender and a LinkedIn
// contact whose only conversation is excluded.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { conversation } from './harness.mjs';
import { missingFor, openSession, SHOTS, WAIT, waitUntil } from './session.mjs';

const me = { id: 'me', name: 'Me', me: true };
const ana = { id: 'U02ANA', name: 'Ana Ruiz' };
const anaWa = { id: '4915550111@s.whatsapp.net', name: 'Ana Ruiz' };
const cara = { id: 'urn:li:cara', name: 'Cara Obi' };
const anon = { id: 'U0ANON' };

function peopleDocument() {
  return {
    platforms: {
      slack: {
        accounts: [],
        conversations: [
          conversation('D0ANA', 'im', [ana], [[ana, 'Can you look at the deck?', 90], [me, 'On it', 80]]),
          conversation('D0ANON', 'im', [anon], [[anon, 'hello?', 50]]),
        ],
      },
      whatsapp: { accounts: [], conversations: [conversation(anaWa.id, 'direct', [anaWa], [[anaWa, 'Landed!', 5]])] },
      linkedin: { accounts: [], conversations: [conversation('li-cara', 'direct', [cara], [[cara, 'Great to meet you', 300]])] },
    },
  };
}

describe('the People view against the backend', { skip: missingFor() }, () => {
  let session, server, page, pageErrors;

  before(async () => {
    session = await openSession({
      name: 'people',
      fill: async (harness) => {
        await harness.ingest(peopleDocument());
        await harness.invoke('set_conversation_status', { platform: 'linkedin', conversationId: 'li-cara', status: 'excluded' });
      },
    });
    ({ server, page, pageErrors } = session);
    await page.getByRole('tab', { name: 'People', exact: true }).click();
    await page.locator('[data-testid=person-card]').first().waitFor(WAIT);
  });

  after(() => session?.close());

  const cards = () => page.locator('[data-testid=person-card]');
  const names = () => page.locator('[data-testid=person-card] [data-testid=person-name]').allInnerTexts();
  const counts = () => page.getByTestId('people-counts').innerText();
  const invoked = (name) => server.invocations.filter((i) => i.name === name);
  const search = (text) => page.getByPlaceholder('Search…').fill(text);
  const openCard = (name) => cards().filter({ has: page.getByTestId('person-name').getByText(name, { exact: true }) }).first().click();
  const back = async () => {
    await page.getByTestId('back').click();
    await cards().first().waitFor(WAIT);
  };

  test('the list: counts, suggestion, seeding card, search and the show-all toggle', async () => {
    assert.equal(await counts(), '3 shown · 3 named · 4 total');
    assert.deepEqual(await names(), ['Ana Ruiz', 'Ana Ruiz', 'Unknown']);
    assert.deepEqual(invoked('db_list_people')[0].args, { limit: 1000, filter: 'primary' });
    await page.getByTestId('merge-suggestions').getByText(/^Ana Ruiz ·(slack|whatsapp) ⇉ Ana Ruiz ·(slack|whatsapp)$/).waitFor(WAIT);
    await page.getByText('Name everyone from your Contacts').waitFor(WAIT);
    await page.screenshot({ path: path.join(SHOTS, 'people.png'), fullPage: true });

    await search('ANA');
    assert.deepEqual(await names(), ['Ana Ruiz', 'Ana Ruiz']);
    assert.equal(await counts(), '2 shown · 3 named · 4 total');
    assert.equal(await page.getByTestId('merge-suggestions').count(), 0);
    await search('unknown');
    assert.equal(await cards().count(), 0);
    await search('');

    const toggle = page.getByTestId('show-all');
    assert.equal(await toggle.innerText(), '▸ show all 4 (incl. 1 with no live conversation / excluded)');
    await toggle.click();
    await waitUntil(async () => (await cards().count()) === 4, 'everybody is listed');
    assert.equal(await toggle.innerText(), '▾ show only people with a live conversation');
    assert.deepEqual(invoked('db_list_people').at(-1).args, { limit: 1000, filter: 'all' });
    await toggle.click();
    await waitUntil(async () => (await cards().count()) === 3, 'the primary list is back');
  });

  test('a merge through the panel (Escape closes it), then the thread stacked and combined', async () => {
    await openCard('Ana Ruiz');
    await page.getByTestId('person-title').waitFor(WAIT);
    const merge = page.getByRole('button', { name: '⇉ Merge' });
    await merge.click();
    const panel = page.getByTestId('merge-panel');
    await panel.waitFor(WAIT);
    // Escape closes it, and the focus is back on its button
    await page.keyboard.press('Escape');
    await panel.waitFor({ state: 'detached', ...WAIT });
    assert.equal(await merge.evaluate((el) => el === document.activeElement), true);
    await merge.click();
    await panel.waitFor(WAIT);
    await page.getByPlaceholder('search people…').fill('ana');
    await panel.locator('[data-merge-into]').first().waitFor(WAIT);
    assert.equal(await panel.locator('[data-merge-into]').count(), 1);
    await panel.locator('[data-merge-into]').first().click();
    await page.getByTestId('toast').filter({ hasText: 'People merged' }).waitFor(WAIT);
    await cards().first().waitFor(WAIT);
    await waitUntil(async () => (await counts()) === '2 shown · 2 named · 3 total', 'the list lost one person');
    assert.equal(await page.getByTestId('merge-suggestions').count(), 0);

    await openCard('Ana Ruiz');
    await waitUntil(async () => (await page.locator('[data-testid=conversation-card]').count()) === 2, 'two conversation cards');
    await page.getByText('slack · whatsapp').or(page.getByText('whatsapp · slack')).first().waitFor(WAIT);
    await page.screenshot({ path: path.join(SHOTS, 'people-person.png'), fullPage: true });
    await page.getByRole('button', { name: 'Combined' }).click();
    const combined = page.locator('[data-layout=combined] [data-testid=bubble]');
    await combined.first().waitFor(WAIT);
    assert.deepEqual(await page.locator('[data-layout=combined] [data-testid=bubble-text]').allInnerTexts(), [
      'Can you look at the deck?',
      'On it',
      'Landed!',
    ]);
    assert.equal(await page.locator('[data-layout=combined] [data-own=true]').count(), 1);
    await back();
  });

  test('a pull without a connected browser shows its note, then ends', async () => {
    await openCard('Unknown');
    const pull = page.getByRole('button', { name: '↻ Pull' });
    await pull.waitFor(WAIT);
    await pull.click();
    await page.getByTestId('person-note').filter({ hasText: 'No connected browser fulfills slack — open it and connect first.' }).waitFor(WAIT);
    assert.deepEqual(invoked('request_conversation_fetch').at(-1).args, { platform: 'slack', conversationId: 'D0ANON' });
    await pull.waitFor(WAIT); // "Pulling…" is back to "↻ Pull" once the second reload is in
    assert.equal(await page.getByTestId('person-note').count(), 0);
    const limits = invoked('db_person_messages').filter((i) => i.args.limit === 50);
    assert.equal(limits.length, 2);
    await back();
  });

  test('enabling Contacts without access shows the unreachable card', async () => {
    await page.getByRole('button', { name: 'Enable Contacts' }).click();
    await page.getByText('Contacts not reachable').waitFor(WAIT);
    await page.locator('[data-card=full-disk-access]').waitFor({ ...WAIT, state: 'attached' });
    await page.getByRole('button', { name: '↻ Quit & reopen Velto' }).waitFor(WAIT);
    assert.deepEqual(pageErrors, []);
  });
});
