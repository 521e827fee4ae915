// Calendar: Google calendars read through the same gog tool, which needs the Calendar scope.
import { B, Card, Code, ErrorLine, PrimaryButton, SecondaryButton, Strip } from '../../components/setup/blocks.jsx';
import { calendarAccounts, connectedNote } from '../../lib/setup.js';
import { C } from '../../lib/theme.js';
import { AccountRow, AddButton, AuthorizeField, CONSENT_LINE, NotInstalled, useGogPage } from './gogParts.jsx';
import { Footer, Para } from './parts.jsx';

export default function CalendarPage({ bridge, activeCalendars = [], onConnectCalendar }) {
  const [state, page] = useGogPage(bridge, 'gmail,calendar');
  if (!state.status) return null;
  if (!state.status.installed) {
    return (
      <Card>
        <NotInstalled
          bridge={bridge}
          page={page}
          intro={
            <Para>
              Calendar uses the same <B>gog</B> CLI as Gmail. Install it, then grant the Calendar scope:
            </Para>
          }
          steps={[
            <>
              Install: <Code>brew install gogcli</Code>
            </>,
            <>
              Authorize with Calendar: <Code>{'gog auth add <you@gmail.com>'}</Code>
            </>,
            <>
              Come back and hit <B>Re-check</B>
            </>,
          ]}
        />
      </Card>
    );
  }
  const { ready, needsScope } = calendarAccounts(state.accounts, activeCalendars);
  const connected = activeCalendars.length;
  return (
    <Card>
      <Para style={{ marginTop: 0 }}>
        Add the Google accounts whose calendar Velto should read. Events, attendees, and meeting links sync on a
        schedule.
      </Para>
      {connected > 0 ? <Strip>{connectedNote(connected, 'calendar')}</Strip> : null}
      {ready.map((a) => (
        <AccountRow key={a.address} address={a.address}>
          <AddButton state={state} page={page} address={a.address} connect={onConnectCalendar} />
        </AccountRow>
      ))}
      {needsScope.length > 0 ? (
        <div data-section="needs-scope">
          <div style={{ margin: '14px 0 4px', fontSize: 11.5, fontWeight: 600, color: C.textMute, letterSpacing: 0.3 }}>
            Needs the Calendar scope
          </div>
          {needsScope.map((a) => (
            <AccountRow key={a.address} address={a.address}>
              <PrimaryButton disabled={state.authorizing !== null} onClick={() => page.authorize(a.address)}>
                {state.authorizing === a.address.toLowerCase() ? 'Authorizing…' : 'Grant Calendar ↗'}
              </PrimaryButton>
            </AccountRow>
          ))}
          {state.authorizing !== null ? <Para>{CONSENT_LINE}</Para> : null}
        </div>
      ) : null}
      <AuthorizeField state={state} page={page} />
      {state.accounts.length === 0 ? <Para>No Google accounts authorized in gog yet — add one above.</Para> : null}
      <div style={{ marginTop: 12 }}>
        <SecondaryButton small onClick={() => page.reload()} disabled={state.loading}>
          {state.loading ? 'Checking…' : '↻ Re-check'}
        </SecondaryButton>
      </div>
      <ErrorLine text={state.error} />
      <Footer>Official Google Calendar API via gog · tokens stay in the OS keychain</Footer>
    </Card>
  );
}
