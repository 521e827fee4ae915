import { C, fontUi } from '../lib/theme.js';

// The common frame of a view: its heading and an optional control on the right.
export default function ViewFrame({ view, title, right, children }) {
  return (
    <section data-view={view} style={{ padding: '22px 0 40px', fontFamily: fontUi }}>
      <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', gap: 12 }}>
        <h2 style={{ margin: 0, fontSize: 17, fontWeight: 600, color: C.text }}>{title}</h2>
        {right}
      </div>
      {children}
    </section>
  );
}
