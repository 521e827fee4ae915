import { C, mono } from '../../lib/theme.js';

// Shown alone while the stream is off.
export default function StreamInvitation({ busy, onEnable }) {
  return (
    <div
      data-testid="stream-invitation"
      style={{ margin: '26px auto 0', maxWidth: 520, textAlign: 'center', padding: '34px 28px', borderRadius: 14, background: C.panel, border: `1px solid ${C.borderSoft}` }}
    >
      <div style={{ fontSize: 40, color: C.accent, lineHeight: 1 }}>◉</div>
      <h3 style={{ margin: '14px 0 8px', fontSize: 17, fontWeight: 600, color: C.text }}>Turn on the notification stream</h3>
      <p style={{ margin: '0 0 10px', fontSize: 13.5, lineHeight: 1.55, color: C.textDim }}>
        Velto can read your macOS Notification Center into one live feed — every app in one place, including notifications mirrored from your iPhone.
      </p>
      <p style={{ margin: '0 0 20px', ...mono, fontSize: 11, color: C.textFaint }}>
        Read-only · stays on this Mac · uses the Full Disk Access iMessage already has · turn it off anytime
      </p>
      <button
        type="button"
        disabled={busy}
        onClick={onEnable}
        style={{ border: 'none', borderRadius: 8, padding: '9px 18px', background: C.accent, color: C.bg, fontWeight: 600, fontSize: 13.5, cursor: busy ? 'default' : 'pointer', opacity: busy ? 0.7 : 1 }}
      >
        {busy ? 'Enabling…' : 'Enable notification stream'}
      </button>
    </div>
  );
}
