// The page that walks the user through connecting one platform: the frame (back link,
// heading, badges, hint, blurb) and the body the catalogue entry calls for.
import PlatformIcon from '../../components/PlatformIcon.jsx';
import { MethodBadge, SendBadge } from '../../components/setup/blocks.jsx';
import { methodBadge, platformColor } from '../../lib/platforms.js';
import { C, fontUi } from '../../lib/theme.js';
import { setupBody } from './bodies.js';

export default function PlatformSetupPage(props) {
  const { entry, onBack } = props;
  const Body = setupBody(entry);
  return (
    <section data-setup-page={entry.id} style={{ padding: '18px 0 40px', fontFamily: fontUi, maxWidth: 640 }}>
      <button
        type="button"
        onClick={onBack}
        style={{ border: 'none', background: 'none', padding: 0, color: C.textMute, fontSize: 13, cursor: 'pointer' }}
      >
        ← Connections
      </button>
      <div style={{ display: 'flex', alignItems: 'center', gap: 12, marginTop: 16 }}>
        <PlatformIcon platform={entry.id} size={34} fallbackColor={platformColor(entry.id)} />
        <h2 style={{ margin: 0, fontSize: 20, fontWeight: 600, color: C.text }}>{entry.label}</h2>
        <MethodBadge entry={entry} />
        <SendBadge entry={entry} />
      </div>
      <div style={{ marginTop: 6, fontSize: 12.5, color: C.textFaint }}>{methodBadge(entry.method)?.hint}</div>
      <p style={{ margin: '12px 0 0', fontSize: 13.5, lineHeight: 1.6, color: C.textDim }}>{entry.blurb}</p>
      {/* eslint-disable-next-line react-hooks/static-components -- one of the module's own bodies, made once */}
      <Body {...props} />
    </section>
  );
}
