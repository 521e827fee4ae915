// iMessage: read from this Mac's Messages database, which needs Full Disk Access. Nothing
// says connected until a read has succeeded; a failed connect shows its error here.
import FullDiskAccessCard from '../../components/FullDiskAccessCard.jsx';
import { B, Card, ErrorLine, PrimaryButton, SecondaryButton, StatusLine } from '../../components/setup/blocks.jsx';
import { Para } from './parts.jsx';

export default function ImessagePage({ state, bridge, imessageError, onConnectImessage }) {
  const count = state?.count ?? 0;
  if (state?.kind === 'available') {
    return (
      <Card>
        <Para style={{ marginTop: 0 }}>
          Velto reads your Messages database directly on this Mac — nothing is uploaded. It needs <B>Full Disk Access</B>{' '}
          first:
        </Para>
        <FullDiskAccessCard bridge={bridge} />
        <PrimaryButton onClick={onConnectImessage}>Add iMessage</PrimaryButton>
        <ErrorLine text={imessageError} />
      </Card>
    );
  }
  if (state?.kind !== 'active') {
    return (
      <Card>
        <StatusLine tone="warn">Not reading Messages yet</StatusLine>
        <ErrorLine text={imessageError} />
        <Para>Velto can't read your Messages database yet — this almost always means Full Disk Access isn't granted to the app:</Para>
        <FullDiskAccessCard bridge={bridge} />
        <SecondaryButton onClick={onConnectImessage}>↻ Try again</SecondaryButton>
      </Card>
    );
  }
  return (
    <Card>
      <StatusLine>Connected{count > 0 ? ` · ${count} conversations` : ''}</StatusLine>
      {count > 0 ? (
        <Para>Reading Messages from this Mac.</Para>
      ) : (
        <>
          <Para>Nothing showing yet — this almost always means Full Disk Access isn't granted to the app:</Para>
          <FullDiskAccessCard bridge={bridge} />
        </>
      )}
      <ErrorLine text={imessageError} />
      <SecondaryButton onClick={onConnectImessage}>↻ Re-sync</SecondaryButton>
    </Card>
  );
}
