import { describe, expect, test } from 'vitest';
import { applyFirstSync, firstSyncText, readFirstSync } from './connectionsSync.js';

describe('first syncs', () => {
  test.each([
    ['counted', { platform: 'email', address: ' Ann@X.com', state: 'running', read: 2, found: 9 }, { key: 'email:ann@x.com', ended: false, error: null, progress: { read: 2, found: 9 } }],
    ['not counted', { platform: 'calendar', address: 'a@x.com', state: 'running' }, { key: 'calendar:a@x.com', ended: false, error: null, progress: {} }],
    ['a count that is not whole', { platform: 'email', address: 'a@x.com', state: 'running', read: 1.5, found: 9 }, { key: 'email:a@x.com', ended: false, error: null, progress: {} }],
    ['done', { platform: 'email', address: 'a@x.com', state: 'done' }, { key: 'email:a@x.com', ended: true, error: null, progress: {} }],
    ['failed', { platform: 'email', address: 'a@x.com', state: 'failed', error: 'quota' }, { key: 'email:a@x.com', ended: true, error: 'quota', progress: {} }],
    ['failed without a text', { platform: 'email', address: 'a@x.com', state: 'failed' }, { key: 'email:a@x.com', ended: true, error: 'first sync failed', progress: {} }],
    ['no address', { platform: 'email', state: 'done' }, null],
    ['an unknown state', { platform: 'email', address: 'a@x.com', state: 'paused' }, null],
    ['no payload', null, null],
  ])('an event: %s', (_, payload, read) => {
    expect(readFirstSync(payload)).toEqual(read);
  });

  test('the map keeps the latest count of a running sync and drops an ended one', () => {
    const running = (read) => readFirstSync({ platform: 'email', address: 'a@x.com', state: 'running', ...(read === undefined ? {} : { read, found: 4 }) });
    let syncs = applyFirstSync({}, running());
    expect(syncs).toEqual({ 'email:a@x.com': {} });
    syncs = applyFirstSync(applyFirstSync(syncs, running(1)), running());
    expect(syncs).toEqual({ 'email:a@x.com': { read: 1, found: 4 } });
    const done = readFirstSync({ platform: 'email', address: 'a@x.com', state: 'done' });
    expect(applyFirstSync(syncs, done)).toEqual({});
    const other = { 'calendar:b@x.com': {} };
    expect(applyFirstSync(other, done)).toBe(other);
  });

  test.each([
    [{}, 'first sync running…'],
    [{ read: 0, found: 0 }, 'first sync running…'],
    [{ read: 3, found: 50 }, 'first sync running · 3 of 50 threads'],
  ])('the row of %j', (sync, text) => {
    expect(firstSyncText(sync)).toBe(text);
  });
});
