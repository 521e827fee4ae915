// What the Gmail and Calendar pages share: the gog load, the not-installed instructions,
// the account rows and the field that authorises another Google account.
import { useState } from 'react';
import { B, Card, Code, PrimaryButton, SecondaryButton } from '../../components/setup/blocks.jsx';
import useStore from '../../components/useStore.js';
import { createGogPage } from '../../lib/gogPages.js';
import { GOG_SITE, normalizeAddress } from '../../lib/setup.js';
import { openLogged } from '../../lib/setupCards.js';
import { Address, fieldStyle, Para, Row } from './parts.jsx';

export function useGogPage(bridge, services) {
  return useStore(() => createGogPage({ invoke: bridge.invoke, listen: bridge.listen, services }), [bridge, services]);
}

// gog is missing: the page's intro, how to install it and authorise, and the two buttons.
// steps: [text, command] pairs, before the step that comes back here.
export function NotInstalled({ bridge, page, intro, steps }) {
  return (
    <Card>
      <Para style={{ marginTop: 0 }}>{intro}</Para>
      <ol style={{ margin: '10px 0 14px', paddingLeft: 20, lineHeight: 1.9 }}>
        {steps.map(([text, command]) => (
          <li key={command}>
            {text}
            <Code>{command}</Code>
          </li>
        ))}
        <li>
          Come back and hit <B>Re-check</B>
        </li>
      </ol>
      <div style={{ display: 'flex', gap: 8 }}>
        <SecondaryButton onClick={() => openLogged(bridge.openUrl, GOG_SITE)}>{`${GOG_SITE.replace(/^https:\/\//, '')} ↗`}</SecondaryButton>
        <SecondaryButton onClick={() => page.recheck()}>↻ Re-check</SecondaryButton>
      </div>
    </Card>
  );
}

export function AccountRow({ address, children }) {
  return (
    <Row>
      <Address>{address}</Address>
      {children}
    </Row>
  );
}

export function AddButton({ state, page, address, connect }) {
  return (
    <PrimaryButton disabled={state.adding !== null} onClick={() => page.add(address, connect)}>
      {state.adding === address ? 'Adding…' : 'Add'}
    </PrimaryButton>
  );
}

export function AuthorizeField({ state, page }) {
  const [text, setText] = useState('');
  const blank = text.trim() === '';
  const authorize = () => {
    if (!blank) page.authorize(text);
  };
  return (
    <div style={{ display: 'flex', gap: 8, marginTop: 14 }}>
      <input
        type="email"
        value={text}
        placeholder="add another Google account…"
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') authorize();
        }}
        style={{ ...fieldStyle, flex: 1 }}
      />
      <PrimaryButton disabled={state.authorizing !== null || blank} onClick={authorize}>
        {state.authorizing !== null && normalizeAddress(text) === state.authorizing ? 'Authorizing…' : 'Authorize ↗'}
      </PrimaryButton>
    </div>
  );
}

export const CONSENT_LINE = 'Complete the consent in your browser — this list refreshes automatically.';
