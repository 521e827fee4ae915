import { C, mono } from '../lib/theme.js';

// One line of text above every other layer; the shell decides how long it stays.
export default function Toast({ text }) {
  if (!text) return null;
  return (
    <div
      role="status"
      data-testid="toast"
      style={{
        position: 'fixed',
        bottom: 70,
        left: '50%',
        transform: 'translateX(-50%)',
        zIndex: 10000,
        background: C.panel,
        border: `1px solid ${C.border}`,
        borderRadius: 8,
        padding: '9px 16px',
        color: C.text,
        ...mono,
        fontSize: 12.5,
        whiteSpace: 'nowrap',
        boxShadow: '0 8px 28px rgba(0,0,0,0.45)',
      }}
    >
      {text}
    </div>
  );
}
