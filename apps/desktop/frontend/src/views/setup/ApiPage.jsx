// Platforms planned through an official API: nothing to connect yet, only the plan.
import { B, Card, StatusLine } from '../../components/setup/blocks.jsx';
import { conversationsText } from '../../lib/setup.js';
import { C, fontMono } from '../../lib/theme.js';
import { Footer, Para } from './parts.jsx';

export default function ApiPage({ state }) {
  if (state?.kind === 'active') {
    return (
      <Card>
        <StatusLine>Connected · {conversationsText(state.count ?? 0)}</StatusLine>
        <Para>Synced through the X API.</Para>
      </Card>
    );
  }
  return (
    <Card>
      <div style={{ display: 'flex', alignItems: 'center', gap: 10 }}>
        <span
          style={{
            fontFamily: fontMono,
            fontSize: 10.5,
            color: C.textMute,
            border: `1px solid ${C.borderHair}`,
            borderRadius: 999,
            padding: '1px 8px',
          }}
        >
          coming soon
        </span>
        <span style={{ fontSize: 12.5, color: C.textMute }}>end-to-end encrypted DMs</span>
      </div>
      <Para>
        X moved personal messages to X Chat, which is end-to-end encrypted — in X's words, nobody, “not even X”, can
        read them. That includes Velto reading your browser session, so the old extension path is gone. The only way in
        is the sanctioned API:
      </Para>
      <ul style={{ margin: '6px 0', paddingLeft: 20, lineHeight: 1.7 }}>
        <li>A relay service — at-cost access to the official API, without a developer app of your own to manage.</li>
        <li>
          <B>Your own X API keys</B> — paste a developer app’s credentials.
        </li>
      </ul>
      <Footer>Connecting isn’t wired up yet — this is the planned path for X.</Footer>
    </Card>
  );
}
