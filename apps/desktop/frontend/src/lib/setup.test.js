import { describe, expect, test } from 'vitest';
import {
  calendarAccounts,
  canDeclare,
  chooserProfiles,
  choosingMovesTarget,
  connectedNote,
  declareArgs,
  defaultProfileId,
  fetchHint,
  offeredInboxes,
  stepOneTitle,
  workspaceLabel,
} from './setup.js';

const slack = { id: 'slack', label: 'Slack', needsWorkspace: true };
const linkedin = { id: 'linkedin', label: 'LinkedIn', needsWorkspace: false };
const p1 = { profileId: 'p1', label: 'Work', online: true };
const p2 = { profileId: 'p2', label: 'Home', online: false };

describe('workspaceLabel', () => {
  test.each([
    ['acme', 'acme'],
    ['Acme-Corp', 'acme-corp'],
    ['  ACME  ', 'acme'],
    ['https://acme.slack.com/archives/C1', 'acme'],
    ['acme.slack.com', 'acme'],
    ['-x', null],
    ['x-', null],
    ['a..b', null],
    ['evil.example/x#', null],
    ['https://evil.example/acme.slack.com', null],
    ['https://acme.slack.com.evil.example/', null],
    ['a'.repeat(63), 'a'.repeat(63)],
    ['a'.repeat(64), null],
    ['', null],
    ['acme corp', null],
  ])('%j → %j', (text, label) => {
    expect(workspaceLabel(text)).toBe(label);
  });
});

describe('account lists', () => {
  test('a connected inbox is not offered again in any letter case', () => {
    const accounts = [{ address: 'Ann@Example.com' }, { address: 'bob@example.com' }];
    expect(offeredInboxes(accounts, ['ann@example.com']).map((a) => a.address)).toEqual(['bob@example.com']);
  });

  test('an account without the Calendar scope only needs the scope', () => {
    const accounts = [
      { address: 'a@x.com', hasCalendar: true },
      { address: 'B@x.com', hasCalendar: true },
      { address: 'c@x.com', hasCalendar: false },
    ];
    const { ready, needsScope } = calendarAccounts(accounts, ['b@x.com']);
    expect(ready.map((a) => a.address)).toEqual(['a@x.com']);
    expect(needsScope.map((a) => a.address)).toEqual(['c@x.com']);
  });

  test.each([
    [1, 'inbox', '1 inbox already connected · manage it in the connections list'],
    [2, 'inbox', '2 inboxes already connected · manage them in the connections list'],
    [1, 'calendar', '1 calendar already connected · manage it in the connections list'],
    [3, 'calendar', '3 calendars already connected · manage them in the connections list'],
  ])('note for %i %s', (n, noun, text) => {
    expect(connectedNote(n, noun)).toBe(text);
  });
});

describe('the extension page', () => {
  test.each([
    ['the initial profile', 'p2', [p1, p2], 'p2'],
    ['the only profile', undefined, [p1], 'p1'],
    ['none of two', undefined, [p1, p2], ''],
    ['none without profiles', undefined, [], ''],
  ])('selects %s', (_name, initial, profiles, id) => {
    expect(defaultProfileId(initial, profiles)).toBe(id);
  });

  test.each([
    ['no profiles', linkedin, [], '', '', false],
    ['nothing selected', linkedin, [p1, p2], '', '', false],
    ['a selected profile', linkedin, [p1, p2], 'p1', '', true],
    ['Slack with a blank workspace', slack, [p1], 'p1', '  ', false],
    ['Slack with a bad workspace', slack, [p1], 'p1', 'evil.example/x#', false],
    ['Slack with a workspace', slack, [p1], 'p1', 'acme', true],
  ])('declaring with %s', (_name, entry, profiles, selectedProfileId, workspace, ok) => {
    expect(canDeclare({ entry, profiles, selectedProfileId, workspace })).toBe(ok);
  });

  test('the declare argument sends the label of the workspace and drops a blank label', () => {
    expect(declareArgs({ entry: slack, workspace: ' https://Acme.slack.com/x ', label: '  ', selectedProfileId: 'p1' }))
      .toEqual({ profileId: 'p1', workspaceHint: 'acme' });
    expect(declareArgs({ entry: linkedin, workspace: 'ignored', label: ' Work ', selectedProfileId: 'p2' }))
      .toEqual({ profileId: 'p2', label: 'Work' });
  });

  test('an active bound account lists only its profile, unless adding another', () => {
    const base = { added: true, kind: 'active', targetConnectionId: 'c1', selectedProfileId: 'p1', profiles: [p1, p2], addAnother: false };
    expect(chooserProfiles(base)).toEqual([p1]);
    expect(chooserProfiles({ ...base, addAnother: true })).toEqual([p1, p2]);
    expect(chooserProfiles({ ...base, kind: 'pending' })).toEqual([p1, p2]);
    expect(chooserProfiles({ ...base, selectedProfileId: 'gone' })).toEqual([p1, p2]);
    expect(choosingMovesTarget({ added: true, kind: 'pending', targetConnectionId: 'c1' })).toBe(true);
    expect(choosingMovesTarget({ added: true, kind: 'active', targetConnectionId: 'c1' })).toBe(false);
    expect(choosingMovesTarget({ added: true, kind: 'pending', targetConnectionId: undefined })).toBe(false);
  });

  test('step texts and the fetch hint', () => {
    expect(stepOneTitle({ extensionConnected: false, selected: p1 })).toBe('Install the Velto extension');
    expect(stepOneTitle({ extensionConnected: true, selected: p1 })).toBe('Browser selected · Work');
    expect(stepOneTitle({ extensionConnected: true, selected: undefined })).toBe('Choose the browser profile');
    expect(fetchHint(undefined)).toBe('choose a browser profile above');
    expect(fetchHint(p2)).toBe('Home is offline');
    expect(fetchHint(p1)).toBeNull();
  });
});
