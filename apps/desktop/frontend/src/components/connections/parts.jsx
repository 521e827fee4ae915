// Small pieces the Connections view's sections, rows and card share.
import { C, mono } from '../../lib/theme.js';
import { Dot } from '../setup/blocks.jsx';

export function Chip({ color = C.textDim, title, children }) {
  return (
    <span
      title={title}
      style={{
        ...mono,
        fontSize: 10.5,
        padding: '1px 7px',
        borderRadius: 999,
        border: `1px solid ${color}55`,
        background: `${color}14`,
        color,
        whiteSpace: 'nowrap',
      }}
    >
      {children}
    </span>
  );
}

// A small upper-case heading: an optional dot, the label, a detail and buttons on the right.
export function Heading({ label, dot, dotTitle, detail, right, testId }) {
  return (
    <div
      data-testid={testId}
      style={{ display: 'flex', alignItems: 'center', gap: 8, margin: '24px 0 8px', ...mono, fontSize: 11 }}
    >
      {dot ? (
        <span title={dotTitle} style={{ display: 'inline-flex' }}>
          <Dot color={dot} size={7} glow={dot === C.accent} />
        </span>
      ) : null}
      <span style={{ color: C.textDim, letterSpacing: 1, textTransform: 'uppercase' }}>{label}</span>
      {detail ? <span style={{ color: C.textFaint }}>{detail}</span> : null}
      <span style={{ flex: 1 }} />
      {right}
    </div>
  );
}

// A text button in the monospace face, for the rows' and headings' small actions.
export function TextButton({ onClick, title, disabled = false, color = C.textMute, children, strong = false, ...rest }) {
  return (
    <button
      type="button"
      title={title}
      disabled={disabled}
      {...rest}
      onClick={(e) => {
        e.stopPropagation();
        onClick?.(e);
      }}
      style={{
        border: strong ? `1px solid ${color}66` : '1px solid transparent',
        background: strong ? `${color}14` : 'none',
        borderRadius: 6,
        padding: strong ? '2px 8px' : '2px 4px',
        color: disabled ? C.textGhost : color,
        ...mono,
        fontSize: 11.5,
        cursor: disabled ? 'not-allowed' : 'pointer',
        whiteSpace: 'nowrap',
      }}
    >
      {children}
    </button>
  );
}

// A panel row: the common box of connection rows, the Contacts row and the Notifications card.
export function RowBox({ onClick, children, testId, ...rest }) {
  return (
    <div
      data-testid={testId}
      role={onClick ? 'button' : undefined}
      tabIndex={onClick ? 0 : undefined}
      onClick={onClick}
      onKeyDown={onClick ? (e) => (e.key === 'Enter' ? onClick() : null) : undefined}
      {...rest}
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 12,
        padding: '11px 14px',
        marginBottom: 6,
        background: C.panel,
        border: `1px solid ${C.border}`,
        borderRadius: 10,
        cursor: onClick ? 'pointer' : 'default',
      }}
    >
      {children}
    </div>
  );
}

export function StatusText({ text }) {
  if (!text) return null;
  return (
    <div data-testid="connections-status" role="status" style={{ margin: '14px 0', ...mono, fontSize: 12, color: C.text }}>
      {text}
    </div>
  );
}

export function Empty({ children }) {
  return <div style={{ padding: '8px 2px', fontSize: 12.5, color: C.textFaint }}>{children}</div>;
}
