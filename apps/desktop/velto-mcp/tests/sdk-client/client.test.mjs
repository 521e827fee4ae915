// The official MCP TypeScript SDK's client drives the real velto-mcp over stdio.
// VELTO_MCP and VELTO_MCP_MAKE_STORE name the two programs (set by CTest).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport, getDefaultEnvironment } from '@modelcontextprotocol/sdk/client/stdio.js';

const program = process.env.VELTO_MCP;
const makeStore = process.env.VELTO_MCP_MAKE_STORE;

test('an SDK client lists the tools and calls a kernel tool, tools of each family and a pull', async (t) => {
  assert.ok(program && makeStore, 'VELTO_MCP and VELTO_MCP_MAKE_STORE must be set');
  const base = mkdtempSync(join(tmpdir(), 'velto-mcp-sdk-'));
  t.after(() => rmSync(base, { recursive: true, force: true }));
  execFileSync(makeStore, [base]);

  // The SDK passes the child only a few variables of its own: name the store explicitly.
  const transport = new StdioClientTransport({
    command: program,
    args: [],
    env: { ...getDefaultEnvironment(), VELTO_HOME: base, VELTO_DB_PATH: join(base, 'data', 'velto.db') },
    stderr: 'pipe',
  });
  const client = new Client({ name: 'velto-sdk-test', version: '1.0.0' });
  await client.connect(transport);
  t.after(() => client.close());

  assert.deepEqual(client.getServerVersion(), { name: 'velto-mcp', version: '0.1.0' });
  assert.deepEqual(client.getServerCapabilities(), { tools: {} });

  const { tools } = await client.listTools();
  const names = tools.map((tool) => tool.name);
  assert.equal(names.length, 33);
  assert.deepEqual(names.slice(-4), ['list_actions', 'mark_conversation', 'propose_action', 'send_message']);
  assert.equal(new Set(names).size, names.length);
  for (const name of ['list_conversations', 'get_channel_prefs', 'search', 'get_new_messages']) {
    assert.ok(names.includes(name), name);
  }
  const send = tools.find((tool) => tool.name === 'send_message');
  assert.equal(send.annotations.destructiveHint, true);
  assert.equal(send._meta.velto.contractVersion, 1);

  const actions = await client.callTool({ name: 'list_actions', arguments: {} });
  assert.equal(actions.isError, false);
  assert.equal(actions.content[0].type, 'text');
  const listed = JSON.parse(actions.content[0].text);
  assert.deepEqual(Array.isArray(listed) ? listed : listed.actions, []);

  const prefs = await client.callTool({ name: 'get_channel_prefs', arguments: {} });
  assert.equal(prefs.isError, false);
  assert.equal(prefs.content[0].text, '{"prefs":[{"conversationId":"C1","platform":"slack","pref":"important"}]}');

  const convs = await client.callTool({ name: 'list_conversations' });
  assert.equal(JSON.parse(convs.content[0].text)[0].name, 'général');

  const bad = await client.callTool({ name: 'set_channel_pref', arguments: { platform: 'slack', conversationId: 'C1', pref: 'loud' } });
  assert.equal(bad.isError, true);
  assert.equal(bad.content[0].text, "invalid pref 'loud': must be important, muted, or default");

  // One call of each further tool family: workspace, suggestions, ledger, ingest.
  const text = async (name, args) => {
    const result = await client.callTool({ name, arguments: args });
    return { isError: result.isError, text: result.content[0].text };
  };
  assert.deepEqual(await text('list_activity', { view: 'mentions' }), {
    isError: false,
    text: '{"activity":[],"view":"mentions"}',
  });
  const added = await text('add_suggestion', { type: 'promote_contact', subjectRef: 'person:a', confidence: 0.8 });
  assert.equal(added.isError, false);
  assert.match(JSON.parse(added.text).id, /^sug_[0-9a-f]{12}$/);
  assert.deepEqual(await text('resolve_suggestion', { id: JSON.parse(added.text).id }), {
    isError: true,
    text: 'suggestions proposed by agents are accepted by the user in Velto',
  });
  assert.deepEqual(await text('approve_action', { id: 'act_000000000000' }), {
    isError: true,
    text: 'agent_autosend_enabled is off; approve this action in Velto',
  });
  const ingested = await text('ingest_messages', {
    messages: [{ platform: 'whatsapp', conversationId: 'g1', messageId: 'm1', text: 'hé', timestamp: '2024-02-01T00:00:00Z' }],
  });
  assert.deepEqual(ingested, { isError: false, text: '{"ingested":1,"skippedIgnored":0}' });
  const after = JSON.parse((await text('list_conversations', { platform: 'whatsapp' })).text);
  assert.equal(after[0].lastMessageText, 'hé');

  // A pull: the test plays the browser's host, answering the command file with a result file.
  mkdirSync(join(base, 'instances'), { recursive: true });
  writeFileSync(join(base, 'instances', 'p1.json'), '{"online":true,"profileId":"p1"}');
  const answerPull = (async () => {
    const outbox = join(base, 'outbox');
    for (const until = Date.now() + 10000; Date.now() < until; await new Promise((r) => setTimeout(r, 50))) {
      let names = [];
      try {
        names = readdirSync(outbox).filter((n) => n.startsWith('cmd-p1-') && n.endsWith('.json'));
      } catch {
        continue;
      }
      if (names.length === 0) continue;
      const command = JSON.parse(readFileSync(join(outbox, names[0]), 'utf8'));
      assert.equal(command.type, 'fetch_conversation');
      mkdirSync(join(base, 'operation-results'), { recursive: true });
      writeFileSync(join(base, 'operation-results', `${command.requestId}.json`), '{"ok":true,"count":3}');
      return command;
    }
    throw new Error('no fetch_conversation command within 10 s');
  })();
  const pulled = await text('pull_conversation', { platform: 'slack', conversationId: 'C1' });
  const command = await answerPull;
  assert.deepEqual(
    { conversationId: command.conversationId, platform: command.platform, workspaceHint: command.workspaceHint },
    { conversationId: 'C1', platform: 'slack', workspaceHint: 'acme' },
  );
  assert.equal(pulled.isError, false);
  assert.deepEqual(JSON.parse(pulled.text), {
    conversationId: 'C1',
    messageCount: 3,
    note: 'The browser pulled and stored this thread. Call get_messages now.',
    platform: 'slack',
    profile: 'p1',
    status: 'completed',
  });

  await client.ping();
});
