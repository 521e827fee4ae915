// The live activity list: a toggle and, while open, the activity log's latest lines.
import { activityLine } from '../../lib/connections.js';
import { C, mono } from '../../lib/theme.js';

export default function LiveActivity({ open, entries, onToggle }) {
  const n = Array.isArray(entries) ? entries.length : 0;
  return (
    <div data-testid="live-activity" style={{ marginTop: 18 }}>
      <button
        type="button"
        onClick={onToggle}
        style={{ border: 'none', background: 'none', padding: 0, color: C.textMute, ...mono, fontSize: 11.5, cursor: 'pointer' }}
      >
        {open ? '▾' : '▸'} Live activity (dev){!open && entries ? ` · ${n}` : ''}
      </button>
      {open ? (
        <div
          style={{
            marginTop: 8,
            maxHeight: 220,
            overflowY: 'auto',
            background: C.bgAlt,
            border: `1px solid ${C.borderSoft}`,
            borderRadius: 8,
            padding: '8px 10px',
            ...mono,
            fontSize: 11,
            lineHeight: 1.6,
          }}
        >
          {n === 0 ? (
            <span style={{ color: C.textFaint }}>No activity yet — trigger a fetch or a pull.</span>
          ) : (
            entries.map((e, i) => {
              const line = activityLine(e);
              return (
                <div key={i} data-testid="activity-line" style={{ whiteSpace: 'nowrap' }}>
                  <span style={{ color: C.textFaint }}>{line.time}</span>{' '}
                  <span style={{ color: line.color ?? C.textDim }}>{line.action}</span>{' '}
                  <span style={{ color: C.textMute }}>{line.rest}</span>
                </div>
              );
            })
          )}
        </div>
      ) : null}
    </div>
  );
}
