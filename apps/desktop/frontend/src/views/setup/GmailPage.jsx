// Gmail: inboxes read through the local gog tool.
import { B, Card, Code, CodeBlock, ErrorLine, SecondaryButton, Strip } from '../../components/setup/blocks.jsx';
import { connectedNote, offeredInboxes } from '../../lib/setup.js';
import { AccountRow, AddButton, AuthorizeField, CONSENT_LINE, NotInstalled, useGogPage } from './gogParts.jsx';
import { Footer, Para } from './parts.jsx';

export default function GmailPage({ bridge, activeInboxes = [], onConnectEmail }) {
  const [state, page] = useGogPage(bridge, 'gmail');
  if (!state.status) return null;
  if (!state.status.installed) {
    return (
      <Card>
        <NotInstalled
          bridge={bridge}
          page={page}
          intro={
            <Para>
              Email uses the <B>gog</B> CLI — the official Gmail API, run locally. Your tokens stay in the macOS keychain;
              Velto never sees them.
            </Para>
          }
          steps={[
            <>
              Install it: <Code>brew install gogcli</Code>
            </>,
            <>
              Authorize an inbox: <Code>gog auth login</Code>
            </>,
            <>
              Come back and hit <B>Re-check</B>
            </>,
          ]}
        />
      </Card>
    );
  }
  if (state.accounts.length === 0) {
    return (
      <Card>
        <Para>gog is installed, but no Gmail-authorized inbox yet. Authorize one in a terminal:</Para>
        <CodeBlock>gog auth login</CodeBlock>
        <SecondaryButton onClick={() => page.reload()} disabled={state.loading}>
          {state.loading ? 'Checking…' : '↻ Re-check for inboxes'}
        </SecondaryButton>
        <ErrorLine text={state.error} />
      </Card>
    );
  }
  const offered = offeredInboxes(state.accounts, activeInboxes);
  const connected = activeInboxes.length;
  return (
    <Card>
      <Para style={{ marginTop: 0 }}>
        Add the inboxes you want Velto to read. Each becomes its own connection; new mail syncs on a schedule. Sending
        is approval-gated.
      </Para>
      {connected > 0 ? <Strip>{connectedNote(connected, 'inbox')}</Strip> : null}
      {offered.map((a) => (
        <AccountRow key={a.address} address={a.address}>
          <AddButton state={state} page={page} address={a.address} connect={onConnectEmail} />
        </AccountRow>
      ))}
      {offered.length === 0 ? (
        <Para>
          {connected > 0 ? 'All authorized inboxes are connected.' : 'No Gmail-authorized inboxes yet.'} Authorize another
          account below.
        </Para>
      ) : null}
      <AuthorizeField state={state} page={page} />
      {state.authorizing !== null ? <Para>{CONSENT_LINE}</Para> : null}
      <ErrorLine text={state.error} />
      <Footer>Read through the official Gmail API via gog · tokens stay in the OS keychain</Footer>
    </Card>
  );
}
