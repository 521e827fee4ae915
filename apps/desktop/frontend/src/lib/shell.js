// The page's shared state and the algorithms behind it: start-up, the snapshot and its
// reloads, the backend's events, the connected-check poll, the WhatsApp link state, the
// toast and navigation. Plain JavaScript over an injected bridge, so it runs (and is
// tested) without a DOM; App.jsx renders it through useSyncExternalStore.

import { Command } from './commands.js';
import { highlightKey } from './conversations.js';
import { createObservable, errorText, safeInvoke } from './observable.js';
import { createFlash } from './timers.js';
import { createInboxActions, inboxInitialState } from './inboxActions.js';
import { WA_IDLE, WA_SYNC_TIMEOUT_MS, waErrorAfter, waTransition } from './whatsapp.js';

export { errorText };

export const VIEWS = Object.freeze([
  { key: 'inbox', label: 'Inbox' },
  { key: 'activity', label: 'Activity' },
  { key: 'notifications', label: 'Stream' },
  { key: 'calendar', label: 'Agenda' },
  { key: 'later', label: 'Later' },
  { key: 'people', label: 'People' },
  { key: 'connections', label: 'Connections' },
  { key: 'settings', label: 'Settings' },
]);
const VIEW_KEYS = new Set(VIEWS.map((v) => v.key));

// The three page settings that the Settings view edits, by their state name.
export const PAGE_SETTINGS = Object.freeze({
  triageContext: 'triage_context',
  draftTone: 'draft_tone',
  draftSignature: 'draft_signature',
});

export const IMESSAGE_SYNC_ARGS = Object.freeze({ days: 30, limit: 50, messagesPerChat: 10 });
export const CONNECTION_POLL_MS = 5000;
export const TICK_MS = 1000;
export const PARSE_ERROR = 'Failed to parse conversation data';

const HIGHLIGHT_SCROLL_MS = 80;
const HIGHLIGHT_CLEAR_MS = 2600;

export function initialState() {
  return {
    snapshot: null,
    loading: true,
    error: null,
    lastLoadedAt: null,
    view: 'inbox',
    openPlatformRequest: null,
    selectedPerson: null,
    highlightKey: null,
    triageContext: '',
    draftTone: '',
    draftSignature: '',
    toast: null,
    syncing: false,
    imessageEnabled: false,
    // What the last connect of iMessage failed with; the page shows it.
    imessageError: null,
    emailEnabled: false,
    calendarEnabled: false,
    hasConnections: false,
    wa: WA_IDLE,
    // Why the WhatsApp sidecar cannot start (it was not found); null when it can.
    waError: null,
    tick: 0,
    // The Inbox's own state, kept here so that it survives view changes.
    inboxFilter: [],
    needsReply: false,
    unifyTarget: null,
    ...inboxInitialState(),
  };
}

// A WhatsApp connection declared or reconnecting: its sidecar is expected to run.
function awaitsWhatsapp(list) {
  return Array.isArray(list) && list.some((c) => c?.platform === 'whatsapp' && (c.status === 'pending' || c.status === 'reconnecting'));
}

export function hasActiveConnection(list) {
  return Array.isArray(list) && list.some((c) => c && c.status !== 'disconnected');
}

// The header's status line.
export function headerStatus(state, now = Date.now(), timeAgoFn) {
  if (state.lastLoadedAt != null) {
    const ago = timeAgoFn(state.lastLoadedAt, now);
    return ago === 'just now' ? 'updated just now' : `updated ${ago} ago`;
  }
  if (state.loading) return 'syncing…';
  return '—';
}

// The views' relative times ("5m", "2h") are drawn again at most once a clock step.
export const CLOCK_STEP_MS = 10_000;

