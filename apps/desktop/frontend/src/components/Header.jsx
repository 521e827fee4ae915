import BrandMark from './BrandMark.jsx';
import { VIEWS } from '../lib/shell.js';
import { C, fontUi, mono } from '../lib/theme.js';

const SELECTED_TAB_BG = '#e8eaef';

function Tabs({ view, onSelect }) {
  return (
    <nav
      role="tablist"
      aria-label="Views"
      style={{
        display: 'flex',
        gap: 2,
        padding: 3,
        background: C.panel,
        border: `1px solid ${C.border}`,
        borderRadius: 9,
        flexWrap: 'wrap',
      }}
    >
      {VIEWS.map((v) => {
        const selected = v.key === view;
        return (
          <button
            key={v.key}
            type="button"
            role="tab"
            aria-selected={selected}
            data-tab={v.key}
            onClick={() => onSelect(v.key)}
            style={{
              border: 'none',
              borderRadius: 6,
              padding: '5px 10px',
              cursor: 'pointer',
              fontFamily: fontUi,
              fontSize: 12.5,
              background: selected ? SELECTED_TAB_BG : 'transparent',
              color: selected ? C.bg : C.textDim,
              fontWeight: selected ? 600 : 400,
            }}
          >
            {v.label}
          </button>
        );
      })}
    </nav>
  );
}

// Sticky at the top of the scrolling area; the Inbox adds its filter row as children.
export default function Header({ status, view, onSelectView, onRefresh, syncing, children }) {
  return (
    <header
      style={{
        position: 'sticky',
        top: 0,
        zIndex: 20,
        background: C.bg,
        borderBottom: `1px solid ${C.borderSoft}`,
        padding: '16px 0 12px',
      }}
    >
      <div style={{ display: 'flex', alignItems: 'center', gap: 14, flexWrap: 'wrap' }}>
        <div style={{ display: 'flex', alignItems: 'center', gap: 9, color: C.brand }}>
          <BrandMark size={20} />
          <h1 style={{ margin: 0, fontFamily: fontUi, fontSize: 18, fontWeight: 600, color: C.text }}>Velto</h1>
        </div>
        <span data-testid="header-status" style={{ ...mono, fontSize: 11.5, color: C.textFaint }}>
          {status}
        </span>
        <div style={{ flex: 1 }} />
        <Tabs view={view} onSelect={onSelectView} />
        <button
          type="button"
          title="Refresh all sources"
          aria-label="Refresh all sources"
          data-testid="refresh-all"
          onClick={onRefresh}
          style={{
            width: 32,
            height: 32,
            borderRadius: 8,
            border: `1px solid ${C.border}`,
            background: C.panel,
            color: syncing ? C.textFaint : C.text,
            cursor: 'pointer',
            fontSize: 15,
            lineHeight: 1,
          }}
        >
          ↻
        </button>
      </div>
      {children}
    </header>
  );
}
