// What the footer's build label shows; both are fixed when the page is built.
export const VERSION = '0.1.1';

export const BUILD_ID = typeof __VELTO_BUILD_ID__ === 'string' && __VELTO_BUILD_ID__ ? __VELTO_BUILD_ID__ : 'dev';
