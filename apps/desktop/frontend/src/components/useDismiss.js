// A dialog's or panel's keyboard: Escape closes it, and on closing the focus goes back to
// the control that opened it.
import { useEffect, useRef, useState } from 'react';

export default function useDismiss(onClose) {
  // Read while drawing the first time: by the effects, a field of the dialog has taken the
  // focus (autoFocus) from the control the user pressed.
  const [opener] = useState(() => document.activeElement);
  const close = useRef(onClose);
  useEffect(() => {
    close.current = onClose;
  });
  useEffect(() => {
    const onKey = (e) => {
      if (e.key !== 'Escape' || e.defaultPrevented || e.isComposing) return;
      e.preventDefault();
      close.current();
    };
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('keydown', onKey);
      // Only a focus lost with the dialog goes back; one the user has put elsewhere stays.
      const active = document.activeElement;
      const lost = !active || active === document.body;
      if (lost && opener && opener !== document.body && opener.isConnected) opener.focus();
    };
  }, [opener]);
}
