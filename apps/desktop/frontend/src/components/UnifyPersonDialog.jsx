import { linkKey } from '../lib/inboxActions.js';
import { C, literal, mono } from '../lib/theme.js';
import useDismiss from './useDismiss.js';

const contactName = (c) => [c.firstName, c.lastName].filter(Boolean).join(' ') || c.organization || 'Unknown';

function contactLine(c) {
  const parts = [c.emails?.[0], c.phones?.[0]];
  if (c.socialProfiles?.length) parts.push(`${c.socialProfiles.length} social`);
  const shown = parts.filter(Boolean);
  return shown.length ? shown.join(' · ') : 'no identifiers';
}

function suggestionLine(s) {
  if (s.source === 'ai' && s.reason) return s.reason;
  return s.emails?.[0] || s.organization || 'no identifiers';
}

function Entry({ name, tag, line, label, dialog, entry, onLink, faint }) {
  const busy = dialog.linking !== null;
  return (
    <div
      data-testid="unify-entry"
      style={{ display: 'flex', alignItems: 'center', gap: 10, padding: '8px 10px', borderRadius: 7, background: faint ? `${C.brand}14` : 'transparent' }}
    >
      <div style={{ flex: 1, minWidth: 0 }}>
        <div style={{ fontSize: 13, color: C.text }}>
          <span dir="auto">{name}</span> {tag}
        </div>
        <div style={{ ...literal, fontSize: 11.5, color: C.textFaint, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
          {line}
        </div>
      </div>
      <button
        type="button"
        disabled={busy}
        onClick={() => onLink(entry)}
        style={{ border: `1px solid ${C.border}`, background: C.panelRaised, color: C.text, borderRadius: 6, padding: '4px 10px', fontSize: 12 }}
      >
        {dialog.linking === linkKey(entry) ? 'Linking…' : label}
      </button>
    </div>
  );
}

const heading = { ...mono, fontSize: 10.5, color: C.textFaint, textTransform: 'uppercase', letterSpacing: 1, margin: '14px 0 6px' };

// Links a conversation's person to a Contacts card; the shell runs the searches and the link.
// Escape, a click beside it or Cancel closes it.
export default function UnifyPersonDialog({ dialog, onSearch, onWriteBack, onLink, onClose }) {
  useDismiss(onClose);
  const { target } = dialog;
  const suggestions = dialog.suggestions.slice(0, 3);
  return (
    <div
      data-testid="unify-backdrop"
      onClick={onClose}
      style={{ position: 'fixed', inset: 0, background: 'rgba(0,0,0,0.6)', zIndex: 9000, display: 'flex', alignItems: 'center', justifyContent: 'center' }}
    >
      <div
        role="dialog"
        aria-label="Unify person"
        onClick={(e) => e.stopPropagation()}
        style={{ width: 460, maxHeight: '70vh', overflowY: 'auto', background: C.panel, border: `1px solid ${C.border}`, borderRadius: 12, padding: 18 }}
      >
        <div style={{ fontSize: 15, color: C.text }}>
          <span style={{ color: C.brand }}>◇</span> Unify person
        </div>
        <div style={{ ...mono, fontSize: 11.5, color: C.textDim, marginTop: 4 }}>
          <span dir="auto">{target.participantName}</span>
          {target.participantUsername ? (
            <>
              {' · '}
              <span dir="auto">@{target.participantUsername}</span>
            </>
          ) : null}
          {' · '}
          {target.platform}
        </div>
        {dialog.suggesting || suggestions.length ? (
          <>
            <div style={heading}>Likely matches</div>
            {dialog.suggesting ? <div style={{ fontSize: 12, color: C.textFaint }}>Analyzing…</div> : null}
            {suggestions.map((s) => (
              <Entry
                key={linkKey(s)}
                name={s.name}
                tag={
                  s.source === 'ai' ? (
                    <span style={{ color: C.brand, ...mono, fontSize: 10.5 }}>AI · {s.confidence}%</span>
                  ) : (
                    <span style={{ color: C.textFaint, ...mono, fontSize: 10.5 }}>search</span>
                  )
                }
                line={suggestionLine(s)}
                label="This is them"
                dialog={dialog}
                entry={s}
                onLink={onLink}
                faint={s.source === 'ai'}
              />
            ))}
          </>
        ) : null}
        <div style={heading}>Or search</div>
        <input
          autoFocus
          value={dialog.query}
          placeholder="Search your contacts…"
          onChange={(e) => onSearch(e.target.value)}
          style={{ width: '100%', boxSizing: 'border-box', background: C.bgAlt, color: C.text, border: `1px solid ${C.border}`, borderRadius: 7, padding: '7px 9px', fontSize: 13 }}
        />
        {dialog.searches > 0 ? <div style={{ fontSize: 12, color: C.textFaint, marginTop: 8 }}>Searching…</div> : null}
        {dialog.searches === 0 && dialog.results.length === 0 ? (
          <div style={{ fontSize: 12, color: C.textFaint, marginTop: 8 }}>
            No matches. Try a first or last name — or open Contacts.app, find them, and search a name here.
          </div>
        ) : null}
        {dialog.searches > 0 ? null : dialog.results.map((c) => (
          <Entry key={linkKey(c)} name={contactName(c)} line={contactLine(c)} label="Link" dialog={dialog} entry={c} onLink={onLink} />
        ))}
        <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', marginTop: 14 }}>
          <label style={{ fontSize: 12, color: C.textDim }}>
            <input type="checkbox" checked={dialog.writeBack} onChange={(e) => onWriteBack(e.target.checked)} /> Write handle back to Contacts
          </label>
          <button
            type="button"
            onClick={onClose}
            style={{ border: `1px solid ${C.border}`, background: 'transparent', color: C.textDim, borderRadius: 6, padding: '4px 12px', fontSize: 12 }}
          >
            Cancel
          </button>
        </div>
      </div>
    </div>
  );
}
