import { useState } from 'react';
import { streamDetail } from '../../lib/stream.js';
import { C } from '../../lib/theme.js';
import { timeAgo } from '../../lib/time.js';
import { Ago, Badge, Clamped, Dot, ToolButton, card } from './parts.jsx';

const IPHONE_BLUE = '#4a90d9';

// One notification; "Handled" shows while the pointer is over the row.
export default function StreamRow({ notification: n, now, onHandled }) {
  const [hover, setHover] = useState(false);
  const iphone = n.source === 'iphone';
  const detail = streamDetail(n);
  return (
    <div
      data-testid="stream-row"
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
      style={card({ background: hover ? C.panelRaised : C.panel, borderColor: hover ? C.borderHair : C.borderSoft })}
    >
      <div style={{ display: 'flex', alignItems: 'center', gap: 8, minWidth: 0, minHeight: 24 }}>
        <Dot color={iphone ? IPHONE_BLUE : C.textFaint} />
        <b style={{ fontSize: 13, color: C.text, whiteSpace: 'nowrap' }}>{n.appName || n.bundleId}</b>
        <Badge color={iphone ? IPHONE_BLUE : C.textMute}>{iphone ? 'iPhone' : 'Mac'}</Badge>
        {n.muted ? <Badge color={C.textFaint}>muted</Badge> : null}
        <span style={{ flex: 1 }} />
        {hover ? (
          <ToolButton title="Dismiss from the stream" onClick={onHandled}>
            Handled
          </ToolButton>
        ) : null}
        <Ago>{timeAgo(n.deliveredAt, now)}</Ago>
      </div>
      {n.title ? (
        <div dir="auto" style={{ marginTop: 6, fontSize: 13, color: C.text }}>
          {n.title}
        </div>
      ) : null}
      {detail ? <Clamped text={detail} /> : null}
    </div>
  );
}
