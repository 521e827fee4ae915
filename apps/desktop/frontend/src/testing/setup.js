// Runs around every unit test: a test fails when the page called a command that its fake
// bridge could not answer, even if the page itself swallowed the refusal.
import { afterEach } from 'vitest';
import { takeUnansweredCalls } from './fakeBridge.js';

afterEach(() => {
  const names = takeUnansweredCalls();
  if (names.length > 0) throw new Error(`commands no fake answered: ${[...new Set(names)].join(', ')}`);
});
