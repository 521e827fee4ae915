// WhatsApp: link this Mac as a companion device by scanning a QR code with the phone.
import QRCode from 'qrcode';
import { useEffect, useRef } from 'react';
import { B, Card, ErrorLine, ORANGE, PrimaryButton, SecondaryButton, StatusLine } from '../../components/setup/blocks.jsx';
import { C } from '../../lib/theme.js';
import { DotLine, Para } from './parts.jsx';

export const QR_SIZE = 220;
export const QR_OPTIONS = Object.freeze({
  width: QR_SIZE,
  margin: 0,
  errorCorrectionLevel: 'L',
  color: Object.freeze({ dark: '#000000', light: '#ffffff' }),
});

function QrCode({ text }) {
  const canvas = useRef(null);
  useEffect(() => {
    QRCode.toCanvas(canvas.current, text, QR_OPTIONS).catch((err) => console.warn('drawing the QR code failed:', err));
  }, [text]);
  return (
    <div data-qr-panel="" style={{ display: 'inline-block', background: '#ffffff', padding: 16, borderRadius: 10, margin: '14px 0' }}>
      <canvas ref={canvas} data-qr={text} width={QR_SIZE} height={QR_SIZE} style={{ display: 'block', width: QR_SIZE, height: QR_SIZE }} />
    </div>
  );
}

const linked = (count) => `Linked${count > 0 ? ` · ${count} conversations` : ''}`;

// waError: why the sidecar cannot start; it stands in for any wait while it lasts.
export default function WhatsappPage({ state, wa, waError, onConnectWhatsapp, onRelinkWhatsapp, onUnlinkWhatsapp }) {
  const count = state?.count ?? 0;
  const phase = wa?.phase;
  if (phase === 'syncing') {
    return (
      <Card>
        <StatusLine>{linked(count)}</StatusLine>
        <DotLine color={ORANGE}>Syncing recent messages…</DotLine>
        <Para>
          WhatsApp is streaming your recent chats to this Mac — this can take a moment. Older history stays on your phone
          until you pull a specific chat.
        </Para>
      </Card>
    );
  }
  if (state?.kind === 'active') {
    return (
      <Card>
        <StatusLine>{linked(count)}</StatusLine>
        <Para>Companion device on this Mac.</Para>
        <div style={{ display: 'flex', alignItems: 'center', gap: 10 }}>
          <SecondaryButton danger onClick={onUnlinkWhatsapp}>
            Unlink this device
          </SecondaryButton>
          <span style={{ fontSize: 12, color: C.textFaint }}>Removes it from your phone's Linked Devices.</span>
        </div>
      </Card>
    );
  }
  if (waError) {
    return (
      <Card>
        <StatusLine tone="warn">WhatsApp can't start on this computer</StatusLine>
        <ErrorLine text={waError} />
        <Para>Put the WhatsApp sidecar program in one of those places, then try again.</Para>
        <PrimaryButton onClick={onConnectWhatsapp}>Try again</PrimaryButton>
      </Card>
    );
  }
  if (phase === 'qr' && wa.qr) {
    return (
      <Card>
        <div style={{ fontWeight: 600, color: C.text, fontSize: 14.5 }}>Scan to link this device</div>
        <QrCode text={wa.qr} />
        <Para style={{ marginTop: 0 }}>
          On your phone: <B>WhatsApp → Settings → Linked Devices → Link a Device</B>, then scan this code.
        </Para>
      </Card>
    );
  }
  if (phase === 'connecting') {
    return (
      <Card>
        <Para>Connecting…</Para>
      </Card>
    );
  }
  if (state?.kind === 'relink') {
    return (
      <Card>
        <Para>This device was unlinked from your phone. Re-link to continue reading WhatsApp.</Para>
        <PrimaryButton onClick={onRelinkWhatsapp}>Re-link WhatsApp</PrimaryButton>
      </Card>
    );
  }
  return (
    <Card>
      <Para>
        Your phone stays the primary device — this just mirrors messages locally, like WhatsApp Web. You'll scan a QR
        code with your phone.
      </Para>
      <PrimaryButton onClick={onConnectWhatsapp}>Add WhatsApp</PrimaryButton>
    </Card>
  );
}
