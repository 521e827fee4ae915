// Small pieces the People view's cards share.
import { C, mono } from '../../lib/theme.js';

// A text button that reads as a link.
export function TextLink({ children, onClick, title, color = C.textMute, testId }) {
  return (
    <button
      type="button"
      title={title}
      data-testid={testId}
      onClick={(e) => {
        e.stopPropagation();
        onClick?.(e);
      }}
      style={{ border: 'none', background: 'none', padding: 0, color, cursor: 'pointer', ...mono, fontSize: 12 }}
    >
      {children}
    </button>
  );
}

export function Faint({ children }) {
  return <span style={{ color: C.textFaint }}>{children}</span>;
}

export const panelBox = {
  border: `1px solid ${C.border}`,
  borderRadius: 10,
  background: C.panel,
};
