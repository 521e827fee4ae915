import { bannerColors, mono } from '../lib/theme.js';

// The last failure's text, as the backend gave it.
export default function ErrorBanner({ text }) {
  if (!text) return null;
  return (
    <div
      role="alert"
      data-testid="error-banner"
      style={{
        margin: '14px 0 0',
        padding: '10px 14px',
        borderRadius: 8,
        color: bannerColors.text,
        background: bannerColors.background,
        border: `1px solid ${bannerColors.border}`,
        ...mono,
        fontSize: 12.5,
        whiteSpace: 'pre-wrap',
        wordBreak: 'break-word',
      }}
    >
      {text}
    </div>
  );
}
