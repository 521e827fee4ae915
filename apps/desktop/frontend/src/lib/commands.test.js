import { readFileSync, readdirSync } from 'node:fs';
import { describe, expect, test } from 'vitest';
import { AWAITED_IN_BACKEND, COMMAND_NAMES } from './commands.js';

const SRC = new URL('../', import.meta.url);

// The names the desktop's dispatcher registers, read from its command table.
function registered() {
  const table = readFileSync(new URL('../../../app/src/shell/command_table.cpp', import.meta.url), 'utf8');
  return new Set([...table.matchAll(/\bcommand\(\s*"([a-z_]+)"/g)].map((m) => m[1]));
}

function pageSources(dir = SRC) {
  const out = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const url = new URL(entry.name + (entry.isDirectory() ? '/' : ''), dir);
    if (entry.isDirectory()) {
      if (entry.name !== 'testing') out.push(...pageSources(url));
    } else if (/\.jsx?$/.test(entry.name) && !/\.test\.jsx?$/.test(entry.name)) {
      out.push(url);
    }
  }
  return out;
}

describe('the page’s command list', () => {
  const backend = registered();

  test('the command table was read', () => {
    expect(backend.has('get_setting')).toBe(true);
    expect(backend.has('load_conversations')).toBe(true);
  });

  test('names each command once, and awaits only commands it calls', () => {
    expect(new Set(COMMAND_NAMES).size).toBe(COMMAND_NAMES.length);
    for (const name of AWAITED_IN_BACKEND) expect(COMMAND_NAMES).toContain(name);
  });

  test.each(COMMAND_NAMES)('%s is registered in the backend unless it is awaited there', (name) => {
    expect(backend.has(name)).toBe(!AWAITED_IN_BACKEND.includes(name));
  });

  test('no page source invokes a command by a literal name', () => {
    const sources = pageSources();
    expect(sources.some((u) => u.pathname.endsWith('/lib/shell.js'))).toBe(true);
    for (const url of sources) {
      expect(readFileSync(url, 'utf8'), url.pathname).not.toMatch(/invoke\(\s*['"`]/);
    }
  });
});
