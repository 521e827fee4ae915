// The shell of the page: holds the shared state (lib/shell.js), draws the header, the
// tabs, the banner, the selected view, the footer and the toast.
import { useCallback, useLayoutEffect, useRef } from 'react';
import * as nativeBridge from './bridge.js';
import ErrorBanner from './components/ErrorBanner.jsx';
import Footer from './components/Footer.jsx';
import Header from './components/Header.jsx';
import SlackChannelList from './components/SlackChannelList.jsx';
import Toast from './components/Toast.jsx';
import useStore from './components/useStore.js';
import { candidateConversations, slackChannels } from './lib/conversations.js';
import { createShell, drawnState, footerLink, headerStatus } from './lib/shell.js';
import { C, fontUi, mono } from './lib/theme.js';
import { timeAgo } from './lib/time.js';
import ActivityView from './views/ActivityView.jsx';
import AgendaView from './views/AgendaView.jsx';
import ConnectionsView from './views/ConnectionsView.jsx';
import InboxView from './views/InboxView.jsx';
import LaterView from './views/LaterView.jsx';
import { PeopleList, PersonDetail } from './views/PeopleView.jsx';
import SettingsView from './views/SettingsView.jsx';
import StreamView from './views/StreamView.jsx';

// Styled scrollbars: WebKit's own overlay ones fade in and out by themselves for seconds
// after a view's content changes, repainting the page all along. These never animate; the
// thumb shows while the pointer is over what it scrolls, as the overlay one does.
const SCROLLBARS = `
::-webkit-scrollbar { width: 8px; height: 8px; background: transparent; }
::-webkit-scrollbar-corner { background: transparent; }
::-webkit-scrollbar-thumb { background: transparent; border-radius: 4px; }
:hover::-webkit-scrollbar-thumb { background: ${C.borderHair}; }
::-webkit-scrollbar-thumb:hover, ::-webkit-scrollbar-thumb:active { background: ${C.textGhost}; }`;

function scrollToRow(key) {
  const row = document.querySelector(`[data-row-key="${CSS.escape(key)}"]`);
  row?.scrollIntoView({ behavior: 'smooth', block: 'center' });
}

// The views share one scrolling box: each opens at its top, or where the user left that same
// view. The offsets are taken as the user scrolls, since by the time a view is swapped the
// box has already been clamped to the new content.
function useScrollPerView(key) {
  const box = useRef(null);
  const offsets = useRef(new Map());
  const shown = useRef(key);
  useLayoutEffect(() => {
    shown.current = key;
    if (box.current) box.current.scrollTop = offsets.current.get(key) ?? 0;
  }, [key]);
  const attach = useCallback((el) => {
    box.current = el;
  }, []);
  const onScroll = useCallback(() => {
    if (box.current) offsets.current.set(shown.current, box.current.scrollTop);
  }, []);
  return [attach, onScroll];
}

const scrollKey = (state) => (state.view === 'people' && state.selectedPerson ? `people/${state.selectedPerson.id ?? ''}` : state.view);

// Views that load their own data get the bridge; the rest go through the shell's actions.
function CurrentView({ state, actions, bridge }) {
  switch (state.view) {
    case 'inbox':
      return state.loading ? null : (
        <InboxView
          state={state}
          actions={actions}
          minute={Math.floor(Date.now() / 60_000)}
          onStart={() => actions.setView('connections')}
          bridge={bridge}
        />
      );
    case 'activity':
      return <ActivityView bridge={bridge} onError={actions.showError} />;
    case 'notifications':
      return <StreamView bridge={bridge} onError={actions.showError} />;
    case 'calendar':
      return <AgendaView bridge={bridge} onError={actions.showError} />;
    case 'later':
      return <LaterView bridge={bridge} onError={actions.showError} />;
    case 'people':
      return state.selectedPerson ? (
        <PersonDetail
          bridge={bridge}
          person={state.selectedPerson}
          onBack={actions.clearPerson}
          onOpenConversation={actions.openConversation}
          onMerged={actions.personMerged}
        />
      ) : (
        <PeopleList bridge={bridge} onSeedApplied={actions.seedApplied} onOpenPerson={actions.selectPerson} />
      );
    case 'connections':
      return (
        <ConnectionsView
          bridge={bridge}
          openPlatformRequest={state.openPlatformRequest}
          onSyncNow={actions.refreshAll}
          syncing={state.syncing}
          onResetStore={actions.resetStore}
          imessageEnabled={state.imessageEnabled}
          imessageError={state.imessageError}
          onConnectImessage={actions.connectImessage}
          emailEnabled={state.emailEnabled}
          onConnectEmail={actions.connectEmail}
          calendarEnabled={state.calendarEnabled}
          onConnectCalendar={actions.connectCalendar}
          wa={state.wa}
          waError={state.waError}
          onConnectWhatsapp={actions.connectWhatsapp}
          onRelinkWhatsapp={actions.relinkWhatsapp}
          onUnlinkWhatsapp={actions.unlinkWhatsapp}
          onManageContacts={() => actions.setView('people')}
          onOpenStream={() => actions.setView('notifications')}
        />
      );
    case 'settings':
      return (
        <>
          <SettingsView
            triageContext={state.triageContext}
            draftTone={state.draftTone}
            draftSignature={state.draftSignature}
            onSaved={actions.settingsSaved}
            onError={actions.showError}
            bridge={bridge}
          />
          <SlackChannelList
            channels={slackChannels(candidateConversations(state.snapshot))}
            onSetPref={(c, pref) => actions.setChannelPref(c.platform, c.conversationId, pref)}
          />
        </>
      );
    default:
      return null;
  }
}

export default function AppShell({ bridge = nativeBridge }) {
  const [state, shell] = useStore(() => createShell(bridge, { scrollToRow }), [bridge], undefined, (s) =>
    drawnState(s, timeAgo),
  );
  const { actions } = shell;
  const link = footerLink(state.view);
  const [attachScroll, onScroll] = useScrollPerView(scrollKey(state));

  return (
    <div
      style={{
        height: '100vh',
        display: 'flex',
        flexDirection: 'column',
        background: C.bg,
        color: C.text,
        fontFamily: fontUi,
      }}
    >
      <style>{SCROLLBARS}</style>
      <div data-testid="view-scroll" ref={attachScroll} onScroll={onScroll} style={{ flex: 1, overflowY: 'auto' }}>
        <div style={{ maxWidth: 900, margin: '0 auto', padding: '0 26px' }}>
          <Header
            status={headerStatus(state, Date.now(), timeAgo)}
            view={state.view}
            onSelectView={actions.setView}
            onRefresh={actions.refreshAll}
            syncing={state.syncing}
          />
          <ErrorBanner text={state.error} />
          {state.loading && !state.snapshot ? (
            <div style={{ padding: '28px 0', ...mono, fontSize: 12.5, color: C.textFaint }}>
              Loading…
            </div>
          ) : null}
          <CurrentView state={state} actions={actions} bridge={bridge} />
        </div>
      </div>
      <Footer link={link.label} onLink={() => actions.setView(link.target)} />
      <Toast text={state.toast} />
    </div>
  );
}
