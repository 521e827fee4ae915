import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// The desktop application embeds dist/ at build time; `npm run dev` serves the page on
// port 5173 for work in a browser (the bridge is then absent, see src/bridge.js).
export default defineConfig({
  plugins: [react()],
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
  },
});
