// The detail's header: overlapping platform icons, the name, the platforms, Merge and Pull.
import { platformsLine } from '../../lib/people.js';
import { platformColor } from '../../lib/platforms.js';
import { C, mono } from '../../lib/theme.js';
import Pill from '../Pill.jsx';
import PlatformIcon from '../PlatformIcon.jsx';
import { Faint } from './parts.jsx';

export default function PersonHeader({ person, platforms, mergeOpen, canPull, pulling, onMerge, onPull }) {
  return (
    <div style={{ display: 'flex', alignItems: 'center', gap: 12, marginTop: 12 }}>
      <div style={{ display: 'flex' }}>
        {platforms.slice(0, 4).map((p, i) => (
          <span key={p} style={{ marginLeft: i === 0 ? 0 : -7, borderRadius: '50%', overflow: 'hidden', display: 'inline-flex', border: `2px solid ${C.bg}`, background: C.panel }}>
            <PlatformIcon platform={p} size={22} fallbackColor={platformColor(p)} />
          </span>
        ))}
      </div>
      <div style={{ flex: 1, minWidth: 0 }}>
        <h2 data-testid="person-title" dir="auto" style={{ margin: 0, fontSize: 17, fontWeight: 600, color: C.text }}>
          {person.displayName || <Faint>Unknown</Faint>}
        </h2>
        <div style={{ ...mono, fontSize: 11.5, color: C.textFaint, marginTop: 2 }}>{platformsLine(platforms)}</div>
      </div>
      <Pill active={mergeOpen} color={mergeOpen ? C.accent : C.textDim} title="This person is the same as another — merge them" onClick={onMerge}>
        ⇉ Merge
      </Pill>
      {canPull ? (
        <Pill disabled={pulling} title="Pull older messages for this person's thread(s)" onClick={onPull}>
          {pulling ? 'Pulling…' : '↻ Pull'}
        </Pill>
      ) : null}
    </div>
  );
}
