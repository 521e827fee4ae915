// Drives the command harness: one command invocation per input line ({"cmd", "args"}),
// answered through the real dispatcher over a store in the given base directory. The harness
// says {"ready": true} once its setup step ran, and writes the events that commands emit
// as lines {"event", "payload"} between the answers.
import { execFile, spawn } from 'node:child_process';
import { writeFile } from 'node:fs/promises';
import path from 'node:path';
import readline from 'node:readline';

const CALL_TIMEOUT_MS = 20_000;
const READY_TIMEOUT_MS = 20_000;
const HELPER_TIMEOUT_MS = 30_000;

// onEvent(name, payload): called for every event the backend emits.
// storeHelper: the program that ingests a bridge document file into the store of VELTO_HOME
// (or runs SQL text on it with --sql, or writes another SQLite file with --sqlite-file).
// env: more environment for the harness and the store helper, over this process's own.
export async function startHarness({ program, home, onEvent = () => {}, storeHelper, env: extraEnv = {} }) {
  if (!storeHelper) throw new Error('startHarness needs the store helper');
  const env = { ...process.env, ...extraEnv, VELTO_HOME: home, HOME: home, TMPDIR: home };
  const child = spawn(program, ['--base', home], {
    env,
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  const pending = [];
  let stderr = '';
  let exited = null;
  let ready;
  const readyLine = new Promise((resolve, reject) => (ready = { resolve, reject }));
  child.stderr.on('data', (d) => (stderr = (stderr + d).slice(-4000)));
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    let envelope;
    try {
      envelope = JSON.parse(line);
    } catch {
      envelope = undefined;
    }
    if (envelope && typeof envelope === 'object' && envelope.ready === true) return ready.resolve();
    if (envelope && typeof envelope === 'object' && typeof envelope.event === 'string') {
      return onEvent(envelope.event, envelope.payload);
    }
    const call = pending.shift();
    if (!call) return;
    clearTimeout(call.timer);
    if (envelope === undefined) return call.reject(`harness answered no JSON: ${line}`);
    if (envelope && typeof envelope === 'object' && 'error' in envelope) call.reject(String(envelope.error));
    else if (envelope && typeof envelope === 'object' && 'ok' in envelope) call.resolve(envelope.ok);
    else call.reject(`harness answered no envelope: ${line}`);
  });
  child.on('exit', (code, signal) => {
    exited = { code, signal };
    ready.reject(new Error(`harness ended before it was ready (${signal ?? code}): ${stderr}`));
    for (const call of pending.splice(0)) {
      clearTimeout(call.timer);
      call.reject(`harness ended (${signal ?? code}): ${stderr}`);
    }
  });
  await new Promise((resolve, reject) => {
    child.once('spawn', resolve);
    child.once('error', reject);
  });
  const readyTimer = setTimeout(() => {
    ready.reject(new Error(`harness not ready after ${READY_TIMEOUT_MS} ms: ${stderr}`));
    child.kill('SIGKILL');
  }, READY_TIMEOUT_MS);
  try {
    await readyLine;
  } finally {
    clearTimeout(readyTimer);
  }

  let documents = 0;
  // Runs the store helper; resolves with what it prints as JSON.
  const helper = (args) =>
    new Promise((resolve, reject) => {
      execFile(storeHelper, args, { env, timeout: HELPER_TIMEOUT_MS }, (err, stdout, stderrText) => {
        if (err) reject(new Error(`${args[0]} failed: ${stderrText || err.message}`));
        else resolve(JSON.parse(stdout));
      });
    });

  return {
    // Resolves with the command's answer; rejects with its error text, as the window's bridge does.
    invoke(name, args = {}) {
      if (exited) return Promise.reject(`harness ended (${exited.signal ?? exited.code}): ${stderr}`);
      return new Promise((resolve, reject) => {
        const call = { resolve, reject };
        // A late answer still belongs to this call: it stays queued so that answers keep their order.
        call.timer = setTimeout(() => reject(`harness: ${name} took longer than ${CALL_TIMEOUT_MS} ms`), CALL_TIMEOUT_MS);
        pending.push(call);
        child.stdin.write(JSON.stringify({ cmd: name, args }) + '\n');
      });
    },
    // Delivers a bridge document through the store's own ingest; resolves with its counts.
    async ingest(document) {
      documents += 1;
      const file = path.join(home, `velto-e2e-${String(documents).padStart(3, '0')}.json`);
      await writeFile(file, JSON.stringify(document));
      return helper([file]);
    },
    // Runs SQL text on the store, beside the harness's own connection.
    sql(text) {
      return helper(['--sql', text]);
    },
    // Creates the SQLite file at `relative` under HOME from SQL text, as another program keeps it.
    sqliteFile(relative, text) {
      return helper(['--sqlite-file', path.join(home, relative), text]);
    },
    async close() {
      if (exited) return;
      child.stdin.end();
      const done = new Promise((resolve) => child.once('exit', resolve));
      const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
      await done;
      clearTimeout(timer);
    },
  };
}

const minutesAgo = (m) => new Date(Date.now() - m * 60_000).toISOString().replace(/\.\d+Z$/, '+00:00');

export function conversation(id, type, participants, texts) {
  const messages = texts.map(([sender, text, ago], i) => ({
    id: `${id}-m${i + 1}`,
    senderId: sender.id,
    senderName: sender.name,
    isFromMe: sender.me === true,
    text,
    timestamp: minutesAgo(ago),
  }));
  const last = messages[messages.length - 1];
  return {
    conversationId: id,
    conversationType: type,
    participants: participants.map(({ id: pid, name, username }) => ({ id: pid, name, username })),
    lastActivityAt: last.timestamp,
    lastMessage: { text: last.text, timestamp: last.timestamp },
    unreadCount: 1,
    messages,
  };
}

// A few conversations on three platforms, one of them with only the user in it (which the
// page leaves out); `extra` adds a WhatsApp chat for a later delivery.
export function bridgeDocument({ extra = false } = {}) {
  const me = { id: 'me', name: 'Me', me: true };
  const ana = { id: 'U02ANA', name: 'Ana Ruiz', username: 'ana' };
  const bo = { id: '+15550100', name: 'Bo Lindqvist' };
  const cara = { id: 'urn:li:cara', name: 'Cara Obi', username: 'cara-obi' };
  const platforms = {
    slack: {
      accounts: [],
      conversations: [
        conversation('D0ANA', 'im', [ana], [[ana, 'Can you look at the deck?', 90], [me, 'On it', 80], [ana, 'Thanks!', 30]]),
        conversation('D0SELF', 'im', [{ id: 'me', name: 'Me' }], [[me, 'note to self', 20]]),
      ],
    },
    imessage: {
      accounts: [],
      conversations: [conversation('chat-bo', 'direct', [bo], [[bo, 'Dinner at 8?', 12]])],
    },
    linkedin: {
      accounts: [],
      conversations: [conversation('li-cara', 'direct', [cara], [[cara, 'Great to meet you yesterday', 300]])],
    },
  };
  if (extra) {
    const dee = { id: '4915550123@s.whatsapp.net', name: 'Dee' };
    platforms.whatsapp = {
      accounts: [],
      conversations: [conversation('4915550123@s.whatsapp.net', 'direct', [dee], [[dee, 'Landed!', 1]])],
    };
  }
  return { platforms };
}
