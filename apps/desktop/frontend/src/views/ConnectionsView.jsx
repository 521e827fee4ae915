// Every source of conversations: the overview, the detail card of one connection and the
// setup page of one platform. The loads, polls and actions live in lib/connectionsView.js;
// the shell hands the view its bridge, openPlatformRequest, the sync and reset actions, the
// connect flags and actions and the WhatsApp link state.
import { useEffect, useMemo } from 'react';
import ExtensionInstallCard from '../components/ExtensionInstallCard.jsx';
import AddSource from '../components/connections/AddSource.jsx';
import ConnectionRow from '../components/connections/ConnectionRow.jsx';
import DetailCard from '../components/connections/DetailCard.jsx';
import LiveActivity from '../components/connections/LiveActivity.jsx';
import { ContactsRow, NotificationsCard } from '../components/connections/LocalCards.jsx';
import ProfileSection from '../components/connections/ProfileSection.jsx';
import TileGrid from '../components/connections/TileGrid.jsx';
import { Heading, StatusText, TextButton } from '../components/connections/parts.jsx';
import { LinkButton, SecondaryButton } from '../components/setup/blocks.jsx';
import useStore from '../components/useStore.js';
import ViewFrame from '../components/ViewFrame.jsx';
import {
  activeAddresses,
  addSourceFilter,
  firstSyncOf,
  groupConnections,
  setupChoice,
  setupProfiles,
  thisMacFilter,
  tiles,
} from '../lib/connections.js';
import { firstSyncKey } from '../lib/connectionsSync.js';
import { createConnectionsView } from '../lib/connectionsView.js';
import PlatformSetupPage from './setup/PlatformSetupPage.jsx';
import { catalogueEntry } from '../lib/platforms.js';
import { C, mono } from '../lib/theme.js';

function AddButton({ open, onClick }) {
  return (
    <button
      type="button"
      data-testid="add-connection"
      onClick={onClick}
      style={{
        width: '100%',
        marginTop: 16,
        padding: '11px 14px',
        border: `1px dashed ${C.borderHair}`,
        borderRadius: 10,
        background: 'none',
        color: C.textDim,
        fontSize: 13.5,
        cursor: 'pointer',
      }}
    >
      <span style={{ ...mono, marginRight: 8 }}>{open ? '×' : '+'}</span>
      {open ? 'Close' : 'Add connection'}
    </button>
  );
}

// A heading and its rows; with onAdd the heading also counts them and offers to add one.
function Group({ name, items, onAdd, instances, onOpen, firstSyncs }) {
  if (items.length === 0) return null;
  return (
    <>
      <Heading
        label={name}
        detail={onAdd ? String(items.length) : undefined}
        right={
          onAdd ? (
            <TextButton strong onClick={onAdd}>
              ＋ Add
            </TextButton>
          ) : undefined
        }
      />
      {items.map((c) => (
        <ConnectionRow key={c.id} connection={c} instances={instances} onOpen={onOpen} firstSyncs={firstSyncs} />
      ))}
    </>
  );
}

function Overview({ props, view, actions, flags }) {
  const { connections, instances, labels } = view;
  const groups = useMemo(() => groupConnections(connections, instances), [connections, instances]);
  const now = Date.now();
  const { bridge } = props;
  return (
    <ViewFrame
      view="connections"
      title={
        <>
          Connections <span style={{ color: C.textFaint, fontWeight: 400 }} data-testid="connections-count">{groups.count}</span>
        </>
      }
      right={
        <SecondaryButton small disabled={props.syncing} onClick={props.onSyncNow}>
          {props.syncing ? 'Syncing…' : '↻ Sync now'}
        </SecondaryButton>
      }
    >
      {bridge ? <ExtensionInstallCard bridge={bridge} /> : null}
      <AddButton open={view.addOpen} onClick={actions.toggleAdd} />
      {view.addOpen ? (
        <AddSource items={tiles(connections, flags, addSourceFilter)} onOpen={actions.openPlatform} onClose={actions.closeAdd} />
      ) : null}
      <Heading label="This Mac" dot={C.accent} />
      <TileGrid
        items={tiles(connections, flags, thisMacFilter)}
        emptyText="No local sources yet — add WhatsApp or iMessage above."
        onOpen={actions.openPlatform}
      />
      <Group
        name="Gmail"
        items={groups.gmail}
        onAdd={() => actions.openPlatform('email')}
        instances={instances}
        onOpen={actions.chooseConnection}
        firstSyncs={view.firstSyncs}
      />
      <Group
        name="Calendar"
        items={groups.calendar}
        onAdd={() => actions.openPlatform('calendar')}
        instances={instances}
        onOpen={actions.chooseConnection}
        firstSyncs={view.firstSyncs}
      />
      <ContactsRow status={view.contacts} onManage={props.onManageContacts} />
      <NotificationsCard
        status={view.notifications}
        count={view.notificationCount}
        busy={view.notificationsBusy}
        onEnable={() => actions.setNotifications(true)}
        onDisable={() => actions.setNotifications(false)}
        onOpenStream={props.onOpenStream}
      />
      {groups.profiles.map((p) => (
        <ProfileSection key={p.profileId} profile={p} instances={instances} labels={labels} view={view} actions={actions} now={now} />
      ))}
      <Group name="Reconnect · browser source needed" items={groups.reconnect} instances={instances} onOpen={actions.chooseConnection} />
      <Group name="Pending · open a browser & fetch" items={groups.pending} instances={instances} onOpen={actions.chooseConnection} />
      <StatusText text={view.status} />
      <div style={{ marginTop: 22, ...mono, fontSize: 11, color: C.textFaint }}>
        on disk · never uploaded · your keys never leave this machine
      </div>
      <LiveActivity open={view.activityOpen} entries={view.activity} onToggle={actions.toggleActivity} />
      <div style={{ display: 'flex', alignItems: 'center', gap: 10, marginTop: 22 }}>
        <SecondaryButton
          small
          danger
          title="Clear all local data (conversations, accounts, people) + legacy staging files"
          onClick={() => actions.reset(props.onResetStore)}
        >
          {view.resetArmed ? 'Click again to wipe everything' : 'Reset local store'}
        </SecondaryButton>
        {view.resetArmed ? <LinkButton onClick={actions.cancelReset}>cancel</LinkButton> : null}
      </div>
    </ViewFrame>
  );
}

