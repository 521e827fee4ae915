// The Contacts row and the Notifications card of the overview.
import { contactsLine, notificationsLine } from '../../lib/connections.js';
import { C, mono } from '../../lib/theme.js';
import { Dot, PrimaryButton } from '../setup/blocks.jsx';
import { Chip, Heading, RowBox, TextButton } from './parts.jsx';

function LocalRow({ mark, ready, title, testId, line, children }) {
  return (
    <RowBox testId={testId}>
      <span style={{ width: 22, textAlign: 'center', fontSize: 17, color: ready ? C.accent : C.textFaint }}>{mark}</span>
      <span style={{ flex: 1, minWidth: 0 }}>
        <span style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
          <span style={{ fontSize: 14, fontWeight: 600, color: C.text }}>{title}</span>
          <Chip color={C.textMute}>local</Chip>
          {ready ? <Dot color={C.accent} size={7} /> : null}
        </span>
        <span style={{ display: 'block', marginTop: 3, ...mono, fontSize: 11.5, color: C.textDim }}>{line}</span>
      </span>
      {children}
    </RowBox>
  );
}

export function ContactsRow({ status, onManage }) {
  if (!status) return null;
  const line = contactsLine(status);
  return (
    <>
      <Heading label="Identity" />
      <LocalRow mark="◇" ready={line.ready} title="Contacts" testId="contacts-row" line={line.text}>
        <TextButton color={C.text} onClick={onManage}>
          {line.link}
        </TextButton>
      </LocalRow>
    </>
  );
}

export function NotificationsCard({ status, count, busy, onEnable, onDisable, onOpenStream }) {
  if (!status) return null;
  const ready = status.enabled === true && status.available === true;
  return (
    <>
      <Heading label="Signals" />
      <LocalRow mark="◉" ready={ready} title="Notifications" testId="notifications-card" line={notificationsLine(status, count ?? 0)}>
        {status.enabled === true ? (
          <>
            <TextButton title="Stop reading notifications (existing rows are kept)" disabled={busy} onClick={onDisable}>
              {busy ? '…' : 'Disable'}
            </TextButton>
            <TextButton color={C.text} onClick={onOpenStream}>
              Open Stream →
            </TextButton>
          </>
        ) : (
          <PrimaryButton disabled={busy} onClick={onEnable}>
            {busy ? 'Enabling…' : 'Enable'}
          </PrimaryButton>
        )}
      </LocalRow>
    </>
  );
}
