import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { createShell } from '../lib/shell.js';
import { UNREGISTERED, createFakeBridge, takeUnansweredCalls } from './fakeBridge.js';

describe('the fake bridge', () => {
  test.each([
    ['a name the page never calls', {}, 'no_such_command'],
    ['a listed command without a handler', {}, 'reset_store'],
    ['a handler left undefined', { reset_store: undefined }, 'reset_store'],
  ])('refuses %s and keeps it for the check after the test', async (_what, handlers, name) => {
    const bridge = createFakeBridge(handlers);
    await expect(bridge.invoke(name, {})).rejects.toBe(`unknown command: ${name}`);
    expect(takeUnansweredCalls()).toEqual([name]);
  });

  test('a handler for a name the page never calls is refused at once', () => {
    expect(() => createFakeBridge({ get_settings: null })).toThrow(/get_settings/);
  });

  test('an unregistered command is refused on purpose and not kept', async () => {
    const bridge = createFakeBridge({ reset_store: UNREGISTERED });
    await expect(bridge.invoke('reset_store')).rejects.toBe('unknown command: reset_store');
    expect(takeUnansweredCalls()).toEqual([]);
  });

  test('answers from its handlers, values and functions alike', async () => {
    const bridge = createFakeBridge({ get_setting: ({ key }) => `v:${key}`, list_connections: null });
    await expect(bridge.invoke('get_setting', { key: 'k' })).resolves.toBe('v:k');
    await expect(bridge.invoke('list_connections')).resolves.toBeNull();
    expect(takeUnansweredCalls()).toEqual([]);
  });

  describe('under the shell, which swallows some refusals', () => {
    beforeEach(() => vi.useFakeTimers());
    afterEach(() => vi.useRealTimers());

    test('a swallowed refusal is still kept', async () => {
      // No list_connections: the shell ignores its failure, the check after the test does not.
      const bridge = createFakeBridge({ get_setting: null, load_conversations: '' });
      const shell = createShell(bridge);
      shell.start();
      await vi.advanceTimersByTimeAsync(0);
      shell.stop();
      expect(shell.getState().error).toBeNull();
      expect(takeUnansweredCalls()).toEqual(['list_connections']);
    });
  });
});
