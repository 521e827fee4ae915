// @vitest-environment jsdom
// The keyboard of the dialogs and panels: Escape closes each, and the focus goes back to the
// control that opened it.
import { act, useState } from 'react';
import { describe, expect, test } from 'vitest';
import { mountPerTest } from '../testing/mount.js';
import AddSource from './connections/AddSource.jsx';
import MergePanel from './people/MergePanel.jsx';
import UnifyPersonDialog from './UnifyPersonDialog.jsx';

const dom = mountPerTest();
const none = () => {};

const dialog = {
  target: { platform: 'whatsapp', participantId: 'p1', participantName: 'Ana' },
  suggestions: [],
  suggesting: false,
  results: [],
  searches: 0,
  query: 'Ana',
  writeBack: true,
  linking: null,
};
const person = { id: 'p1', displayName: 'Ana' };
const sources = [{ entry: { id: 'slack', label: 'Slack' }, state: { kind: 'available', text: 'not connected' } }];

// [what, the dialog or panel given its onClose, the selector of a control in it, whether
// opening puts the focus there (otherwise the test moves it in, as Tab would)]
const CASES = [
  ['the Unify person dialog', (close) => <UnifyPersonDialog dialog={dialog} onSearch={none} onWriteBack={none} onLink={none} onClose={close} />, '[role=dialog] input[placeholder]', true],
  ['the Merge panel', (close) => <MergePanel person={person} others={[]} query="" onQuery={none} onChoose={none} onClose={close} />, '[data-testid=merge-panel] input', true],
  ["the Connections view's Add a source panel", (close) => <AddSource items={sources} onOpen={none} onClose={close} />, '[data-testid=add-source] [data-platform-tile=slack]', false],
];

// The control that opens it, another control, and the dialog or panel while open.
function Page({ open, closes = [] }) {
  const [shown, setShown] = useState(false);
  return (
    <>
      <button type="button" data-testid="opener" onClick={() => setShown(!shown)}>
        open
      </button>
      <button type="button" data-testid="other">
        other
      </button>
      {shown
        ? open(() => {
            closes.push('closed');
            setShown(false);
          })
        : null}
    </>
  );
}

const the = (selector) => dom.host.querySelector(selector);
const press = (el, key) => act(async () => el.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true })));
// A press of the opener as the browser does it: the focus, then the click.
async function openWith(opener) {
  opener.focus();
  await act(async () => opener.dispatchEvent(new MouseEvent('click', { bubbles: true })));
}

describe('Escape closes the dialogs and panels', () => {
  test.each(CASES)('%s: Escape closes it and the focus goes back to its opener', async (_, open, field, autoFocus) => {
    await dom.render(<Page open={open} />);
    const opener = the('[data-testid=opener]');
    await openWith(opener);
    if (autoFocus) expect(document.activeElement).toBe(the(field));
    else the(field).focus();
    expect(document.activeElement).toBe(the(field));

    await press(the(field), 'Enter'); // another key leaves it open
    expect(the(field)).not.toBeNull();
    await press(the(field), 'Escape');
    expect(the(field)).toBeNull();
    expect(document.activeElement).toBe(opener);

    // opened again, closed with the focus put elsewhere meanwhile: the focus stays there
    await openWith(opener);
    const other = the('[data-testid=other]');
    other.focus();
    await press(other, 'Escape');
    expect(the(field)).toBeNull();
    expect(document.activeElement).toBe(other);
  });

  test.each(CASES)('%s: an Escape another control has taken, or one while closed, does nothing', async (_, open, field) => {
    const closes = [];
    await dom.render(<Page open={open} closes={closes} />);
    await openWith(the('[data-testid=opener]'));
    const taken = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
    taken.preventDefault();
    await act(async () => the(field).dispatchEvent(taken));
    expect(the(field)).not.toBeNull();

    expect(closes).toEqual([]);

    await press(the(field), 'Escape');
    expect(the(field)).toBeNull();
    // closed, it listens no more
    await press(document.body, 'Escape');
    expect(closes).toEqual(['closed']);
  });
});
