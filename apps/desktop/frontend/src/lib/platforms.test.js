import { describe, expect, test } from 'vitest';
import {
  PLATFORM_CATALOGUE,
  catalogueEntry,
  methodBadge,
  platformBadge,
  platformColor,
  platformName,
} from './platforms.js';

describe('platform lookups', () => {
  test.each([
    ['slack', 'Slack', '#b08fd0', 'SL'],
    ['imessage', 'iMessage', '#6fd08a', 'iM'],
    ['linkedin', 'LinkedIn', '#7ab0e0', 'LI'],
    ['whatsapp', 'WhatsApp', '#6fd08a', 'WA'],
    ['x', 'X', '#9aa1b0', 'X'],
    ['email', 'Email', '#ea6f57', 'GM'],
    ['calendar', 'Calendar', '#4a90d9', 'Cal'],
    ['discord', 'Discord', '#9aa1b0', 'DC'],
    ['mastodon', 'Mastodon', '#9aa1b0', '··'],
    // names of Object.prototype are no platforms
    ['constructor', 'Constructor', '#9aa1b0', '··'],
  ])('%s', (id, name, color, badge) => {
    expect(platformName(id)).toBe(name);
    expect(platformColor(id)).toBe(color);
    expect(platformBadge(id)).toBe(badge);
  });

  test('missing ids give empty names and the defaults', () => {
    expect(platformName(undefined)).toBe('');
    expect(platformColor(null)).toBe('#9aa1b0');
    expect(platformBadge(undefined)).toBe('··');
  });
});

describe('catalogue', () => {
  test('lists the offered platforms in order', () => {
    expect(PLATFORM_CATALOGUE.map((p) => p.id)).toEqual([
      'instagram', 'linkedin', 'slack', 'whatsapp', 'x', 'messenger', 'telegram',
      'signal', 'tinder', 'imessage', 'email', 'calendar', 'zimo',
    ]);
  });

  test('entries carry method, send and the api texts', () => {
    expect(catalogueEntry('email')).toMatchObject({ label: 'Gmail', method: 'local', send: true });
    expect(catalogueEntry('slack').needsWorkspace).toBe(true);
    expect(PLATFORM_CATALOGUE.filter((p) => p.needsWorkspace).map((p) => p.id)).toEqual(['slack']);
    expect(catalogueEntry('x')).toMatchObject({ method: 'api', availableText: 'via the X API' });
    expect(catalogueEntry('x').blurb.startsWith(
      'X moved personal DMs to end-to-end-encrypted “X Chat” — unreadable via a browser session.',
    )).toBe(true);
    for (const id of ['messenger', 'telegram', 'signal']) {
      expect(catalogueEntry(id).availableText).toBe('coming soon');
    }
    expect(PLATFORM_CATALOGUE.filter((p) => p.send).map((p) => p.id)).toEqual([
      'linkedin', 'slack', 'whatsapp', 'imessage', 'email',
    ]);
    expect(catalogueEntry('facebook')).toBeNull();
  });

  test('method badges', () => {
    expect(methodBadge('local')).toEqual({ badge: 'local', hint: 'on this Mac' });
    expect(methodBadge('extension')).toEqual({ badge: 'extension', hint: 'browser session' });
    expect(methodBadge('api').badge).toBe('API');
    expect(methodBadge('carrier pigeon')).toBeNull();
  });
});
