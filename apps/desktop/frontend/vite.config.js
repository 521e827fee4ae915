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
    // The slowest view test takes about 2 s alone; a busy or two-core machine must not fail it.
    testTimeout: 30000,
  },
});
