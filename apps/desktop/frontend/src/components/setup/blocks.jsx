// The pieces every setup page, card and settings section is built from.
import { AMBER } from '../../lib/connections.js';
import { methodBadge } from '../../lib/platforms.js';
import { C, fontUi, mono } from '../../lib/theme.js';

export { AMBER };
export const ORANGE = '#f08a3c';
const DANGER = C.urgent;
const BUTTON_DARK_TEXT = '#0b1a10';

export function Card({ children, style }) {
  return (
    <div
      style={{
        border: `1px solid ${C.border}`,
        borderRadius: 12,
        background: C.panel,
        padding: '18px 20px',
        marginTop: 16,
        fontSize: 13.5,
        lineHeight: 1.55,
        color: C.textDim,
        ...style,
      }}
    >
      {children}
    </div>
  );
}

export function Dot({ color, glow = true, size = 8 }) {
  return (
    <span
      aria-hidden="true"
      style={{
        display: 'inline-block',
        flex: 'none',
        width: size,
        height: size,
        borderRadius: '50%',
        background: color,
        boxShadow: glow ? `0 0 8px ${color}` : 'none',
      }}
    />
  );
}

export function StatusLine({ tone = 'ok', children }) {
  return (
    <div
      data-status-line={tone}
      style={{ display: 'flex', alignItems: 'center', gap: 9, fontWeight: 600, color: C.text, fontSize: 14 }}
    >
      <Dot color={tone === 'warn' ? AMBER : C.accent} />
      <span>{children}</span>
    </div>
  );
}

export function Step({ n, done = false, title, children }) {
  const hasBody = children !== undefined && children !== null && children !== false;
  return (
    <div
      data-step={n}
      data-done={done ? 'true' : 'false'}
      style={{ display: 'flex', gap: 12, padding: '12px 0', opacity: done && !hasBody ? 0.8 : 1 }}
    >
      <span
        style={{
          flex: 'none',
          width: 24,
          height: 24,
          borderRadius: '50%',
          display: 'flex',
          alignItems: 'center',
          justifyContent: 'center',
          ...mono,
          fontSize: 12,
          fontWeight: 700,
          background: done ? C.accent : C.panelRaised,
          color: done ? BUTTON_DARK_TEXT : C.textDim,
          border: `1px solid ${done ? C.accent : C.borderHair}`,
        }}
      >
        {done ? '✓' : n}
      </span>
      <div style={{ flex: 1, minWidth: 0 }}>
        <div style={{ fontWeight: 600, color: C.text, fontSize: 14, lineHeight: '24px' }}>{title}</div>
        {hasBody ? <div style={{ marginTop: 6, color: C.textDim, fontSize: 13 }}>{children}</div> : null}
      </div>
    </div>
  );
}

const buttonBase = {
  fontFamily: fontUi,
  borderRadius: 8,
  fontWeight: 600,
  whiteSpace: 'nowrap',
};

export function PrimaryButton({ disabled = false, onClick, children, style, ...rest }) {
  return (
    <button
      type="button"
      {...rest}
      disabled={disabled}
      onClick={onClick}
      style={{
        ...buttonBase,
        border: 'none',
        padding: '8px 16px',
        fontSize: 13,
        background: disabled ? '#2c2f38' : C.accent,
        color: disabled ? C.textFaint : BUTTON_DARK_TEXT,
        cursor: disabled ? 'not-allowed' : 'pointer',
        ...style,
      }}
    >
      {children}
    </button>
  );
}

export function SecondaryButton({ small = false, danger = false, disabled = false, onClick, children, style, ...rest }) {
  return (
    <button
      type="button"
      {...rest}
      disabled={disabled}
      onClick={onClick}
      style={{
        ...buttonBase,
        fontWeight: 500,
        border: `1px solid ${danger ? `${DANGER}66` : C.borderHair}`,
        background: C.panelRaised,
        boxShadow: '0 1px 0 rgba(255,255,255,0.04) inset, 0 1px 2px rgba(0,0,0,0.35)',
        padding: small ? '4px 10px' : '7px 14px',
        fontSize: small ? 12 : 13,
        color: disabled ? C.textGhost : danger ? DANGER : C.text,
        cursor: disabled ? 'not-allowed' : 'pointer',
        ...style,
      }}
    >
      {children}
    </button>
  );
}

export function ErrorLine({ text }) {
  if (!text) return null;
  return (
    <div role="alert" data-error-line="" style={{ marginTop: 10, fontSize: 12, color: DANGER, ...mono }}>
      {String(text)}
    </div>
  );
}

export function Chip({ color, title, children, outlined = true }) {
  return (
    <span
      title={title}
      style={{
        display: 'inline-block',
        ...mono,
        fontSize: 10.5,
        letterSpacing: 0.3,
        padding: '1px 7px',
        borderRadius: 999,
        border: outlined ? `1px solid ${color}55` : 'none',
        color,
        whiteSpace: 'nowrap',
      }}
    >
      {children}
    </span>
  );
}

export function MethodBadge({ entry }) {
  const method = methodBadge(entry?.method);
  if (!method) return null;
  return (
    <Chip color={C.textMute} title={method.hint}>
      {method.badge}
    </Chip>
  );
}

export function SendBadge({ entry }) {
  return entry?.send ? (
    <Chip color={C.accent} title="Read + send (draft → approve → send)">
      ↑ send
    </Chip>
  ) : (
    <Chip color={C.textFaint} title="Read-only for now — sending not yet wired" outlined={false}>
      read-only
    </Chip>
  );
}

// Inline code and a code block in the pages' instructions.
const codeStyle = {
  ...mono,
  background: C.bgAlt,
  border: `1px solid ${C.borderSoft}`,
  color: C.text,
};

export function Code({ children }) {
  return <code style={{ ...codeStyle, fontSize: 12, borderRadius: 5, padding: '1px 6px' }}>{children}</code>;
}

// The block scrolls its own long lines, so its box stays behind the text.
export function CodeBlock({ children }) {
  return <pre style={{ ...codeStyle, fontSize: 12.5, borderRadius: 8, padding: '10px 12px', margin: '10px 0', overflowX: 'auto' }}>{children}</pre>;
}

export function B({ children }) {
  return <strong style={{ color: C.text, fontWeight: 600 }}>{children}</strong>;
}

// A raised strip with a dot: the granted line and the connected-accounts note.
export function Strip({ color = C.accent, children, ...rest }) {
  return (
    <div
      {...rest}
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 9,
        background: C.panelRaised,
        border: `1px solid ${C.borderHair}`,
        borderRadius: 8,
        padding: '8px 12px',
        margin: '10px 0',
        fontSize: 13,
        color: C.text,
      }}
    >
      <Dot color={color} />
      <span>{children}</span>
    </div>
  );
}

// A button that looks like a link.
export function LinkButton({ onClick, children, style, ...rest }) {
  return (
    <button
      type="button"
      {...rest}
      onClick={onClick}
      style={{
        border: 'none',
        background: 'none',
        padding: 0,
        color: C.textMute,
        textDecoration: 'underline',
        textUnderlineOffset: 2,
        fontFamily: fontUi,
        fontSize: 12.5,
        cursor: 'pointer',
        ...style,
      }}
    >
      {children}
    </button>
  );
}
