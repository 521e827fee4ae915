// The People view's loads and actions, as three small stores over an injected invoke: the
// list (people, merge suggestions), the Contacts seeding card and the person detail (thread,
// pull, merge panel). Components render them through useSyncExternalStore. Each store drops
// answers that arrive after it stopped or after a newer load of the same thing.
import { Command } from './commands.js';
import { LIST_LIMIT, MERGE_LIST_LIMIT, seedAppliedText, seedFailedText } from './people.js';
import { createObservable, errorText, safeInvoke } from './observable.js';
import { createTimers } from './timers.js';

export const THREAD_LIMIT = 30;
export const PULL_STEP = 20;
export const PULL_COUNT = 20;
export const PULL_RELOAD_MS = 3000;
export const PULLING_NOTE = 'Pulling older messages…';
export const CONTACTS_DISCONNECTED = 'Contacts disconnected';
export const EMPTY_THREAD = Object.freeze({ platforms: [], conversations: [], messages: [] });

// invoke(name, args) as a promise, even when the bridge throws.
export function invoker(bridge) {
  return safeInvoke((...args) => bridge.invoke(...args));
}

function createStore(initial) {
  const { getState, subscribe, set } = createObservable(initial);
  let alive = true;
  const counters = {};
  return {
    getState,
    subscribe,
    set(patch) {
      if (alive) set(patch);
    },
    // A ticket for one load of `what`: current() is false once a newer one began or the store stopped.
    ticket(what) {
      const n = (counters[what] = (counters[what] ?? 0) + 1);
      return { current: () => alive && counters[what] === n };
    },
    // React's development mode stops and starts a mounted view's store again.
    begin() {
      alive = true;
    },
    stop() {
      alive = false;
    },
  };
}

// ---- the list

export function createPeopleList({ invoke }) {
  const store = createStore({ people: [], total: 0, namedTotal: 0, query: '', showAll: false, suggestions: [], loaded: false });

  function loadPeople() {
    const t = store.ticket('people');
    const filter = store.getState().showAll ? 'all' : 'primary';
    return invoke(Command.dbListPeople, { limit: LIST_LIMIT, filter }).then(
      (answer) => {
        if (!t.current() || !answer) return;
        store.set({
          people: Array.isArray(answer.people) ? answer.people : [],
          total: answer.total ?? 0,
          namedTotal: answer.namedTotal ?? 0,
          loaded: true,
        });
      },
      () => {},
    );
  }

  function loadSuggestions() {
    const t = store.ticket('suggestions');
    return invoke(Command.listMergeSuggestions).then(
      (answer) => {
        if (t.current()) store.set({ suggestions: Array.isArray(answer?.suggestions) ? answer.suggestions : [] });
      },
      () => {},
    );
  }

  const load = () => Promise.all([loadPeople(), loadSuggestions()]);

  return {
    subscribe: store.subscribe,
    getState: store.getState,
    start() {
      store.begin();
      return load();
    },
    stop: store.stop,
    loadPeople,
    setQuery: (query) => store.set({ query }),
    toggleShowAll() {
      store.set((s) => ({ showAll: !s.showAll }));
      return loadPeople();
    },
    // "accept" merges the two people in the store; a failure is ignored, the reload runs anyway.
    resolve(id, outcome) {
      return invoke(Command.resolveSuggestion, { id, outcome })
        .catch(() => {})
        .then(load);
    },
  };
}

// ---- the Contacts seeding card

// onSeedApplied(text): the shell's toast; onPeopleChanged(): reloads the list.
export function createSeedCard({ invoke, onSeedApplied, onPeopleChanged }) {
  const store = createStore({ status: null, preview: null, busy: null, needsFda: false, reviewOpen: false });

  function loadPreview() {
    const t = store.ticket('preview');
    return invoke(Command.previewContactSeed).then(
      (preview) => t.current() && store.set({ preview: preview ?? null }),
      () => t.current() && store.set({ preview: null }),
    );
  }

  // Resolves with the status, or null when it could not be read.
  async function loadStatus() {
    const t = store.ticket('status');
    let status;
    try {
      status = await invoke(Command.contactsStatus);
    } catch {
      return null;
    }
    if (!t.current() || !status) return null;
    store.set({ status });
    if (status.enabled && status.available) await loadPreview();
    return status;
  }

  async function enable() {
    store.set({ busy: 'enable' });
    let readable = false;
    try {
      const answer = await invoke(Command.enableContacts);
      readable = !!answer?.available;
    } catch {
      readable = false;
    }
    if (!readable) store.set({ needsFda: true });
    await loadStatus();
    store.set({ busy: null });
  }

  async function apply() {
    store.set({ busy: 'apply' });
    try {
      const result = await invoke(Command.applyContactSeed);
      onSeedApplied?.(seedAppliedText(result ?? {}));
      onPeopleChanged?.();
      await loadPreview();
    } catch (err) {
      onSeedApplied?.(seedFailedText(errorText(err)));
    } finally {
      store.set({ busy: null });
    }
  }

  async function disconnect() {
    try {
      await invoke(Command.disableContacts);
    } catch {
      return;
    }
    store.set({ preview: null, reviewOpen: false });
    await loadStatus();
    onSeedApplied?.(CONTACTS_DISCONNECTED);
    onPeopleChanged?.();
  }

  return {
    subscribe: store.subscribe,
    getState: store.getState,
    start() {
      store.begin();
      return loadStatus();
    },
    stop: store.stop,
    enable,
    apply,
    disconnect,
    rescan: loadPreview,
    restart: () => invoke(Command.restartApp).catch(() => {}),
    toggleReview: () => store.set((s) => ({ reviewOpen: !s.reviewOpen })),
  };
}

