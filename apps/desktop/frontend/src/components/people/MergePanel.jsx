// "Merge {name} into…": a search over everybody else; a row merges this person into it.
// Escape closes it.
import { mergeCandidates, platformList } from '../../lib/people.js';
import { C, mono } from '../../lib/theme.js';
import useDismiss from '../useDismiss.js';
import { Faint, panelBox } from './parts.jsx';

export default function MergePanel({ person, others, query, onQuery, onChoose, onClose }) {
  useDismiss(onClose);
  const rows = mergeCandidates(others, query);
  return (
    <div data-testid="merge-panel" style={{ ...panelBox, marginTop: 12, padding: '12px 14px' }}>
      <div style={{ fontSize: 13, color: C.textDim }}>
        Merge <b dir="auto" style={{ color: C.text }}>{person.displayName || 'this person'}</b> into…
      </div>
      <input
        autoFocus
        value={query}
        placeholder="search people…"
        onChange={(e) => onQuery(e.target.value)}
        style={{ width: '100%', boxSizing: 'border-box', marginTop: 8, padding: '7px 10px', borderRadius: 7, border: `1px solid ${C.border}`, background: C.bgAlt, color: C.text, ...mono, fontSize: 12 }}
      />
      <div style={{ marginTop: 6 }}>
        {rows.length === 0 ? (
          <div style={{ ...mono, fontSize: 12, color: C.textFaint, padding: '6px 0' }}>no match</div>
        ) : (
          rows.map((p) => (
            <button
              key={p.id}
              type="button"
              data-merge-into={p.id}
              onClick={() => onChoose(p.id)}
              style={{ display: 'flex', width: '100%', gap: 10, padding: '6px 4px', border: 'none', borderBottom: `1px solid ${C.borderSoft}`, background: 'none', color: C.text, cursor: 'pointer', textAlign: 'left', font: 'inherit', fontSize: 13 }}
            >
              <span dir="auto" style={{ flex: 1 }}>{p.displayName || <Faint>Unknown</Faint>}</span>
              <span style={{ ...mono, fontSize: 11.5, color: C.textFaint }}>{platformList(p.platforms).join(' · ')}</span>
            </button>
          ))
        )}
      </div>
    </div>
  );
}
