import { describe, expect, test } from 'vitest';
import { WA_IDLE, waTransition } from './whatsapp.js';

describe('WhatsApp link state', () => {
  const frame = (type, data) => ({ type, data });
  const conn = (state) => frame('connection', { state });
  const cases = [
    ['qr takes the code', 'idle', frame('qr', { qr: 'CODE' }), { phase: 'qr', qr: 'CODE' }],
    ['ready starts syncing', 'qr', frame('ready', { me: '+1' }), { phase: 'syncing' }],
    ['relink_required', 'open', frame('relink_required'), { phase: 'relink' }],
    ['open from connecting', 'connecting', conn('open'), { phase: 'open' }],
    ['open while syncing stays syncing', 'syncing', conn('open'), { phase: 'syncing' }],
    ['connecting from idle', 'idle', conn('connecting'), { phase: 'connecting' }],
    ['connecting while open stays open', 'open', conn('connecting'), { phase: 'open' }],
    ['connecting while syncing stays', 'syncing', conn('connecting'), { phase: 'syncing' }],
    ['other connection states change nothing', 'qr', conn('close'), null],
    ['unknown frames change nothing', 'open', frame('mystery'), { phase: 'open' }],
    ['a frame without data', 'idle', { type: 'connection' }, { phase: 'idle' }],
    ['no frame at all', 'idle', null, { phase: 'idle' }],
  ];
  test.each(cases)('%s', (_name, phase, f, expected) => {
    const before = phase === 'qr' ? { phase: 'qr', qr: 'OLD' } : { phase };
    const after = waTransition(before, f);
    expect(after).toEqual(expected ?? before);
    if (expected === null) expect(after).toBe(before);
  });

  test('idle is the initial phase', () => {
    expect(WA_IDLE).toEqual({ phase: 'idle' });
  });
});
