import { platformName } from '../lib/platforms.js';
import { C } from '../lib/theme.js';
import Pill from './Pill.jsx';

// "All" and one chip per platform present; the shell holds the chosen set.
export default function PlatformFilter({ platforms, selected, onChange }) {
  const chosen = new Set(selected);
  const toggle = (p) => onChange(chosen.has(p) ? selected.filter((x) => x !== p) : [...selected, p]);
  return (
    <div role="group" aria-label="Platforms" style={{ display: 'flex', gap: 6, flexWrap: 'wrap' }}>
      <Pill active={chosen.size === 0} color={C.text} onClick={() => onChange([])}>
        All
      </Pill>
      {platforms.map((p) => (
        <Pill key={p} active={chosen.has(p)} color={C.text} onClick={() => toggle(p)}>
          {platformName(p)}
        </Pill>
      ))}
    </div>
  );
}