// The account's "Add" lasts until its first sync has ended.
const untilFirstSync = (actions, platform, connect) =>
  connect ? (address) => actions.addAccount(platform, address, connect) : undefined;

// What the setup page of one platform is handed: an account whose first sync runs is still
// offered, its "Add" busy.
function setupProps(entry, props, view, actions, flags) {
  const { connections, instances, labels } = view;
  const choice = setupChoice(entry, connections, flags);
  const settled = (platform) => activeAddresses(connections, platform).filter((a) => !view.firstSyncs[firstSyncKey(platform, a)]);
  return {
    entry,
    state: choice.state,
    extensionConnected: instances.length > 0,
    profiles: setupProfiles(instances, labels),
    initialProfileId: choice.initialProfileId,
    initialLabel: choice.connection?.label ?? undefined,
    targetConnectionId: choice.connection?.id,
    wa: props.wa,
    waError: props.waError,
    imessageError: props.imessageError,
    activeInboxes: settled('email'),
    activeCalendars: settled('calendar'),
    bridge: props.bridge,
    ...actions.setupActions(entry.id),
    onConnectImessage: props.onConnectImessage,
    onConnectEmail: untilFirstSync(actions, 'email', props.onConnectEmail),
    onConnectCalendar: untilFirstSync(actions, 'calendar', props.onConnectCalendar),
    onConnectWhatsapp: props.onConnectWhatsapp,
    onRelinkWhatsapp: props.onRelinkWhatsapp,
    onUnlinkWhatsapp: props.onUnlinkWhatsapp,
  };
}

export default function ConnectionsView(props) {
  const { bridge, openPlatformRequest } = props;
  const [view, controller] = useStore(
    () => createConnectionsView({ invoke: (name, args) => bridge.invoke(name, args), listen: (e, h) => bridge.listen(e, h) }),
    [bridge],
  );
  useEffect(() => controller.actions.handleRequest(openPlatformRequest), [controller, openPlatformRequest]);
  const { actions } = controller;
  const flags = {
    imessageEnabled: props.imessageEnabled,
    emailEnabled: props.emailEnabled,
    calendarEnabled: props.calendarEnabled,
    wa: props.wa,
    waError: props.waError,
  };

  const chosen = view.chosenId ? view.connections.find((c) => c.id === view.chosenId) : null;
  if (chosen) {
    return (
      <section data-view="connections" style={{ padding: '22px 0 40px' }}>
        <DetailCard
          key={chosen.id}
          connection={chosen}
          instances={view.instances}
          labels={view.labels}
          view={view}
          actions={actions}
          onBack={actions.closeDetail}
        />
      </section>
    );
  }
  const entry = view.openPlatform ? catalogueEntry(view.openPlatform) : null;
  if (entry) {
    return (
      <section data-view="connections" style={{ padding: '22px 0 40px' }}>
        <PlatformSetupPage {...setupProps(entry, props, view, actions, flags)} />
        {view.connections
          .filter((c) => c.platform === entry.id && firstSyncOf(c, view.firstSyncs))
          .map((c) => (
            <ConnectionRow key={c.id} connection={c} instances={view.instances} onOpen={actions.chooseConnection} firstSyncs={view.firstSyncs} />
          ))}
        <StatusText text={view.status} />
      </section>
    );
  }
  return <Overview props={props} view={view} actions={actions} flags={flags} />;
}
