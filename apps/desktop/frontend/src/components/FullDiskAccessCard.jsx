// Whether the app may read the Messages database, and how to grant it by hand.
import { useEffect, useRef, useState } from 'react';
import { Command } from '../lib/commands.js';
import { OPENING_HOLD_MS, runLogged, watchFullDiskAccess } from '../lib/setupCards.js';
import { C } from '../lib/theme.js';
import { B, SecondaryButton, Strip } from './setup/blocks.jsx';

export default function FullDiskAccessCard({ bridge }) {
  const [granted, setGranted] = useState(null);
  const [opening, setOpening] = useState(false);
  const hold = useRef(null);

  useEffect(() => watchFullDiskAccess({ invoke: bridge.invoke, onStatus: setGranted }), [bridge]);
  useEffect(() => () => clearTimeout(hold.current), []);

  if (granted === null) return null;
  if (granted) {
    return (
      <div data-card="full-disk-access" data-granted="true">
        <Strip>Full Disk Access granted</Strip>
      </div>
    );
  }

  const openSettings = () => {
    setOpening(true);
    clearTimeout(hold.current);
    runLogged(bridge.invoke, Command.openFdaSettings).then(() => {
      hold.current = setTimeout(() => setOpening(false), OPENING_HOLD_MS);
    });
  };

  return (
    <div
      data-card="full-disk-access"
      data-granted="false"
      style={{
        background: C.panelRaised,
        border: `1px solid ${C.borderHair}`,
        borderRadius: 10,
        padding: '14px 16px',
        margin: '12px 0',
        fontSize: 13,
        color: C.textDim,
      }}
    >
      <div style={{ fontWeight: 600, color: C.text, fontSize: 14 }}>Grant Full Disk Access</div>
      <div style={{ marginTop: 4 }}>
        Powers iMessage &amp; Contacts. macOS won't pop a prompt for this — grant it by hand:
      </div>
      <ol style={{ margin: '10px 0 12px', paddingLeft: 20, lineHeight: 1.7 }}>
        <li>
          Open <B>Settings → Privacy &amp; Security → Full Disk Access</B>
        </li>
        <li>
          Switch <B>Velto</B> on (it's already listed; add it with <B>+</B> from Applications if not)
        </li>
        <li>
          Click <B>Restart Velto</B> — a grant only takes effect on launch
        </li>
      </ol>
      <div style={{ display: 'flex', gap: 8 }}>
        <SecondaryButton onClick={openSettings} disabled={opening}>
          {opening ? 'Opening…' : 'Open Settings ↗'}
        </SecondaryButton>
        <SecondaryButton onClick={() => runLogged(bridge.invoke, Command.restartApp)}>↻ Restart Velto</SecondaryButton>
      </div>
    </div>
  );
}
