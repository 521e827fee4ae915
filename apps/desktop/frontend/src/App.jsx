import { useEffect, useState } from 'react';
import { invoke } from './bridge.js';

const fontMono = '"JetBrains Mono", ui-monospace, SFMono-Regular, Menlo, monospace';

// The shell of the page. Until the views arrive it shows the loading state and asks the
// backend for one setting, so that the first command round trip happens at start.
export default function App() {
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState(null);

  useEffect(() => {
    let alive = true;
    invoke('get_setting', { key: 'imessage_enabled' })
      .catch((e) => alive && setError(String(e)))
      .finally(() => alive && setLoading(false));
    return () => {
      alive = false;
    };
  }, []);

  return (
    <div style={{ color: '#eceef2', fontFamily: fontMono, padding: 26 }}>
      <div style={{ fontSize: 18, fontWeight: 600, fontFamily: '"Helvetica Neue", Helvetica, Arial, system-ui, sans-serif' }}>
        Velto
      </div>
      {error && (
        <div style={{ color: '#ff8a80', background: '#2a1215', border: '1px solid #5c2b2e', padding: 8, marginTop: 12 }}>
          {error}
        </div>
      )}
      {loading && <div style={{ color: '#5a616e', marginTop: 12 }}>Loading…</div>}
    </div>
  );
}
