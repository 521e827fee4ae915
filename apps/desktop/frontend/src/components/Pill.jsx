import { C, mono } from '../lib/theme.js';

// The small bordered button the Inbox's rows, chips and cards share.
export default function Pill({ children, onClick, title, color = C.textDim, active = false, disabled = false, testId }) {
  return (
    <button
      type="button"
      title={title}
      disabled={disabled}
      data-testid={testId}
      onClick={(e) => {
        e.stopPropagation();
        onClick?.(e);
      }}
      style={{
        border: `1px solid ${active ? color : C.border}`,
        background: active ? `${color}22` : C.panel,
        color,
        borderRadius: 999,
        padding: '3px 10px',
        ...mono,
        fontSize: 11.5,
        cursor: disabled ? 'default' : 'pointer',
        opacity: disabled ? 0.6 : 1,
        whiteSpace: 'nowrap',
      }}
    >
      {children}
    </button>
  );
}