// ---- the person detail

// onMerged(): the shell clears the choice and shows its toast.
export function createPersonDetail({ invoke, onMerged, setTimer = setTimeout, clearTimer = clearTimeout }) {
  const store = createStore({
    person: null,
    thread: null,
    limit: THREAD_LIMIT,
    pulling: false,
    note: null,
    mergeOpen: false,
    mergeQuery: '',
    others: null,
    layout: 'stacked',
  });
  const timers = createTimers({ setTimer, clearTimer });
  const wait = (ms) => new Promise((resolve) => timers.later(resolve, ms));

  function loadThread() {
    const t = store.ticket('thread');
    const { person, limit } = store.getState();
    if (!person) return Promise.resolve();
    return invoke(Command.dbPersonMessages, { personId: person.id, limit }).then(
      (thread) => t.current() && store.set({ thread: thread ?? EMPTY_THREAD }),
      () => t.current() && store.set({ thread: EMPTY_THREAD }),
    );
  }

  // Another person starts afresh: limit 30, its own thread and merge list.
  function open(person) {
    store.begin();
    store.ticket('pull');
    store.ticket('others');
    store.set({ person, thread: null, limit: THREAD_LIMIT, pulling: false, note: null, mergeOpen: false, mergeQuery: '', others: null });
    return loadThread();
  }

  function fetchOne(c) {
    return c.platform === 'whatsapp'
      ? invoke(Command.whatsappFetchHistory, { conversationId: c.conversationId, count: PULL_COUNT })
      : invoke(Command.requestConversationFetch, { platform: c.platform, conversationId: c.conversationId });
  }

  async function pull() {
    const { pulling, thread, limit } = store.getState();
    const conversations = thread?.conversations ?? [];
    if (pulling || conversations.length === 0) return;
    const t = store.ticket('pull');
    const next = limit + PULL_STEP;
    store.set({ pulling: true, note: PULLING_NOTE });
    await Promise.all(
      conversations.map((c) =>
        fetchOne(c).catch((err) => {
          if (t.current()) store.set({ note: errorText(err) });
        }),
      ),
    );
    if (!t.current()) return;
    store.set({ limit: next });
    await loadThread();
    await wait(PULL_RELOAD_MS);
    if (!t.current()) return;
    await loadThread();
    if (t.current()) store.set({ pulling: false, note: null });
  }

  function toggleMerge() {
    const opening = !store.getState().mergeOpen;
    store.set({ mergeOpen: opening });
    if (!opening || store.getState().others !== null) return Promise.resolve();
    const t = store.ticket('others');
    const selfId = store.getState().person?.id;
    store.set({ others: [] });
    return invoke(Command.dbListPeople, { limit: MERGE_LIST_LIMIT, filter: 'all' }).then(
      (answer) => {
        if (!t.current()) return;
        const people = Array.isArray(answer?.people) ? answer.people : [];
        store.set({ others: people.filter((p) => p.id !== selfId) });
      },
      () => {},
    );
  }

  async function merge(intoId) {
    const fromId = store.getState().person?.id;
    try {
      await invoke(Command.mergePeople, { fromId, intoId });
    } catch (err) {
      store.set({ note: errorText(err) });
      return;
    }
    onMerged?.();
  }

  return {
    subscribe: store.subscribe,
    getState: store.getState,
    open,
    stop() {
      store.stop();
      timers.clearAll();
    },
    pull,
    toggleMerge,
    merge,
    setMergeQuery: (mergeQuery) => store.set({ mergeQuery }),
    setLayout: (layout) => store.set({ layout }),
  };
}
