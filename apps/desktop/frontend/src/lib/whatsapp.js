// The WhatsApp link state: which step of linking this Mac as a companion device is shown.
// The 12-second "syncing" timer lives in the shell; this is the pure transition table.

export const WA_IDLE = Object.freeze({ phase: 'idle' });
export const WA_SYNC_TIMEOUT_MS = 12000;

// Answers the new state for one status frame, or the same object when nothing changes.
export function waTransition(state, frame) {
  const type = frame?.type;
  const data = frame && typeof frame.data === 'object' && frame.data !== null ? frame.data : {};
  const phase = state?.phase;
  switch (type) {
    case 'qr':
      return { phase: 'qr', qr: typeof data.qr === 'string' ? data.qr : '' };
    case 'ready':
      return { phase: 'syncing' };
    case 'relink_required':
      return { phase: 'relink' };
    case 'connection':
      if (data.state === 'open') return phase === 'syncing' ? state : { phase: 'open' };
      if (data.state === 'connecting') {
        return phase === 'open' || phase === 'syncing' ? state : { phase: 'connecting' };
      }
      return state;
    default:
      return state;
  }
}

// The error that keeps the page from waiting on a sidecar that cannot start, after one
// status frame: any frame from a running sidecar clears it; the supervisor's notice of a
// restart, which it sends whether or not the program exists, keeps it.
export function waErrorAfter(error, frame) {
  if (!error) return null;
  return frame?.type === 'connection' && frame?.data?.reason === 'sidecar_restarting' ? error : null;
}
