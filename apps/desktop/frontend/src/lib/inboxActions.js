// The Inbox's actions, part of the shell's: the conversation triage (status, channel
// preference, pull, Later, purge), the approval queue's poll and its typed drafts, the row's
// address, and the Unify person dialog's searches and link. The shell hands in its own
// invoke, state and toast, so these share its banner and its stop.
import { Command } from './commands.js';
import { conversationAddress, conversationTitle, unifyTargetFor } from './inbox.js';
import { errorText, heldIfSame } from './observable.js';
import { storeTimeMillis } from './time.js';
import { createTimers } from './timers.js';

export const QUEUE_POLL_MS = 2500;
export const PULL_RELOAD_MS = 2500;
export const PULL_TOAST_MS = 3500;
export const PURGE_TOAST_MS = 5500;
export const LATER_TOAST_MS = 2500;
export const LINK_TOAST_MS = 4500;
export const SEARCH_LIMIT = 15;
export const ARM_MS = 4000;
export const QUEUE_ARGS = Object.freeze({ status: 'proposed', limit: 50 });
export const FAILED_ARGS = Object.freeze({ status: 'failed', limit: 50 });
const FAILED_SHOWN_MS = 7 * 24 * 3600 * 1000;

// The failed actions the queue shows: those that failed within the last 7 days, the latest
// failure first. The store lists them by creation, and an old draft may have failed only now.
export function recentFailures(actions, now = Date.now()) {
  return actions
    .map((action) => ({ action, at: storeTimeMillis(action?.updated_at) }))
    .filter(({ at }) => now - at <= FAILED_SHOWN_MS)
    .sort((a, b) => b.at - a.at)
    .map(({ action }) => action);
}

// A failure whose send may still have gone out, and an action that sends a message: both as
// the store's record says.
export const outcomeUnknown = (action) => action?.outcomeUnknown === true;
export const isSend = (action) => action?.isSend === true;

export const STATUS_TOASTS = Object.freeze({
  done: ['Cleared from Inbox', 2500],
  read: ['Marked read', 2000],
  excluded: ['Conversation excluded from Velto', 3500],
  inbox: ['Conversation restored', 3500],
});
export const PREF_TOAST_MS = 2500;
const prefToast = (pref) =>
  pref === 'important' ? 'Starred — always shown' : pref === 'muted' ? 'Muted — hidden from inbox' : 'Reset to default';

export function purgeToast(answer) {
  const n = (v) => (typeof v === 'number' ? v : 0);
  return `Purged ${n(answer?.messagesDeleted)} messages · ${n(answer?.peopleDeleted)} people · ${n(answer?.handlesDeleted)} handles`;
}

export const purgeKey = (platform, conversationId) => `${platform}\u0000${conversationId}`;

// The contact entry being linked, as the dialog marks it.
export const linkKey = (entry) => `${entry.recordId}\u0000${entry.sourceIndex}`;

export function inboxInitialState() {
  return { queue: [], failed: [], drafts: {}, unify: null, purgeArmed: [], resendArmed: [], approving: [] };
}

const freshDialog = (target) => ({
  target,
  suggestions: [],
  suggesting: true,
  results: [],
  searches: 0,
  query: target.participantName ?? '',
  writeBack: true,
  linking: null,
});

