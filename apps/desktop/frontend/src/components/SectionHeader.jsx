import { mono } from '../lib/theme.js';

// A coloured dot, an upper-case label and a count.
export default function SectionHeader({ label, color, count }) {
  return (
    <div
      data-testid="section-header"
      style={{ display: 'flex', alignItems: 'center', gap: 8, margin: '22px 0 10px', ...mono, fontSize: 11 }}
    >
      <span style={{ width: 7, height: 7, borderRadius: '50%', background: color }} />
      <span style={{ color, letterSpacing: 1, textTransform: 'uppercase' }}>{label}</span>
      <span style={{ color }}>{count}</span>
    </div>
  );
}
