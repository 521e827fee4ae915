// Asks for the browser extension until a browser profile has reported, or until dismissed.
import { useEffect, useState } from 'react';
import { Command } from '../lib/commands.js';
import {
  CHROME_EXTENSIONS_ADDRESS,
  CHROME_WEB_STORE_URL,
  dismissExtensionCard,
  extensionCardVisible,
  openLogged,
  runLogged,
  watchExtensionCard,
} from '../lib/setupCards.js';
import { C, mono } from '../lib/theme.js';
import { B, LinkButton, ORANGE } from './setup/blocks.jsx';

export default function ExtensionInstallCard({ bridge }) {
  const [status, setStatus] = useState({ dismissed: null, hasProfile: null });
  const [hidden, setHidden] = useState(false);
  const [devSteps, setDevSteps] = useState(false);

  useEffect(() => watchExtensionCard({ invoke: bridge.invoke, onChange: setStatus }), [bridge]);

  if (hidden || !extensionCardVisible(status)) return null;

  const dismiss = () => {
    setHidden(true);
    dismissExtensionCard(bridge.invoke);
  };

  return (
    <div
      data-card="extension-install"
      style={{
        border: `1px solid ${ORANGE}44`,
        background: `linear-gradient(180deg, ${ORANGE}12, ${C.panel})`,
        borderRadius: 12,
        padding: '16px 18px',
        margin: '16px 0',
        fontSize: 13,
        lineHeight: 1.55,
        color: C.textDim,
      }}
    >
      <div style={{ display: 'flex', alignItems: 'center', gap: 10 }}>
        <span style={{ color: ORANGE, fontSize: 18 }}>⬡</span>
        <span style={{ fontWeight: 600, color: C.text, fontSize: 14.5 }}>Install the Velto extension</span>
        <span
          style={{
            ...mono,
            fontSize: 10.5,
            color: ORANGE,
            border: `1px solid ${ORANGE}55`,
            borderRadius: 999,
            padding: '1px 7px',
          }}
        >
          for browser platforms
        </span>
      </div>
      <div style={{ marginTop: 8 }}>
        Instagram, LinkedIn, Slack, X, Tinder and Zimo read through a Chrome extension — install it once, then
        connect each below. iMessage, WhatsApp and Contacts don't need it.
      </div>
      <div style={{ display: 'flex', alignItems: 'center', gap: 14, marginTop: 12 }}>
        <button
          type="button"
          onClick={() => openLogged(bridge.openUrl, CHROME_WEB_STORE_URL)}
          style={{
            border: `1px solid ${ORANGE}`,
            background: 'transparent',
            color: ORANGE,
            borderRadius: 8,
            padding: '6px 14px',
            fontWeight: 600,
            fontSize: 13,
            cursor: 'pointer',
          }}
        >
          Get the extension ↗
        </button>
        <LinkButton onClick={() => setDevSteps((v) => !v)}>{devSteps ? 'hide dev steps' : 'or load unpacked (dev)'}</LinkButton>
      </div>
      {devSteps ? (
        <ol data-dev-steps="" style={{ margin: '12px 0 0', paddingLeft: 20, lineHeight: 1.8 }}>
          <li>
            Open{' '}
            <LinkButton onClick={() => runLogged(bridge.invoke, Command.openChromeExtensions)}>
              {`${CHROME_EXTENSIONS_ADDRESS} ↗`}
            </LinkButton>
          </li>
          <li>
            Turn on <B>Developer mode</B> (top-right toggle)
          </li>
          <li>
            Click <B>Load unpacked</B> and select the folder of the extension's build (the extension is a separate
            program, not part of this app)
          </li>
          <li>
            The popup should show <B>Paired with Velto desktop</B> — this step then disappears
          </li>
        </ol>
      ) : null}
      <div style={{ marginTop: 12 }}>
        <LinkButton onClick={dismiss} style={{ color: C.textFaint, fontSize: 12 }}>
          I only use iMessage / WhatsApp — hide this
        </LinkButton>
      </div>
    </div>
  );
}
