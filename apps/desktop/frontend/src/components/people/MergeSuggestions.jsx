// "Might be the same person": the store's same-name suggestions with Merge and dismiss.
import { suggestionSides } from '../../lib/people.js';
import { C, mono } from '../../lib/theme.js';
import { AMBER } from '../setup/blocks.jsx';
import Pill from '../Pill.jsx';
import { panelBox } from './parts.jsx';

export default function MergeSuggestions({ suggestions, onResolve }) {
  if (suggestions.length === 0) return null;
  return (
    <div data-testid="merge-suggestions" style={{ ...panelBox, borderColor: `${AMBER}44`, marginTop: 14, padding: '10px 14px' }}>
      <div style={{ color: AMBER, ...mono, fontSize: 11.5, fontWeight: 600, marginBottom: 6 }}>Might be the same person</div>
      {suggestions.map((s) => {
        const [a, b] = suggestionSides(s);
        return (
          <div key={s.id} data-suggestion={s.id} style={{ display: 'flex', alignItems: 'center', gap: 8, padding: '4px 0' }}>
            <span data-testid="suggestion-line" style={{ flex: 1, fontSize: 13, color: C.text }}>
              <span dir="auto">{a.name}</span>
              {a.platforms} ⇉ <span dir="auto">{b.name}</span>
              {b.platforms}
            </span>
            <Pill color={C.accent} onClick={() => onResolve(s.id, 'accept')}>
              Merge
            </Pill>
            <Pill title="Not the same — dismiss for good" onClick={() => onResolve(s.id, 'reject')}>
              ✕
            </Pill>
          </div>
        );
      })}
    </div>
  );
}
