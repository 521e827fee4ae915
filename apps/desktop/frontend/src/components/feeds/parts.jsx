import { C, fontUi, mono } from '../../lib/theme.js';

export const AMBER = '#d8a657';

// The view's own tabs, drawn like the header's segmented control but smaller; pressed
// buttons rather than tabs, so that the header's tab bar stays the page's one tab list.
export function FeedTabs({ tabs, selected, onSelect, label }) {
  return (
    <div role="group" aria-label={label} style={{ display: 'inline-flex', gap: 2, padding: 3, background: C.panel, border: `1px solid ${C.border}`, borderRadius: 8 }}>
      {tabs.map((t) => {
        const on = t.key === selected;
        return (
          <button
            key={t.key}
            type="button"
            aria-pressed={on}
            onClick={() => onSelect(t.key)}
            style={{
              border: 'none',
              borderRadius: 5,
              padding: '4px 10px',
              cursor: 'pointer',
              ...mono,
              fontSize: 11.5,
              background: on ? C.panelRaised : 'transparent',
              color: on ? C.text : C.textMute,
              fontWeight: on ? 600 : 400,
              boxShadow: on ? `inset 0 0 0 1px ${C.borderHair}` : 'none',
            }}
          >
            {t.label}
          </button>
        );
      })}
    </div>
  );
}

export function ToolButton({ children, onClick, title, disabled, color = C.textDim }) {
  return (
    <button
      type="button"
      title={title}
      disabled={disabled}
      onClick={(e) => {
        e.stopPropagation();
        onClick?.();
      }}
      style={{
        border: `1px solid ${C.border}`,
        background: C.panel,
        color,
        borderRadius: 7,
        padding: '5px 11px',
        cursor: disabled ? 'default' : 'pointer',
        opacity: disabled ? 0.6 : 1,
        ...mono,
        fontSize: 11.5,
        whiteSpace: 'nowrap',
      }}
    >
      {children}
    </button>
  );
}

export function SyncButton({ syncing, onSync, title }) {
  return (
    <ToolButton title={title} disabled={syncing} onClick={onSync}>
      {syncing ? 'syncing…' : '↻ Sync'}
    </ToolButton>
  );
}

export function Toolbar({ children }) {
  return <div style={{ display: 'flex', alignItems: 'center', gap: 10, flexWrap: 'wrap', margin: '14px 0 12px' }}>{children}</div>;
}

// The loading and empty lines of a view's body.
export function FeedNote({ children }) {
  return (
    <div data-testid="feed-note" style={{ padding: '28px 0', ...mono, fontSize: 12.5, color: C.textFaint, lineHeight: 1.6 }}>
      {children}
    </div>
  );
}

export function Clamped({ text, faint }) {
  return (
    <div
      dir="auto"
      style={{
        marginTop: 6,
        fontSize: 12.5,
        lineHeight: 1.45,
        color: faint ? C.textFaint : C.textDim,
        fontStyle: faint ? 'italic' : 'normal',
        display: '-webkit-box',
        WebkitLineClamp: 2,
        WebkitBoxOrient: 'vertical',
        overflow: 'hidden',
        overflowWrap: 'anywhere',
      }}
    >
      {text}
    </div>
  );
}

export function Dot({ color }) {
  return <span style={{ width: 7, height: 7, borderRadius: '50%', background: color, flexShrink: 0 }} />;
}

export function Badge({ children, color }) {
  return (
    <span style={{ ...mono, fontSize: 10.5, color, border: `1px solid ${color}55`, borderRadius: 4, padding: '1px 6px', whiteSpace: 'nowrap' }}>
      {children}
    </span>
  );
}

export function Ago({ children }) {
  return <span style={{ ...mono, fontSize: 11, color: C.textFaint, whiteSpace: 'nowrap' }}>{children}</span>;
}

export const card = (extra) => ({
  padding: '11px 13px',
  marginBottom: 8,
  borderRadius: 10,
  background: C.panel,
  border: `1px solid ${C.borderSoft}`,
  fontFamily: fontUi,
  ...extra,
});

export function TextLink({ children, onClick, title, color = C.textMute }) {
  return (
    <button
      type="button"
      title={title}
      onClick={(e) => {
        e.stopPropagation();
        onClick();
      }}
      style={{ border: 'none', background: 'none', padding: 0, color, cursor: 'pointer', ...mono, fontSize: 11.5, whiteSpace: 'nowrap' }}
    >
      {children}
    </button>
  );
}

// The header of a tabbed list: its tabs on the left, "↻ Sync" on the right.
export function TabsAndSync({ label, tabs, state, list, syncTitle }) {
  return (
    <Toolbar>
      <FeedTabs label={label} tabs={tabs} selected={state.tab} onSelect={list.selectTab} />
      <span style={{ flex: 1 }} />
      <SyncButton title={syncTitle} syncing={state.syncing} onSync={list.sync} />
    </Toolbar>
  );
}
