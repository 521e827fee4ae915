import { BUILD_ID, VERSION } from '../lib/build.js';
import { C, mono } from '../lib/theme.js';

export default function Footer({ link, onLink }) {
  return (
    <footer
      style={{
        flexShrink: 0,
        background: C.bgAlt,
        borderTop: `1px solid ${C.borderSoft}`,
        ...mono,
        fontSize: 11.5,
        padding: '9px 26px',
        display: 'flex',
        alignItems: 'center',
        gap: 14,
      }}
    >
      <span style={{ color: C.textMute }}>
        <span style={{ color: C.accent }}>Local</span> · nothing has left this machine
      </span>
      <span data-testid="build-label" title="running build" style={{ color: C.textGhost }}>
        v{VERSION} · {BUILD_ID}
      </span>
      <div style={{ flex: 1 }} />
      <button
        type="button"
        data-testid="footer-link"
        onClick={onLink}
        style={{
          border: 'none',
          background: 'none',
          padding: 0,
          cursor: 'pointer',
          color: C.text,
          fontWeight: 600,
          ...mono,
          fontSize: 11.5,
        }}
      >
        {link}
      </button>
    </footer>
  );
}
