import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import { execFileSync } from 'node:child_process';

// The footer's build label names the source revision the page was built from.
function buildId() {
  if (process.env.VELTO_BUILD_ID) return process.env.VELTO_BUILD_ID;
  try {
    const rev = execFileSync('git', ['rev-parse', '--short=10', 'HEAD'], {
      cwd: import.meta.dirname,
      encoding: 'utf8',
      stdio: ['ignore', 'pipe', 'ignore'],
    }).trim();
    return rev || 'dev';
  } catch {
    return 'dev';
  }
}

// The desktop application embeds dist/ at build time; `npm run dev` serves the page on
// port 5173 for work in a browser (the bridge is then absent, see src/bridge.js).
export default defineConfig({
  plugins: [react()],
  define: { __VELTO_BUILD_ID__: JSON.stringify(buildId()) },
  base: '/',
  server: { port: 5173, strictPort: true, host: '127.0.0.1' },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    sourcemap: false,
  },
  test: {
    environment: 'node',
    include: ['src/**/*.test.{js,jsx}'],
    setupFiles: ['src/testing/setup.js'],
    // A hang guard only. The slowest view tests (a long Inbox list) spend about 2 s of CPU in
    // jsdom's inline styles; they never wait on a clock, but on a crowded machine a process
    // gets a small share of a core (a plain CPU loop there runs 15 to 30 times slower), so the
    // guard leaves room for that.
    testTimeout: 180000,
  },
});
