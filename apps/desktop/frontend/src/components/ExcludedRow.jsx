import { platformColor } from '../lib/platforms.js';
import { C, literal, mono } from '../lib/theme.js';
import Pill from './Pill.jsx';
import PlatformIcon from './PlatformIcon.jsx';

// An excluded conversation: restore it, or purge its local data with two clicks.
export default function ExcludedRow({ conversation, title, armed, onRestore, onPurge }) {
  const color = platformColor(conversation.platform);
  return (
    <div
      data-testid="excluded-row"
      style={{ display: 'flex', alignItems: 'center', gap: 9, padding: '8px 12px', borderBottom: `1px solid ${C.borderSoft}` }}
    >
      <PlatformIcon platform={conversation.platform} size={15} fallbackColor={color} />
      <span dir="auto" style={{ ...literal, flex: 1, color: C.textDim, fontSize: 13, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
        {title}
      </span>
      <span style={{ color, ...mono, fontSize: 10.5, border: `1px solid ${color}55`, borderRadius: 4, padding: '1px 6px' }}>
        excluded
      </span>
      <Pill onClick={onRestore}>Restore</Pill>
      <Pill
        onClick={onPurge}
        color={armed ? C.urgent : C.textDim}
        active={armed}
        title={armed ? 'Permanently delete the local conversation data' : "Delete this conversation's local messages and non-contact People from Velto"}
      >
        {armed ? 'Click again to purge' : 'Purge local data'}
      </Pill>
    </div>
  );
}