// ctx: { invoke, set, getState, showToast, showError, reload, openUrl }.
export function createInboxActions(ctx) {
  const { invoke, set, getState, showToast, showError, reload } = ctx;
  const timers = createTimers();
  let queueTimer = null;
  let queueRun = 0;

  const { later } = timers;

  // A command, then a reload, then the toast (a text, or one made from the command's answer);
  // the reload's own failure goes to the banner.
  async function changeThenReload(name, args, toast, ms) {
    let answer;
    try {
      answer = await invoke(name, args);
    } catch (err) {
      showError(err);
      return;
    }
    await reload();
    showToast(typeof toast === 'function' ? toast(answer) : toast, ms);
  }

  function setStatus(platform, conversationId, status) {
    const [toast, ms] = STATUS_TOASTS[status] ?? ['Status updated', 2500];
    return changeThenReload(Command.setConversationStatus, { platform, conversationId, status }, toast, ms);
  }

  function setChannelPref(platform, conversationId, pref) {
    const value = pref === 'important' || pref === 'muted' ? pref : null;
    return changeThenReload(Command.setChannelPref, { platform, conversationId, pref: value }, prefToast(value), PREF_TOAST_MS);
  }

  function pullMore(platform, conversationId) {
    return invoke(Command.requestConversationFetch, { platform, conversationId }).then(() => {
      showToast('Pulling more messages…', PULL_TOAST_MS);
      later(reload, PULL_RELOAD_MS);
    }, showError);
  }

  function saveToLater(conversation) {
    const ts = conversation?.lastMessage?.id;
    if (!ts) return Promise.resolve();
    return invoke(Command.saveToLater, { conversationId: conversation.conversationId, ts }).then(
      () => showToast('Saved to Later', LATER_TOAST_MS),
      showError,
    );
  }

  function purge(platform, conversationId) {
    return changeThenReload(Command.purgeExcludedConversation, { platform, conversationId }, purgeToast, PURGE_TOAST_MS);
  }

  // A button that cannot be taken back acts on a second click within 4 s; the first arms it,
  // listed under `field` in the state. Each key (a row, a card) keeps its own arming.
  const armings = [];
  function secondClick(field) {
    const timers = new Map();
    const disarm = (key) => {
      clearTimeout(timers.get(key));
      timers.delete(key);
      set((s) => ({ [field]: s[field].filter((k) => k !== key) }));
    };
    armings.push(timers);
    return (key, act) => {
      if (timers.has(key)) {
        disarm(key);
        return act();
      }
      timers.set(key, setTimeout(() => disarm(key), ARM_MS));
      set((s) => ({ [field]: [...s[field], key] }));
      return Promise.resolve();
    };
  }

  const purgeArm = secondClick('purgeArmed');
  const purgeClick = (platform, conversationId) => purgeArm(purgeKey(platform, conversationId), () => purge(platform, conversationId));

  function openAddress(conversation) {
    const url = conversationAddress(conversation);
    if (!url) return Promise.resolve();
    return Promise.resolve()
      .then(() => ctx.openUrl(url))
      .catch((err) => console.warn(`open ${url} refused:`, err));
  }

  // ---- approval queue

  // The proposed drafts and the failed sends, each list on its own: a failed poll keeps the
  // list it has.
  function fetchQueue() {
    const run = queueRun;
    const poll = (args, key, shown) =>
      invoke(Command.listActions, args).then(
        (answer) => {
          if (run === queueRun && queueTimer !== null && Array.isArray(answer))
            set((state) => ({ [key]: heldIfSame(state[key], shown(answer)) }));
        },
        () => {},
      );
    return Promise.all([
      poll(QUEUE_ARGS, 'queue', (answer) => answer),
      poll(FAILED_ARGS, 'failed', recentFailures),
    ]).then(() => undefined);
  }

  function startQueue() {
    if (queueTimer !== null) return;
    queueRun += 1;
    queueTimer = setInterval(fetchQueue, QUEUE_POLL_MS);
    fetchQueue();
  }

  function stopQueue() {
    if (queueTimer === null) return;
    clearInterval(queueTimer);
    queueTimer = null;
    queueRun += 1;
    set({ queue: [], failed: [], drafts: {} });
  }

  function setDraft(id, text) {
    set((s) => ({ drafts: { ...s.drafts, [id]: text } }));
  }

  // An edited text is stored first; approval follows only once the edit is in, so the
  // original draft never leaves in the edited one's place. A failed action is approved again
  // as it stands: the store edits only drafts, and a text typed before it failed would block
  // the retry. A send that fails again says so in the banner, and its card stays, with the new
  // error, once the lists are fetched again.
  async function approve(action) {
    const typed = action.status === 'failed' ? undefined : getState().drafts[action.id];
    set((s) => ({ approving: [...s.approving, action.id] }));
    try {
      if (typed !== undefined && typed !== (action.payload ?? '')) {
        await invoke(Command.updateActionPayload, { id: action.id, payload: typed });
      }
      const record = await invoke(Command.approveAction, { id: action.id, approve: true });
      if (record && record.status === 'failed') showError(record.error || 'The action failed');
    } catch (err) {
      showError(err);
    }
    try {
      return await fetchQueue();
    } finally {
      // only once the lists are fetched again, so that a card sent meanwhile is not offered once more
      set((s) => ({ approving: s.approving.filter((id) => id !== action.id) }));
    }
  }

  // A send whose outcome is unknown may have gone out already: sending it again takes a second
  // click, as a purge does.
  const resendArm = secondClick('resendArmed');
  const sendAgainClick = (action) => resendArm(action.id, () => approve(action));

  function settle(name, args) {
    return invoke(name, args).then(() => undefined, showError).then(fetchQueue);
  }
  const cancel = (action) => settle(Command.cancelAction, { id: action.id });
  const reject = (action) => settle(Command.approveAction, { id: action.id, approve: false });

  // ---- Unify person dialog

  const patchUnify = (patch) =>
    set((s) => (s.unify ? { unify: { ...s.unify, ...(typeof patch === 'function' ? patch(s.unify) : patch) } } : null));
  const sameDialog = (target) => getState().unify?.target === target;

  function search(query) {
    const target = getState().unify?.target;
    if (!target) return Promise.resolve();
    patchUnify((u) => ({ query, searches: u.searches + 1 }));
    return invoke(Command.searchContacts, { query, limit: SEARCH_LIMIT })
      .then(
        (answer) => {
          if (!sameDialog(target)) return;
          const contacts = Array.isArray(answer) ? answer : Array.isArray(answer?.contacts) ? answer.contacts : [];
          patchUnify({ results: contacts });
        },
        (err) => {
          console.warn('search_contacts failed', err);
          if (sameDialog(target)) patchUnify({ results: [] });
        },
      )
      .finally(() => {
        if (sameDialog(target)) patchUnify((u) => ({ searches: u.searches - 1 }));
      });
  }

  function openUnify(conversation) {
    const target = unifyTargetFor(conversation, conversationTitle(conversation));
    set({ unifyTarget: target, unify: freshDialog(target) });
    const name = target.participantName;
    search(name);
    return invoke(Command.suggestPersonMatches, {
      name,
      platform: target.platform,
      handle: target.participantUsername ?? null,
      context: null,
    }).then(
      (answer) => {
        if (sameDialog(target)) patchUnify({ suggestions: Array.isArray(answer?.suggestions) ? answer.suggestions : [], suggesting: false });
      },
      (err) => {
        console.warn('suggest_person_matches failed', err);
        if (sameDialog(target)) patchUnify({ suggesting: false });
      },
    );
  }

  const closeUnify = () => set({ unifyTarget: null, unify: null });

  async function link(entry) {
    const dialog = getState().unify;
    if (!dialog || dialog.linking) return;
    const { target } = dialog;
    patchUnify({ linking: linkKey(entry) });
    try {
      const answer = await invoke(Command.linkContact, {
        platform: target.platform,
        participantId: target.participantId,
        participantName: target.participantName,
        participantUsername: target.participantUsername ?? null,
        recordId: entry.recordId,
        sourceIndex: entry.sourceIndex,
        writeBack: dialog.writeBack,
      });
      showToast(typeof answer === 'string' ? answer : 'Linked', LINK_TOAST_MS);
      if (sameDialog(target)) closeUnify();
    } catch (err) {
      showToast(`Link failed: ${errorText(err)}`, LINK_TOAST_MS);
      if (sameDialog(target)) patchUnify({ linking: null });
    }
  }

  function stop() {
    timers.clearAll();
    for (const arming of armings) {
      for (const id of arming.values()) clearTimeout(id);
      arming.clear();
    }
    if (queueTimer !== null) clearInterval(queueTimer);
    queueTimer = null;
    queueRun += 1;
  }

  return {
    stop,
    actions: {
      setStatus,
      setChannelPref,
      pullMore,
      saveToLater,
      purge,
      purgeClick,
      openAddress,
      startQueue,
      stopQueue,
      setDraft,
      approveAction: approve,
      sendAgainClick,
      cancelAction: cancel,
      rejectAction: reject,
      openUnify,
      closeUnify,
      searchContacts: search,
      setWriteBack: (on) => patchUnify({ writeBack: !!on }),
      linkContact: link,
    },
  };
}
