// The Connections view's loads, polls and actions: connections and presence records every
// 5 s, the labels, the plan push once per online profile per showing, the status line, the
// live activity poll, the Contacts and Notifications reads, and every action of the
// overview, the detail card and the setup page, with the first syncs of the accounts being
// added (lib/connectionsSync.js). Plain JavaScript over an injected invoke
// and listen, started and stopped with the view; ConnectionsView.jsx renders its state.
import { Command } from './commands.js';
import { NOTIFICATION_COUNT_LIMIT, accountAddress, addedText, removedText } from './connections.js';
import { FIRST_SYNC_EVENT, applyFirstSync, firstSyncError, firstSyncKey, readFirstSync } from './connectionsSync.js';
import { catalogueEntry } from './platforms.js';
import { createObservable, errorText, heldIfSame, safeInvoke } from './observable.js';
import { createFlash } from './timers.js';

export const POLL_MS = 5000;
export const STATUS_MS = 4000;
export const ARM_MS = 4000;
export const ACTIVITY_MS = 2500;
export const ACTIVITY_LIMIT = 30;

// A request of the shell is handled once, even when the view is shown again later.
let lastRequestNonce = 0;

export function initialViewState() {
  return {
    connections: [],
    instances: [],
    labels: {},
    status: null,
    chosenId: null,
    openPlatform: null,
    addOpen: false,
    editingProfile: null,
    armedRemove: null,
    resetArmed: false,
    activityOpen: true,
    activity: null,
    contacts: null,
    notifications: null,
    notificationCount: null,
    notificationsBusy: false,
    detailArmed: false,
    detailBusy: false,
    firstSyncs: {},
  };
}

