// The only place that knows the native bridge. Inside the desktop window the page talks to
// the backend through two script message handlers with reply: "veltoInvoke" (a command by
// name with one object of camelCase arguments) and "veltoOpen" (a URL for the desktop's
// default handler). The backend answers with a JSON envelope text, {"ok": value} or
// {"error": text}; a call marked {json: true} may instead be answered with JSON_TEXT_MARK
// and a JSON text to parse once. Events arrive through window.__veltoDispatch(name, payloadJsonText).
//
// Outside the window (a browser test, `npm run dev`) a test may install
// window.__veltoTestBridge = { invoke(name, args), openUrl(url) } returning promises.

const listeners = new Map(); // event name -> Set of handlers

function nativeHandler(name) {
  const handlers = typeof window !== 'undefined' && window.webkit && window.webkit.messageHandlers;
  return handlers ? handlers[name] : undefined;
}

function testBridge() {
  return typeof window !== 'undefined' ? window.__veltoTestBridge : undefined;
}

function errorText(e) {
  if (typeof e === 'string') return e;
  if (e && typeof e.message === 'string') return e.message;
  return String(e);
}

// Reads the backend's envelope: resolves with the value, rejects with the error text.
export function readEnvelope(text) {
  let envelope;
  try {
    envelope = typeof text === 'string' ? JSON.parse(text) : text;
  } catch (e) {
    throw `Malformed answer from the backend: ${errorText(e)}`;
  }
  if (envelope && typeof envelope === 'object' && 'error' in envelope) throw String(envelope.error);
  if (envelope && typeof envelope === 'object' && 'ok' in envelope) return envelope.ok;
  throw 'Malformed answer from the backend';
}

// The backend's mark before a text answer sent as itself, when the call asked for it.
export const JSON_TEXT_MARK = 'json:';

// A text answer holding a JSON object or array, as that value: parsed once. Any other text
// is given as it is, so its reader sees what it always saw (and fails on it as before).
function parsedText(text) {
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    return text;
  }
  return value !== null && typeof value === 'object' ? value : text;
}

// Reads the answer to a call that asked for a JSON text answer as its value: the marked
// text, parsed once, or else the envelope as readEnvelope reads it.
export function readJsonAnswer(text) {
  if (typeof text === 'string' && text.startsWith(JSON_TEXT_MARK)) return parsedText(text.slice(JSON_TEXT_MARK.length));
  return readEnvelope(text);
}

async function post(handlerName, message, read = readEnvelope) {
  const handler = nativeHandler(handlerName);
  if (!handler) throw 'The Velto backend is not available';
  let text;
  try {
    text = await handler.postMessage(message);
  } catch (e) {
    throw errorText(e);
  }
  return read(text);
}

// Runs a backend command. Resolves with its JSON answer; rejects with its error text (a string).
export async function invoke(name, args = {}) {
  const test = testBridge();
  if (!nativeHandler('veltoInvoke') && test) {
    try {
      return await test.invoke(name, args ?? {});
    } catch (e) {
      throw errorText(e);
    }
  }
  return post('veltoInvoke', { name, args: args ?? {} });
}

// Runs a backend command whose answer is a text holding JSON (the conversation snapshot):
// resolves with that JSON object or array, parsed once; any other text, or an answer that
// is not a text, resolves as invoke does. Rejects as invoke does.
export async function invokeJson(name, args = {}) {
  const test = testBridge();
  if (!nativeHandler('veltoInvoke') && test) {
    let answer;
    try {
      answer = await test.invoke(name, args ?? {});
    } catch (e) {
      throw errorText(e);
    }
    return typeof answer === 'string' ? parsedText(answer) : answer;
  }
  return post('veltoInvoke', { name, args: args ?? {}, json: true }, readJsonAnswer);
}

// Subscribes to a backend event; the handler gets the payload (null when there is none).
// Returns the function that ends the subscription.
export function listen(event, handler) {
  let set = listeners.get(event);
  if (!set) {
    set = new Set();
    listeners.set(event, set);
  }
  const entry = (payload) => handler(payload);
  set.add(entry);
  return () => {
    set.delete(entry);
    if (set.size === 0 && listeners.get(event) === set) listeners.delete(event);
  };
}

// Delivers one event to its listeners; the backend calls it with the payload as JSON text.
export function dispatchEvent(event, payloadText) {
  let payload = null;
  if (payloadText !== undefined && payloadText !== null && payloadText !== '') {
    try {
      payload = JSON.parse(payloadText);
    } catch {
      payload = payloadText;
    }
  }
  const set = listeners.get(event);
  if (!set) return;
  for (const handler of [...set]) {
    try {
      handler(payload);
    } catch (e) {
      console.warn(`listener of ${event} failed:`, e);
    }
  }
}

// Opens a mailto:, tel:, http: or https: address with the desktop's default handler;
// anything else is refused by the backend.
export async function openUrl(url) {
  const test = testBridge();
  if (!nativeHandler('veltoOpen') && test && test.openUrl) {
    try {
      return await test.openUrl(url);
    } catch (e) {
      throw errorText(e);
    }
  }
  return post('veltoOpen', { url: String(url) });
}

if (typeof window !== 'undefined') {
  window.__veltoDispatch = dispatchEvent;
}
