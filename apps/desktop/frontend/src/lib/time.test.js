import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { storeTimeMillis, timeAgo } from './time.js';

describe('timeAgo', () => {
  const now = Date.parse('2026-03-10T12:00:00Z');
  const cases = [
    ['0 s', now, 'just now'],
    ['59 s', now - 59_000, 'just now'],
    ['60 s', now - 60_000, '1m'],
    ['59 min 59 s', now - 3_599_000, '59m'],
    ['1 h', now - 3_600_000, '1h'],
    ['23 h 59 min', now - 86_340_000, '23h'],
    ['24 h', now - 86_400_000, '1d'],
    ['45 days', now - 45 * 86_400_000, '45d'],
    ['in the future', now + 3_600_000, 'just now'],
    ['an RFC 3339 text', '2026-03-10T10:30:00+00:00', '1h'],
    ['a Date', new Date(now - 125_000), '2m'],
    ['an unreadable text', 'not a time', 'just now'],
  ];
  test.each(cases)('%s', (_name, time, expected) => {
    expect(timeAgo(time, now)).toBe(expected);
  });
});

describe('storeTimeMillis', () => {
  // Away from UTC, so that a reading as local time would show.
  const zone = process.env.TZ;
  beforeAll(() => {
    process.env.TZ = 'Asia/Kolkata';
  });
  afterAll(() => {
    if (zone === undefined) delete process.env.TZ;
    else process.env.TZ = zone;
  });
  test.each([
    ['the store’s own text, read as UTC', '2026-03-10 11:59:30', Date.parse('2026-03-10T11:59:30Z')],
    ['midnight at the new year', '2027-01-01 00:00:00', Date.parse('2027-01-01T00:00:00Z')],
    ['an impossible month', '2026-13-01 00:00:00', NaN],
    ['a time with its zone', '2026-03-10T11:59:30Z', NaN],
    ['a date alone', '2026-03-10', NaN],
    ['no text', null, NaN],
  ])('%s', (_name, text, expected) => {
    expect(storeTimeMillis(text)).toBe(expected);
  });
});
