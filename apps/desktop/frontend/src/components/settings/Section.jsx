import { C, mono } from '../../lib/theme.js';

// One section of the Settings view: an upper-case title, a grey explanation, its controls.
export function Section({ title, hint, children }) {
  return (
    <div style={{ marginTop: 26 }}>
      <div style={{ ...mono, fontSize: 11, letterSpacing: 1, textTransform: 'uppercase', color: C.textMute }}>
        {title}
      </div>
      {hint ? <div style={{ fontSize: 12.5, color: C.textDim, lineHeight: 1.5, margin: '6px 0 10px' }}>{hint}</div> : null}
      {children}
    </div>
  );
}

// A choice button: `filled` paints the selected one in its colour.
export function SettingsButton({ children, onClick, filled = false, color = C.accent, disabled = false, title, ...rest }) {
  return (
    <button
      type="button"
      title={title}
      disabled={disabled}
      onClick={onClick}
      {...rest}
      style={{
        border: `1px solid ${filled ? color : C.border}`,
        background: filled ? color : C.panelRaised,
        color: filled ? C.bg : C.text,
        fontWeight: filled ? 600 : 400,
        borderRadius: 7,
        padding: '6px 12px',
        ...mono,
        fontSize: 12,
        cursor: disabled ? 'default' : 'pointer',
        opacity: disabled ? 0.5 : 1,
      }}
    >
      {children}
    </button>
  );
}

export function Badge({ color, children }) {
  return (
    <span
      style={{
        ...mono,
        fontSize: 10.5,
        color,
        border: `1px solid ${color}55`,
        background: `${color}18`,
        borderRadius: 999,
        padding: '1px 8px',
      }}
    >
      {children}
    </span>
  );
}
