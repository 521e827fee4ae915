// What the footer's build label shows; both are fixed when the page is built.
export const VERSION = '0.1.1';

// The build pipeline passes the source revision as VELTO_BUILD_ID; a plain build says "dev".
export const BUILD_ID =
  (typeof import.meta !== 'undefined' && import.meta.env && import.meta.env.VITE_BUILD_ID) || 'dev';