// invoke(name, args) → Promise; listen(event, handler) → Promise<unlisten>.
export function createConnectionsView({ invoke: rawInvoke, listen }) {
  const store = createObservable(initialViewState());
  const { set, getState } = store;
  let running = false;
  let pushed = new Set();
  const intervals = [];
  const unlisteners = [];
  let armTimer = null;
  let activityTimer = null;
  // The accounts whose "Add" waits for the end of their first sync: key → settle(outcome).
  const addsWaiting = new Map();

  const invoke = safeInvoke(rawInvoke);
  const statusLine = createFlash(set, 'status');
  // While stopped, late answers are dropped.
  const apply = (patch) => running && set(patch);

  const showStatus = (text) => statusLine.show(text, STATUS_MS);
  const statusError = (err) => showStatus(errorText(err));

  // ---- loads

  function loadConnections() {
    return invoke(Command.listConnections)
      .then((list) => {
        if (!Array.isArray(list)) return;
        apply((s) => ({
          connections: heldIfSame(s.connections, list),
          // A chosen connection that went away closes its card.
          chosenId: list.some((c) => c.id === s.chosenId) ? s.chosenId : null,
        }));
      })
      .catch(() => {});
  }

  function pushPlans(instances) {
    for (const r of instances) {
      if (r?.online !== true || typeof r.profileId !== 'string' || pushed.has(r.profileId)) continue;
      pushed.add(r.profileId);
      invoke(Command.pushConnectionPlan, { profileId: r.profileId }).catch(() => {});
    }
  }

  function loadInstances() {
    return invoke(Command.listExtensionInstances)
      .then((list) => {
        if (!Array.isArray(list) || !running) return;
        apply((s) => ({ instances: heldIfSame(s.instances, list) }));
        pushPlans(list);
      })
      .catch(() => {});
  }

  function loadLabels() {
    return invoke(Command.listSourceLabels)
      .then((labels) => {
        if (labels && typeof labels === 'object' && !Array.isArray(labels)) apply({ labels });
      })
      .catch(() => {});
  }

  function loadActivity() {
    return invoke(Command.recentActivity, { limit: ACTIVITY_LIMIT })
      .then((entries) => {
        if (Array.isArray(entries) && getState().activityOpen) apply((s) => ({ activity: heldIfSame(s.activity, entries) }));
      })
      .catch(() => {});
  }

  function startActivity() {
    clearInterval(activityTimer);
    loadActivity();
    activityTimer = setInterval(loadActivity, ACTIVITY_MS);
  }

  function loadContacts() {
    invoke(Command.contactsStatus)
      .then((status) => {
        if (status && typeof status === 'object') apply({ contacts: status });
      })
      .catch(() => {});
  }

  function loadNotifications() {
    const status = invoke(Command.notificationStreamStatus)
      .catch(() => ({ enabled: false, available: false }))
      .then((s) => apply({ notifications: s && typeof s === 'object' ? s : { enabled: false, available: false } }));
    const counted = invoke(Command.listNotifications, { limit: NOTIFICATION_COUNT_LIMIT, includeMuted: true })
      .then((rows) => apply({ notificationCount: Array.isArray(rows) ? rows.length : null }))
      .catch(() => {});
    return Promise.all([status, counted]);
  }

  function subscribe(event, handler) {
    if (typeof listen !== 'function') return;
    Promise.resolve()
      .then(() => listen(event, handler))
      .then((unlisten) => {
        if (typeof unlisten !== 'function') return;
        if (running) unlisteners.push(unlisten);
        else unlisten();
      })
      .catch((err) => console.warn(`listen ${event} failed:`, err));
  }

  function start() {
    if (running) return;
    running = true;
    pushed = new Set();
    loadConnections();
    loadInstances();
    loadLabels();
    intervals.push(
      setInterval(() => {
        loadConnections();
        loadInstances();
      }, POLL_MS),
    );
    if (getState().activityOpen) startActivity();
    loadContacts();
    loadNotifications();
    subscribe('notifications-updated', () => loadNotifications());
    subscribe(FIRST_SYNC_EVENT, onFirstSync);
  }

  function stop() {
    running = false;
    for (const id of intervals.splice(0)) clearInterval(id);
    clearInterval(activityTimer);
    statusLine.cancel();
    clearTimeout(armTimer);
    for (const unlisten of unlisteners.splice(0)) {
      try {
        unlisten();
      } catch {
        // the view is going away
      }
    }
  }

  // ---- screens

  function openPlatform(id) {
    if (catalogueEntry(id)) set({ openPlatform: id, chosenId: null, detailArmed: false });
  }

  const closePlatform = () => set({ openPlatform: null });

  function handleRequest(request) {
    if (!request || typeof request.nonce !== 'number' || request.nonce <= lastRequestNonce) return;
    lastRequestNonce = request.nonce;
    openPlatform(request.platform);
  }

  // ---- browser profiles

  const dropProfile = (profileId) =>
    set((s) => {
      const labels = { ...s.labels };
      delete labels[profileId];
      return { instances: s.instances.filter((r) => r.profileId !== profileId), labels };
    });

  function saveProfileLabel(profileId, label) {
    set({ editingProfile: null });
    return invoke(Command.setSourceLabel, { profileId, label: String(label ?? '').trim() })
      .then(loadLabels)
      .catch(() => {});
  }

  function forgetProfile(profileId) {
    return invoke(Command.forgetExtensionInstance, { profileId }).then(() => {
      dropProfile(profileId);
      loadConnections();
      showStatus('Browser forgotten · platform connections kept');
    }, statusError);
  }

  function disarmRemove() {
    clearTimeout(armTimer);
    armTimer = null;
    set({ armedRemove: null });
  }

  function removeProfile(profileId) {
    if (getState().armedRemove !== profileId) {
      clearTimeout(armTimer);
      set({ armedRemove: profileId });
      armTimer = setTimeout(disarmRemove, ARM_MS);
      return Promise.resolve();
    }
    disarmRemove();
    return invoke(Command.removeBrowserAndConnections, { profileId }).then((answer) => {
      dropProfile(profileId);
      loadConnections();
      showStatus(removedText(answer));
    }, statusError);
  }

  const sayAnswer = (fallback) => (answer) => showStatus(typeof answer === 'string' && answer ? answer : fallback);

  const ping = (profileId) => invoke(Command.pingExtension, { profileId }).then(() => showStatus('Pinged'), statusError);
  const reloadExtension = (profileId) =>
    invoke(Command.reloadExtension, { profileId }).then(
      () => showStatus('Reload sent — extension re-reads the build'),
      statusError,
    );
  const fetch = (profileId, platforms) =>
    invoke(Command.requestExtensionFetch, { profileId, platforms }).then(sayAnswer('Fetch requested'), statusError);

  // ---- the setup page's actions (each resolves true on success, false after a failure)

  const succeeded = (p) => p.then(() => true, (err) => (statusError(err), false));

  function setupActions(platform) {
    const entry = catalogueEntry(platform);
    return {
      onDeclare: ({ workspaceHint, label, profileId } = {}) =>
        succeeded(
          invoke(Command.addConnection, {
            platform,
            method: 'extension',
            workspaceHint: workspaceHint ?? null,
            label: label ?? null,
            profileId: profileId ?? null,
          }).then(() => {
            showStatus(addedText(entry, { label, workspaceHint }));
            return loadConnections();
          }),
        ),
      onTargetProfile: (connectionId, profileId) =>
        succeeded(invoke(Command.targetPendingConnection, { connectionId, profileId }).then(loadConnections)),
      onUpdateLabel: (connectionId, text) => {
        const trimmed = String(text ?? '').trim();
        return succeeded(
          invoke(Command.updateConnection, { id: connectionId, update: { label: trimmed || null } }).then(loadConnections),
        );
      },
      onFetch: (profileId) => succeeded(invoke(Command.requestExtensionFetch, { profileId, platforms: [platform] }).then(sayAnswer('Fetch requested'))),
      onBack: closePlatform,
    };
  }

  // ---- adding a Gmail inbox or a calendar

  function onFirstSync(payload) {
    const event = readFirstSync(payload);
    if (!event) return;
    apply((s) => ({ firstSyncs: applyFirstSync(s.firstSyncs, event) }));
    if (!event.ended) return;
    addsWaiting.get(event.key)?.(event);
    addsWaiting.delete(event.key);
    loadConnections();
  }

  // connect: the shell's onConnectEmail or onConnectCalendar. Resolves when the account's
  // first sync has ended; rejects with the command's error or the first sync's.
  function addAccount(platform, address, connect) {
    const key = firstSyncKey(platform, address);
    set((s) => ({ firstSyncs: { ...s.firstSyncs, [key]: s.firstSyncs[key] ?? {} } }));
    // Settled with the event, never rejected: the end can come before the command's answer.
    const ended = new Promise((settle) => addsWaiting.set(key, settle));
    const drop = () => {
      addsWaiting.delete(key);
      set((s) => ({ firstSyncs: applyFirstSync(s.firstSyncs, { key, ended: true }) }));
    };
    return Promise.resolve()
      .then(() => connect(address))
      .then(
        () => {
          loadConnections();
          return ended;
        },
        (err) => {
          drop();
          throw err;
        },
      )
      .then((event) => {
        if (event.error) throw firstSyncError(event.error);
      });
  }

  // ---- the detail card

  const logged = (what) => (err) => console.warn(`${what} failed:`, err);

  function updateConnection(id, update) {
    return invoke(Command.updateConnection, { id, update }).then(loadConnections, logged('update_connection'));
  }

  function setPrimarySource(connectionId, chromeProfileId) {
    return invoke(Command.setPrimarySource, { connectionId, chromeProfileId }).then(
      loadConnections,
      logged('set_primary_source'),
    );
  }

  // A failed re-sync or disconnect shows its text and leaves the card open.
  function resync(c) {
    set({ detailBusy: true });
    const name = c.platform === 'email' ? Command.syncEmail : Command.syncCalendar;
    return invoke(name, { address: accountAddress(c) })
      .then(loadConnections, statusError)
      .finally(() => set({ detailBusy: false }));
  }

  function armDetail(on = true) {
    set({ detailArmed: on });
  }

  function disconnect(c) {
    if (!getState().detailArmed) return Promise.resolve(armDetail());
    armDetail(false);
    const name = c.platform === 'email' ? Command.disconnectEmail : Command.disconnectCalendar;
    return invoke(name, { address: accountAddress(c) }).then(() => {
      set({ chosenId: null });
      return loadConnections();
    }, statusError);
  }

  function removeConnection(c) {
    if (!getState().detailArmed) return Promise.resolve(armDetail());
    set({ detailArmed: false, chosenId: null });
    return invoke(Command.removeConnection, { id: c.id }).then(() => {
      showStatus('Connection removed');
      return loadConnections();
    }, statusError);
  }

  // ---- notifications

  function setNotifications(enabled) {
    set({ notificationsBusy: true });
    return invoke(Command.setNotificationsEnabled, { enabled })
      .catch(logged('set_notifications_enabled'))
      .then(loadNotifications)
      .finally(() => set({ notificationsBusy: false }));
  }

  // ---- the rest of the overview

  function toggleActivity() {
    const open = !getState().activityOpen;
    set({ activityOpen: open });
    if (open) startActivity();
    else clearInterval(activityTimer);
  }

  function reset(onResetStore) {
    if (!getState().resetArmed) return set({ resetArmed: true });
    set({ resetArmed: false });
    return onResetStore?.();
  }

  const actions = {
    openPlatform,
    handleRequest,
    closePlatform,
    chooseConnection: (id) => set({ chosenId: id, detailArmed: false }),
    closeDetail: () => set({ chosenId: null, detailArmed: false }),
    toggleAdd: () => set((s) => ({ addOpen: !s.addOpen })),
    closeAdd: () => set({ addOpen: false }),
    editProfile: (profileId) => set({ editingProfile: profileId }),
    cancelEdit: () => set({ editingProfile: null }),
    saveProfileLabel,
    forgetProfile,
    removeProfile,
    ping,
    reloadExtension,
    fetch,
    setupActions,
    addAccount,
    updateConnection,
    setPrimarySource,
    resync,
    disconnect,
    removeConnection,
    armDetail,
    setNotifications,
    toggleActivity,
    reset,
    cancelReset: () => set({ resetArmed: false }),
    showStatus,
  };

  return {
    getState,
    subscribe: store.subscribe,
    start,
    stop,
    actions,
  };
}
