import { describe, expect, test } from 'vitest';
import { activityLink, laterLink, workspaceLabel } from './slackLinks.js';

describe('Slack links', () => {
  test.each([
    ['acme', 'acme'],
    ['acme-corp-2', 'acme-corp-2'],
    ['a'.repeat(63), 'a'.repeat(63)],
    ['a'.repeat(64), null],
    ['-acme', null],
    ['acme-', null],
    ['Acme', null],
    ['evil.example/x#', null],
    ['acme.slack.com', null],
    ['', null],
    [null, null],
  ])('workspace hint %j → %j', (hint, label) => {
    expect(workspaceLabel(hint)).toBe(label);
  });

  test.each([
    [{ workspaceHint: 'acme', conversationId: 'C01', messageId: '1712345678.123456' }, 'https://acme.slack.com/archives/C01/p1712345678123456'],
    [{ workspaceHint: 'acme', conversationId: 'C01', messageId: '' }, 'https://acme.slack.com/archives/C01'],
    [{ workspaceHint: 'acme', conversationId: 'C01' }, 'https://acme.slack.com/archives/C01'],
    [{ workspaceHint: 'acme', conversationId: 'C/../x?y#z', messageId: '1.2/3?#' }, 'https://acme.slack.com/archives/C%2F..%2Fx%3Fy%23z/p12%2F3%3F%23'],
    [{ workspaceHint: 'evil.example/x#', conversationId: 'C01', messageId: '1.2' }, 'https://app.slack.com/client/-/C01'],
    [{ workspaceHint: null, conversationId: 'D/1?#', messageId: '1.2' }, 'https://app.slack.com/client/-/D%2F1%3F%23'],
  ])('activity row %j opens %s', (row, url) => {
    expect(activityLink(row)).toBe(url);
    expect(new URL(url).hostname.endsWith('slack.com')).toBe(true);
  });

  test.each([
    [{ workspaceHint: 'acme', conversationId: 'C01', ts: '1712345678.000100' }, 'https://acme.slack.com/archives/C01/p1712345678000100'],
    [{ workspaceHint: 'not a label', conversationId: 'C01', ts: '1.2' }, 'https://app.slack.com/client/-/C01'],
    [{ conversationId: 'C01#x', ts: '1.2' }, 'https://app.slack.com/client/-/C01%23x'],
  ])('Later item %j opens %s', (item, url) => {
    expect(laterLink(item)).toBe(url);
  });
});
