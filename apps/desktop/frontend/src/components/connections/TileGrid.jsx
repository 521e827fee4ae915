// Catalogue entries as tiles in two columns, each with its platform state.
import { tileAction, tileDot } from '../../lib/connections.js';
import { platformColor } from '../../lib/platforms.js';
import { C, mono } from '../../lib/theme.js';
import PlatformIcon from '../PlatformIcon.jsx';
import { Dot, MethodBadge, SendBadge } from '../setup/blocks.jsx';
import { Empty } from './parts.jsx';

function Tile({ entry, state, onOpen }) {
  const dot = tileDot(state.kind);
  return (
    <button
      type="button"
      data-platform-tile={entry.id}
      data-kind={state.kind}
      onClick={() => onOpen(entry.id)}
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 12,
        textAlign: 'left',
        padding: '12px 14px',
        background: C.panel,
        border: `1px solid ${C.border}`,
        borderRadius: 10,
        color: C.text,
        cursor: 'pointer',
        minWidth: 0,
      }}
    >
      <PlatformIcon platform={entry.id} size={22} fallbackColor={platformColor(entry.id)} />
      <span style={{ flex: 1, minWidth: 0 }}>
        <span style={{ display: 'flex', alignItems: 'center', gap: 6, flexWrap: 'wrap' }}>
          <span style={{ fontSize: 14, fontWeight: 600 }}>{entry.label}</span>
          <MethodBadge entry={entry} />
          <SendBadge entry={entry} />
          {dot ? <Dot color={dot} size={7} /> : null}
        </span>
        <span
          data-testid="tile-text"
          style={{
            display: 'block',
            marginTop: 3,
            ...mono,
            fontSize: 11.5,
            color: state.kind === 'available' ? C.textFaint : C.textDim,
          }}
        >
          {state.text}
        </span>
      </span>
      <span style={{ ...mono, fontSize: 11.5, color: C.textMute, whiteSpace: 'nowrap' }}>
        {tileAction(state.kind)} ›
      </span>
    </button>
  );
}

// items: [{entry, state}] in the order to show.
export default function TileGrid({ items, emptyText, onOpen }) {
  if (items.length === 0) return emptyText ? <Empty>{emptyText}</Empty> : null;
  return (
    <div style={{ display: 'grid', gridTemplateColumns: '1fr 1fr', gap: 8 }}>
      {items.map(({ entry, state }) => (
        <Tile key={entry.id} entry={entry} state={state} onOpen={onOpen} />
      ))}
    </div>
  );
}
