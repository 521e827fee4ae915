// The shared style table: every colour and font the page uses comes from here.
export const C = Object.freeze({
  bg: '#0e0f13',
  bgAlt: '#121319',
  panel: '#15171d',
  panelRaised: '#191b22',
  border: '#23252d',
  borderSoft: '#1c1e25',
  borderHair: '#262932',
  brand: '#d8634a',
  text: '#eceef2',
  textDim: '#9aa1b0',
  textMute: '#8b93a7',
  textFaint: '#5a616e',
  textGhost: '#454a55',
  accent: '#3ddc84',
  urgent: '#ff5d52',
  urgentRing: 'rgba(255,93,82,0.14)',
});

export const fontUi = '"Helvetica Neue", Helvetica, Arial, system-ui, sans-serif';
export const fontMono = '"JetBrains Mono", ui-monospace, SFMono-Regular, Menlo, monospace';
// Text that is an identifier, a handle or an address shows each of its characters: a font's
// ligatures and contextual alternates would join "--" into one dash, "->" into an arrow.
export const literal = Object.freeze({ fontVariantLigatures: 'none', fontFeatureSettings: '"liga" 0, "calt" 0' });
// Monospace text as the page sets it: command lines and ids, each character shown.
export const mono = Object.freeze({ fontFamily: fontMono, ...literal });

// The error banner's own colours.
export const bannerColors = Object.freeze({ text: '#ff8a80', background: '#2a1215', border: '#5c2b2e' });
