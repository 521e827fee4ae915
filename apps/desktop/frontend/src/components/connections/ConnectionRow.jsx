// One connection in a list: icon, title, platform, tag, status chip (or how far its first
// sync is), hints and a chevron.
import { alsoIn, connectionTitle, firstSyncOf, rowChip, sourceHint, tagColor } from '../../lib/connections.js';
import { platformColor, platformName } from '../../lib/platforms.js';
import { C, literal, mono } from '../../lib/theme.js';
import PlatformIcon from '../PlatformIcon.jsx';
import { Chip, RowBox } from './parts.jsx';

export default function ConnectionRow({ connection: c, instances, onOpen, firstSyncs }) {
  const firstSync = firstSyncOf(c, firstSyncs);
  const chip = rowChip(c, { firstSync });
  const hint = sourceHint(c, instances);
  const also = alsoIn(c, instances);
  return (
    <RowBox testId="connection-row" data-connection-id={c.id} aria-busy={firstSync ? true : undefined} onClick={() => onOpen(c.id)}>
      <span style={{ opacity: c.status === 'active' ? 1 : 0.5, display: 'inline-flex' }}>
        <PlatformIcon platform={c.platform} size={22} fallbackColor={platformColor(c.platform)} />
      </span>
      <span style={{ flex: 1, minWidth: 0 }}>
        <span style={{ display: 'flex', alignItems: 'center', gap: 8, flexWrap: 'wrap' }}>
          <span data-testid="connection-title" dir="auto" style={{ ...literal, fontSize: 14, fontWeight: 600, color: C.text }}>
            {connectionTitle(c)}
          </span>
          <span style={{ fontSize: 12, color: C.textMute }}>{platformName(c.platform)}</span>
          {c.category ? <Chip color={tagColor(c.category)}>{c.category}</Chip> : null}
          <Chip color={chip.color}>{chip.text}</Chip>
        </span>
        {hint || also ? (
          <span style={{ display: 'block', marginTop: 3, ...mono, fontSize: 11 }}>
            {hint ? <span data-testid="source-hint" style={{ color: hint.color }}>{hint.text}</span> : null}
            {hint && also ? <span style={{ color: C.textGhost }}> · </span> : null}
            {also ? <span style={{ color: C.textFaint }}>{also}</span> : null}
          </span>
        ) : null}
      </span>
      <span style={{ color: C.textFaint, fontSize: 16 }}>›</span>
    </RowBox>
  );
}
