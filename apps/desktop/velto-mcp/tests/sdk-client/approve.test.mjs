// Approval by an agent through the official MCP SDK client, over the real velto-mcp:
// a reply may be approved, a follow or a calendar event only rejected.
// VELTO_MCP and VELTO_MCP_MAKE_STORE name the two programs (set by CTest).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport, getDefaultEnvironment } from '@modelcontextprotocol/sdk/client/stdio.js';

const program = process.env.VELTO_MCP;
const makeStore = process.env.VELTO_MCP_MAKE_STORE;

test('an agent approves a reply, and may only reject a follow or an event', async (t) => {
  assert.ok(program && makeStore, 'VELTO_MCP and VELTO_MCP_MAKE_STORE must be set');
  const base = mkdtempSync(join(tmpdir(), 'velto-mcp-approve-'));
  t.after(() => rmSync(base, { recursive: true, force: true }));
  execFileSync(makeStore, [base, '--autosend']);

  const transport = new StdioClientTransport({
    command: program,
    args: [],
    env: { ...getDefaultEnvironment(), VELTO_HOME: base, VELTO_DB_PATH: join(base, 'data', 'velto.db') },
    stderr: 'pipe',
  });
  const client = new Client({ name: 'velto-sdk-approve-test', version: '1.0.0' });
  await client.connect(transport);
  t.after(() => client.close());

  const call = async (name, args) => {
    const result = await client.callTool({ name, arguments: args });
    return { isError: result.isError, text: result.content[0].text };
  };
  const propose = async (args) => {
    const proposed = await call('propose_action', args);
    assert.equal(proposed.isError, false, proposed.text);
    return JSON.parse(proposed.text).id;
  };
  const statusOf = async (id) => {
    const listed = JSON.parse((await call('list_actions', {})).text);
    return (Array.isArray(listed) ? listed : listed.actions).find((a) => a.id === id).status;
  };

  const reply = await propose({ type: 'reply', sourcePlatform: 'slack', targetRef: 'D1', payload: 'On my way' });
  const event = await propose({ type: 'event', sourcePlatform: 'calendar', payload: '{"summary":"Lunch"}' });
  const followed = await call('follow_instagram', { username: '@Ana' });
  assert.equal(followed.isError, false, followed.text);
  const follow = JSON.parse(followed.text).id;

  assert.deepEqual(await call('approve_action', { id: reply }), {
    isError: false,
    text: JSON.stringify({ id: reply, status: 'approved' }),
  });
  assert.equal(await statusOf(reply), 'approved');

  for (const [id, type] of [[follow, 'follow'], [event, 'event']]) {
    assert.deepEqual(await call('approve_action', { id, approve: true }), {
      isError: true,
      text: `only reply and send actions can be approved by an agent; approve this ${type} action in Velto`,
    });
    assert.equal(await statusOf(id), 'proposed');
  }

  assert.deepEqual(await call('approve_action', { id: follow, approve: false }), {
    isError: false,
    text: JSON.stringify({ id: follow, status: 'rejected' }),
  });
  assert.equal(await statusOf(follow), 'rejected');
});