// The getSnapshot the page draws the shell through. The tick makes a new state every second;
// one that differs from the state last drawn by its tick alone is drawn only once the
// header's status text moved or a new clock step began; until then the state last drawn is
// returned, and a page at rest is not drawn again every second.
export function drawnState(shell, timeAgoFn, now = () => Date.now()) {
  let drawn = null;
  return () => {
    const state = shell.getState();
    if (drawn?.state === state) return state;
    const t = now();
    const next = { state, status: headerStatus(state, t, timeAgoFn), step: Math.floor(t / CLOCK_STEP_MS) };
    if (drawn && next.status === drawn.status && next.step === drawn.step && onlyTickMoved(drawn.state, state)) {
      return drawn.state;
    }
    drawn = next;
    return state;
  };
}

function onlyTickMoved(before, after) {
  for (const key of Object.keys(after)) if (key !== 'tick' && !Object.is(before[key], after[key])) return false;
  return true;
}

export function footerLink(view) {
  return view === 'inbox'
    ? { label: 'View connections →', target: 'connections' }
    : { label: 'Back to inbox →', target: 'inbox' };
}

// bridge: { invoke(name, args), listen(event, handler) }, and optionally invokeJson(name, args)
// (bridge.js) for the snapshot.
// hooks.scrollToRow(key): brings the Inbox row with that key into view (the DOM's part).
export function createShell(bridge, hooks = {}) {
  const store = createObservable(initialState());
  const { set, getState } = store;
  // A run lasts from start() to stop(); React's development mode may start the shell again.
  let running = false;
  let generation = 0;
  const unlisteners = [];
  const intervals = [];
  let waTimer = null;
  let highlightTimers = [];
  let lastNonce = 0;

  const invoke = safeInvoke((...args) => bridge.invoke(...args));
  // The snapshot is a JSON text: a bridge that can, hands it over parsed once.
  const invokeJson = bridge.invokeJson ? safeInvoke((...args) => bridge.invokeJson(...args)) : invoke;
  const toast = createFlash(set, 'toast');
  const showError = (err) => set({ error: errorText(err) });

  // ---- snapshot

  function applySnapshot(text) {
    let parsed;
    try {
      parsed = typeof text === 'string' ? JSON.parse(text) : text;
    } catch {
      parsed = undefined;
    }
    if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) {
      set({ error: PARSE_ERROR });
      return false;
    }
    set({ snapshot: parsed, lastLoadedAt: Date.now(), error: null });
    return true;
  }

  const isEmptyAnswer = (answer) => answer === null || answer === undefined || answer === '';

  // load_conversations, then apply; rejects with the command's error for the caller to place.
  async function reloadRaw() {
    const answer = await invokeJson(Command.loadConversations);
    if (!isEmptyAnswer(answer)) applySnapshot(answer);
  }

  function reload() {
    return reloadRaw().catch(showError);
  }

  // ---- start-up

  function loadPageSettings() {
    for (const [name, key] of Object.entries(PAGE_SETTINGS)) {
      invoke(Command.getSetting, { key })
        .then((value) => {
          if (typeof value === 'string' && value !== '') set({ [name]: value });
        })
        .catch(() => {});
    }
  }

  function pollConnections() {
    invoke(Command.listConnections)
      .then((list) => {
        set({ hasConnections: hasActiveConnection(list) });
        if (awaitsWhatsapp(list)) checkWhatsapp();
      })
      .catch(() => {});
  }

  // A WhatsApp connection that waits for its sidecar is told why, when it cannot be found,
  // rather than "reconnecting…" for ever.
  function checkWhatsapp() {
    invoke(Command.whatsappStatus).then(
      () => set({ waError: null }),
      (err) => set({ waError: errorText(err) }),
    );
  }

  function loadFlag(key, name) {
    invoke(Command.getSetting, { key })
      .then((value) => set({ [name]: value === 'true' }))
      .catch(() => {});
  }

  async function firstLoad() {
    try {
      const value = await invoke(Command.getSetting, { key: 'imessage_enabled' });
      const enabled = value === 'true';
      set({ imessageEnabled: enabled });
      if (enabled) await invoke(Command.syncImessage, IMESSAGE_SYNC_ARGS).catch(() => {});
      await reloadRaw();
    } catch (err) {
      showError(err);
    } finally {
      set({ loading: false });
    }
  }

  function subscribe(event, handler) {
    const run = generation;
    let result;
    try {
      result = Promise.resolve(bridge.listen(event, handler));
    } catch (err) {
      console.warn(`listen ${event} failed:`, err);
      return;
    }
    result
      .then((unlisten) => {
        if (typeof unlisten !== 'function') return;
        if (!running || run !== generation) unlisten();
        else unlisteners.push(unlisten);
      })
      .catch((err) => console.warn(`listen ${event} failed:`, err));
  }

  function start() {
    if (running) return;
    running = true;
    generation += 1;
    loadPageSettings();
    pollConnections();
    intervals.push(setInterval(pollConnections, CONNECTION_POLL_MS));
    loadFlag('email_enabled', 'emailEnabled');
    loadFlag('calendar_enabled', 'calendarEnabled');
    firstLoad();
    subscribe('conversations-updated', onConversationsUpdated);
    subscribe('open-connection', onOpenConnection);
    subscribe('whatsapp-status', onWhatsappStatus);
    intervals.push(setInterval(() => set((s) => ({ tick: s.tick + 1 })), TICK_MS));
  }

  function stop() {
    running = false;
    for (const unlisten of unlisteners.splice(0)) {
      try {
        unlisten();
      } catch {
        // the page is going away; nothing to tell
      }
    }
    for (const id of intervals.splice(0)) clearInterval(id);
    cancelWaTimer();
    toast.cancel();
    for (const id of highlightTimers.splice(0)) clearTimeout(id);
    inbox.stop();
  }

  // ---- events

  function cancelWaTimer() {
    if (waTimer !== null) clearTimeout(waTimer);
    waTimer = null;
  }

  function endWaSyncing() {
    if (getState().wa.phase === 'syncing') {
      cancelWaTimer();
      set({ wa: { phase: 'open' } });
    }
  }

  // The bridge hands each handler the event's payload.
  function onConversationsUpdated(payload) {
    if (isEmptyAnswer(payload)) reloadRaw().catch(() => {});
    else applySnapshot(payload);
    endWaSyncing();
  }

  function onOpenConnection(platform) {
    // Each request carries a new nonce, so the same platform can be asked for twice.
    const nonce = Math.max(Date.now(), lastNonce + 1);
    lastNonce = nonce;
    set({ openPlatformRequest: { platform, nonce }, view: 'connections' });
  }

  function onWhatsappStatus(frame) {
    const next = waTransition(getState().wa, frame);
    set({ waError: waErrorAfter(getState().waError, frame) });
    if (frame?.type === 'ready') {
      cancelWaTimer();
      waTimer = setTimeout(() => {
        waTimer = null;
        if (getState().wa.phase === 'syncing') set({ wa: { phase: 'open' } });
      }, WA_SYNC_TIMEOUT_MS);
    }
    if (next !== getState().wa) set({ wa: next });
  }

  // ---- toast

  const showToast = toast.show;

  // ---- refresh and connect actions (handed to the Connections view)

  function refreshAll() {
    set({ syncing: true });
    if (getState().imessageEnabled) {
      invoke(Command.syncImessage, IMESSAGE_SYNC_ARGS)
        .then(() => reloadRaw())
        .catch((err) => console.warn('iMessage sync failed:', err));
    }
    return reload().finally(() => set({ syncing: false }));
  }

  // The switch is what the backend kept: without a Messages database it stays off.
  function connectImessage() {
    return invoke(Command.connectImessage).then(
      () => {
        set({ imessageEnabled: true, imessageError: null });
        return reloadRaw().catch(showError);
      },
      (err) => {
        set({ imessageError: errorText(err) });
        loadFlag('imessage_enabled', 'imessageEnabled');
      },
    );
  }

  function connectEmail(address) {
    set({ emailEnabled: true });
    return invoke(Command.connectEmail, { address })
      .then(() => reloadRaw())
      .catch((err) => {
        showError(err);
        throw err;
      });
  }

  function connectCalendar(address) {
    set({ calendarEnabled: true });
    return invoke(Command.connectCalendar, { address }).then(
      () => undefined,
      (err) => {
        showError(err);
        throw err;
      },
    );
  }

  function connectWhatsapp() {
    set({ wa: { phase: 'connecting' } });
    return invoke(Command.whatsappConnect).then(
      () => set({ waError: null }),
      (err) => {
        console.warn('whatsapp connect failed:', err);
        set({ wa: WA_IDLE, waError: errorText(err) });
      },
    );
  }

  function relinkWhatsapp() {
    set({ wa: { phase: 'connecting' } });
    return invoke(Command.whatsappRelink).then(
      () => set({ waError: null }),
      (err) => {
        console.warn('whatsapp relink failed:', err);
        set({ wa: WA_IDLE, waError: errorText(err) });
      },
    );
  }

  function unlinkWhatsapp() {
    set({ wa: WA_IDLE });
    return invoke(Command.whatsappUnlink).then(
      () => undefined,
      (err) => console.warn('whatsapp unlink failed:', err),
    );
  }

  function resetStore() {
    return invoke(Command.resetStore).then((answer) => {
      set({ snapshot: null });
      const removed = answer && answer.legacyFilesRemoved != null ? answer.legacyFilesRemoved : 0;
      showToast(`Local store wiped · ${removed} legacy files removed`, 6000);
    }, showError);
  }

  // ---- navigation

  function setView(view) {
    if (VIEW_KEYS.has(view)) set({ view });
  }

  const inbox = createInboxActions({
    invoke,
    set,
    getState,
    showToast,
    showError,
    reload,
    openUrl: (url) => bridge.openUrl(url),
  });

  function openPerson(platform, conversationId) {
    return invoke(Command.personForConversation, { platform, conversationId }).then(
      (person) => {
        if (person && typeof person === 'object') set({ selectedPerson: person, view: 'people' });
        else showToast('No unified person for this conversation yet', 2500);
      },
      () => {},
    );
  }

  function openConversation(platform, conversationId) {
    const key = highlightKey(platform, conversationId);
    for (const id of highlightTimers.splice(0)) clearTimeout(id);
    set({ view: 'inbox', needsReply: false, highlightKey: key });
    highlightTimers.push(
      setTimeout(() => hooks.scrollToRow?.(key), HIGHLIGHT_SCROLL_MS),
      setTimeout(() => {
        if (getState().highlightKey === key) set({ highlightKey: null });
      }, HIGHLIGHT_CLEAR_MS),
    );
  }

  const actions = {
    applySnapshot,
    reload,
    refreshAll,
    showToast,
    showError,
    setView,
    connectImessage,
    connectEmail,
    connectCalendar,
    connectWhatsapp,
    relinkWhatsapp,
    unlinkWhatsapp,
    resetStore,
    openPerson,
    openConversation,
    selectPerson: (person) => set({ selectedPerson: person ?? null }),
    clearPerson: () => set({ selectedPerson: null }),
    personMerged: () => {
      set({ selectedPerson: null });
      showToast('People merged', 2500);
    },
    seedApplied: (message) => showToast(message, 5000),
    settingsSaved: (values) => {
      const patch = {};
      for (const name of Object.keys(PAGE_SETTINGS)) {
        if (values && typeof values[name] === 'string') patch[name] = values[name];
      }
      set(patch);
      showToast('Settings saved', 3000);
    },
    setInboxFilter: (platforms) => set({ inboxFilter: Array.isArray(platforms) ? platforms : [] }),
    setNeedsReply: (on) => set({ needsReply: !!on }),
    setUnifyTarget: (target) => set({ unifyTarget: target ?? null }),
    ...inbox.actions,
  };

  return {
    getState,
    subscribe: store.subscribe,
    start,
    stop,
    actions,
  };
}
