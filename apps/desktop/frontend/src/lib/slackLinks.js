// Addresses in Slack's web client for the Activity rows and the Later cards, built with the
// URL API: ids and timestamps are percent-encoded path segments, and a workspace hint names
// the sub-domain only when it is one DNS label.

const SLACK = 'https://slack.com';
const CLIENT = 'https://app.slack.com';

// One DNS label: lower-case letters, digits and inner hyphens, 1 to 63 characters. The one
// form of a Slack workspace that the page builds addresses from or declares.
export function isDnsLabel(s) {
  return typeof s === 'string' && /^[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?$/.test(s);
}

export function workspaceLabel(hint) {
  return isDnsLabel(hint) ? hint : null;
}

const segment = (value) => encodeURIComponent(String(value ?? ''));

function address(base, segments) {
  const url = new URL(base);
  url.pathname = '/' + segments.map(segment).join('/');
  return url.href;
}

function archive(label, conversationId, ts) {
  const base = new URL(SLACK);
  base.hostname = `${label}.slack.com`;
  const segments = ['archives', conversationId];
  if (typeof ts === 'string' && ts !== '') segments.push(`p${ts.replace('.', '')}`);
  return address(base.href, segments);
}

// With a usable hint the workspace's archive of the message (of the conversation when no
// message is named); without one the web client's conversation.
export function slackMessageLink(hint, conversationId, ts) {
  const label = workspaceLabel(hint);
  if (!label) return address(CLIENT, ['client', '-', conversationId]);
  return archive(label, conversationId, ts);
}

export const activityLink = (row) => slackMessageLink(row.workspaceHint, row.conversationId, row.messageId);
export const laterLink = (item) => slackMessageLink(item.workspaceHint, item.conversationId, item.ts);
