import BrandMark from '../components/BrandMark.jsx';
import ExtensionInstallCard from '../components/ExtensionInstallCard.jsx';
import FullDiskAccessCard from '../components/FullDiskAccessCard.jsx';
import PlatformIcon from '../components/PlatformIcon.jsx';
import { B, Card, Dot, ErrorLine, LinkButton, ORANGE, PrimaryButton } from '../components/setup/blocks.jsx';
import useStore from '../components/useStore.js';
import { createOnboarding, localOnText, onboardingStep } from '../lib/onboarding.js';
import { platformColor } from '../lib/platforms.js';
import { C, fontUi, mono } from '../lib/theme.js';

const ICONS = ['instagram', 'whatsapp', 'linkedin', 'slack', 'imessage', 'x'];
const KEYFRAMES = `
@keyframes velto-onboarding-glow { 0%, 100% { opacity: .5; transform: translateX(-50%) scale(1); } 50% { opacity: .8; transform: translateX(-50%) scale(1.06); } }
@keyframes velto-onboarding-rise { from { opacity: 0; transform: translateY(10px); } to { opacity: 1; transform: none; } }`;

const orangeButton = { background: ORANGE, color: '#1a0e05' };

function LocalOffer({ busy, onTurnOn, onSkip }) {
  return (
    <Card style={{ textAlign: 'left' }}>
      <div style={{ display: 'flex', alignItems: 'center', gap: 10 }}>
        <span style={{ fontSize: 15, fontWeight: 600, color: C.text }}>Start with your Mac</span>
        <span style={{ ...mono, fontSize: 10, letterSpacing: 1, color: ORANGE, border: `1px solid ${ORANGE}55`, borderRadius: 999, padding: '1px 8px' }}>
          RECOMMENDED
        </span>
      </div>
      <div style={{ margin: '8px 0 14px' }}>
        <B>Contacts</B> names everyone across every platform. <B>iMessage</B> brings your texts in. Both use one Full Disk
        Access grant — all local.
      </div>
      <div style={{ display: 'flex', alignItems: 'center', gap: 14 }}>
        <PrimaryButton disabled={busy} onClick={onTurnOn} style={{ ...orangeButton, cursor: busy ? 'wait' : 'pointer' }}>
          {busy ? 'Turning on…' : 'Turn on Contacts + iMessage'}
        </PrimaryButton>
        <LinkButton onClick={onSkip}>Skip for now</LinkButton>
      </div>
    </Card>
  );
}

// What a new user sees in the Inbox before any source is connected.
export default function Onboarding({ bridge, onStart }) {
  const [s, model] = useStore(
    () => createOnboarding({ invoke: (name, args) => bridge.invoke(name, args), onStart: () => onStart?.() }),
    [bridge],
  );
  const step = onboardingStep(s);
  const localOn = localOnText(s);

  return (
    <div data-onboarding={s.loaded ? step : 'loading'} style={{ position: 'relative', padding: '40px 0 20px', textAlign: 'center', fontFamily: fontUi }}>
      <style>{KEYFRAMES}</style>
      <div
        aria-hidden="true"
        style={{
          position: 'absolute',
          top: 0,
          left: '50%',
          width: 420,
          height: 300,
          borderRadius: '50%',
          background: `radial-gradient(closest-side, ${ORANGE}33, transparent)`,
          // One breath, then it rests on its first frame: a running animation repaints the
          // window on every frame, which costs a core where the page is drawn in software.
          animation: 'velto-onboarding-glow 4.5s ease-in-out 1 both',
          pointerEvents: 'none',
        }}
      />
      <div style={{ position: 'relative', maxWidth: 560, margin: '0 auto', animation: 'velto-onboarding-rise .5s ease-out both' }}>
        <div style={{ color: ORANGE, filter: `drop-shadow(0 0 12px ${ORANGE}88)` }}>
          <BrandMark size={50} />
        </div>
        <div style={{ fontSize: 20, fontWeight: 600, color: C.text, marginTop: 6 }}>Velto</div>
        <h2 style={{ fontSize: 24, fontWeight: 600, color: C.text, margin: '18px 0 8px' }}>One inbox for every conversation</h2>
        <div style={{ fontSize: 14, color: C.textDim, lineHeight: 1.55 }}>
          Read and triage your DMs across iMessage, Instagram, LinkedIn, Slack and more — all on this Mac, nothing uploaded.
        </div>
        <div style={{ display: 'flex', justifyContent: 'center', gap: 14, margin: '18px 0 8px', color: C.text }}>
          {ICONS.map((p) => (
            <PlatformIcon key={p} platform={p} size={24} fallbackColor={platformColor(p)} />
          ))}
        </div>
        {s.loaded && step === 'offer' ? <LocalOffer busy={s.busy} onTurnOn={model.actions.turnOn} onSkip={model.actions.skip} /> : null}
        {s.loaded && s.imessageError ? (
          <div data-onboarding-error="imessage" style={{ textAlign: 'left' }}>
            <ErrorLine text={`iMessage: ${s.imessageError}`} />
          </div>
        ) : null}
        {s.loaded && step === 'grant' ? (
          <div style={{ textAlign: 'left', marginTop: 18 }}>
            <div style={{ fontSize: 13.5, color: C.text }}>
              Almost there — grant Full Disk Access so Contacts &amp; iMessage can read, then restart.
            </div>
            <FullDiskAccessCard bridge={bridge} />
            <LinkButton onClick={model.actions.skip} style={{ marginTop: 10 }}>
              skip local for now — I&apos;ll just connect browser platforms
            </LinkButton>
          </div>
        ) : null}
        <div style={{ textAlign: 'left' }}>
          <ExtensionInstallCard bridge={bridge} />
        </div>
        {s.loaded && step !== 'ready' ? (
          <div style={{ marginTop: 16 }}>
            <LinkButton onClick={onStart}>or go straight to Connections →</LinkButton>
          </div>
        ) : null}
        {s.loaded && step === 'ready' ? (
          <div style={{ marginTop: 20, display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 12 }}>
            {localOn ? (
              <div data-local-on="" style={{ display: 'flex', alignItems: 'center', gap: 8, fontSize: 13, color: C.text }}>
                <Dot color={C.accent} /> {localOn}
              </div>
            ) : null}
            <PrimaryButton onClick={onStart} style={orangeButton}>
              Set up your first connection →
            </PrimaryButton>
          </div>
        ) : null}
        <div style={{ marginTop: 30, ...mono, fontSize: 11, color: C.textFaint }}>
          local-first · never uploaded · open source
        </div>
      </div>
    </div>
  );
}
