// Small pieces the page bodies share.
import { Dot, PrimaryButton, SecondaryButton } from '../../components/setup/blocks.jsx';
import { Command } from '../../lib/commands.js';
import { CHROME_WEB_STORE_URL, openLogged, runLogged } from '../../lib/setupCards.js';
import { C, mono } from '../../lib/theme.js';

export function Para({ children, style }) {
  return <p style={{ margin: '10px 0', ...style }}>{children}</p>;
}

export function Footer({ children }) {
  return (
    <div style={{ marginTop: 16, paddingTop: 10, borderTop: `1px solid ${C.borderSoft}`, fontSize: 11.5, color: C.textFaint, ...mono }}>
      {children}
    </div>
  );
}

export function DotLine({ color, children }) {
  return (
    <div style={{ display: 'flex', alignItems: 'center', gap: 8, margin: '10px 0', color: C.text }}>
      <Dot color={color} />
      <span>{children}</span>
    </div>
  );
}

export function FieldLabel({ children }) {
  return <div style={{ margin: '14px 0 6px', fontSize: 12, color: C.textMute, fontWeight: 600 }}>{children}</div>;
}

export const fieldStyle = {
  width: '100%',
  boxSizing: 'border-box',
  background: C.bgAlt,
  border: `1px solid ${C.borderHair}`,
  borderRadius: 8,
  padding: '8px 10px',
  color: C.text,
  fontSize: 13,
  outline: 'none',
};

export function Row({ children }) {
  return (
    <div
      style={{
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'space-between',
        gap: 12,
        padding: '8px 0',
        borderBottom: `1px solid ${C.borderSoft}`,
      }}
    >
      {children}
    </div>
  );
}

export function Address({ children }) {
  return <span style={{ ...mono, fontSize: 12.5, color: C.text }}>{children}</span>;
}

// The Chrome Web Store button with the unpacked-load alternative.
export function GetExtension({ bridge, label }) {
  return (
    <div style={{ display: 'flex', alignItems: 'center', gap: 10, marginTop: 10 }}>
      <PrimaryButton onClick={() => openLogged(bridge.openUrl, CHROME_WEB_STORE_URL)}>{label}</PrimaryButton>
      <SecondaryButton small onClick={() => runLogged(bridge.invoke, Command.openChromeExtensions)}>
        or load unpacked
      </SecondaryButton>
    </div>
  );
}
