// A platform's logo as a small square image; platforms without a logo get their badge
// code on a rounded square of the caller's colour.
import { useId } from 'react';
import { platformBadge } from '../lib/platforms.js';
import { mono } from '../lib/theme.js';

// Each logo is drawn on a 24 by 24 grid.
const LOGOS = {
  slack: () => (
    <g fill="currentColor">
      <rect x="9" y="2" width="3.6" height="9" rx="1.8" />
      <rect x="2" y="11.4" width="9" height="3.6" rx="1.8" />
      <rect x="11.4" y="13" width="3.6" height="9" rx="1.8" />
      <rect x="13" y="9" width="9" height="3.6" rx="1.8" />
      <circle cx="5.6" cy="7.6" r="1.8" />
      <circle cx="16.4" cy="5.6" r="1.8" />
      <circle cx="18.4" cy="16.4" r="1.8" />
      <circle cx="7.6" cy="18.4" r="1.8" />
    </g>
  ),
  linkedin: () => (
    <g>
      <rect width="24" height="24" rx="4" fill="#0a66c2" />
      <rect x="5" y="9.5" width="3" height="9" fill="#fff" />
      <circle cx="6.5" cy="6.3" r="1.8" fill="#fff" />
      <path d="M10.5 9.5h2.9v1.3c.6-1 1.7-1.6 3.1-1.6 2.4 0 3.5 1.5 3.5 4.2v5.1h-3v-4.6c0-1.2-.4-2-1.5-2s-2 .8-2 2.2v4.4h-3z" fill="#fff" />
    </g>
  ),
  instagram: (id) => (
    <g>
      <defs>
        <linearGradient id={id} x1="0" y1="24" x2="24" y2="0">
          <stop offset="0" stopColor="#feda75" />
          <stop offset="0.35" stopColor="#fa7e1e" />
          <stop offset="0.6" stopColor="#d62976" />
          <stop offset="1" stopColor="#4f5bd5" />
        </linearGradient>
      </defs>
      <rect width="24" height="24" rx="6" fill={`url(#${id})`} />
      <rect x="5" y="5" width="14" height="14" rx="4" fill="none" stroke="#fff" strokeWidth="1.8" />
      <circle cx="12" cy="12" r="3.3" fill="none" stroke="#fff" strokeWidth="1.8" />
      <circle cx="16.3" cy="7.7" r="1.1" fill="#fff" />
    </g>
  ),
  tinder: () => (
    <path
      fill="currentColor"
      d="M8.2 9.6C11.7 8.4 12.3 5 12 2c4.4 2.6 7.6 6.9 7.6 11.6 0 4.6-3.4 8.4-7.6 8.4s-7.6-3.3-7.6-7.7c0-2.4 1-4.5 2.4-6 .3 1.3.6 2.2 1.4 1.3z"
    />
  ),
  imessage: () => (
    <path
      fill="currentColor"
      d="M12 3C6.5 3 2 6.6 2 11.1c0 2.6 1.5 4.9 3.8 6.4-.2 1.4-.9 2.7-1.9 3.5 2 0 3.8-.7 5.1-1.8 1 .3 2 .4 3 .4 5.5 0 10-3.6 10-8.1S17.5 3 12 3z"
    />
  ),
  whatsapp: () => (
    <g>
      <path
        fill="none"
        stroke="currentColor"
        strokeWidth="1.9"
        strokeLinejoin="round"
        d="M12 2.9a9.1 9.1 0 0 0-7.8 13.8L3 21l4.4-1.2A9.1 9.1 0 1 0 12 2.9z"
      />
      <path
        fill="currentColor"
        d="M9 7.4c-.3 0-.7.1-1 .5-.4.4-1 1.1-1 2.6s1.1 3 1.2 3.2c.2.2 2.1 3.3 5.2 4.5 2.5 1 3.1.8 3.6.7.6-.1 1.8-.7 2-1.5.3-.7.3-1.3.2-1.5l-.6-.4-2.1-1c-.3-.1-.5-.2-.7.2l-.9 1.1c-.2.2-.3.2-.6.1-.3-.2-1.3-.5-2.5-1.5-.9-.8-1.5-1.8-1.7-2.1-.2-.3 0-.5.1-.6l.5-.5.3-.5v-.5l-1-2.3c-.2-.5-.5-.5-.7-.5z"
      />
    </g>
  ),
  x: () => (
    <g>
      <rect width="24" height="24" rx="5" fill="#000" />
      <path d="M6 5.5h3.6l9 13h-3.6z" fill="#fff" />
      <path d="M17.6 5.5 13.3 10.5M6.4 18.5l4.5-5.2" stroke="#fff" strokeWidth="1.6" strokeLinecap="round" />
    </g>
  ),
  facebook: () => (
    <g>
      <circle cx="12" cy="12" r="11" fill="#1877f2" />
      <path d="M13.4 23v-8.2h2.6l.4-3.1h-3V9.8c0-.9.3-1.5 1.6-1.5h1.6V5.5c-.3 0-1.2-.1-2.3-.1-2.3 0-3.9 1.4-3.9 4v2.3H7.8v3.1h2.6V23z" fill="#fff" />
    </g>
  ),
  messenger: (id) => (
    <g>
      <defs>
        <linearGradient id={id} x1="0" y1="24" x2="24" y2="0">
          <stop offset="0" stopColor="#0099ff" />
          <stop offset="0.6" stopColor="#a033ff" />
          <stop offset="1" stopColor="#ff5c87" />
        </linearGradient>
      </defs>
      <path
        fill={`url(#${id})`}
        d="M12 2C6.4 2 2 6.1 2 11.6c0 2.9 1.2 5.4 3.1 7.1V22l3-1.7c1.2.4 2.5.6 3.9.6 5.6 0 10-4.1 10-9.5S17.6 2 12 2z"
      />
      <path d="m6.3 14.3 3.1-4.8 2.9 2.2 3.3-2.2-3.1 4.8-2.9-2.2z" fill="#fff" />
    </g>
  ),
  telegram: () => (
    <g>
      <circle cx="12" cy="12" r="11" fill="#2aabee" />
      <path d="m5.4 11.7 11.5-4.5c.5-.2 1 .1.8.9l-2 9.3c-.1.6-.5.8-1.1.5l-3-2.2-1.5 1.4c-.2.2-.3.3-.6.3l.2-3.1 5.6-5.1c.2-.2 0-.3-.4-.1l-7 4.4-3-.9c-.6-.2-.6-.6.5-.9z" fill="#fff" />
    </g>
  ),
  signal: () => (
    <g>
      <circle cx="12" cy="12" r="11" fill="#3a76f0" />
      <path
        fill="none"
        stroke="#fff"
        strokeWidth="1.6"
        d="M12 5.5a6.5 6.5 0 0 0-5.6 9.8l-.8 3.2 3.2-.8A6.5 6.5 0 1 0 12 5.5z"
      />
    </g>
  ),
  tiktok: () => (
    <g>
      <rect width="24" height="24" rx="5" fill="#000" />
      <path d="M13.2 5v9.4a2.6 2.6 0 1 1-2.6-2.6" fill="none" stroke="#25f4ee" strokeWidth="2" transform="translate(-0.7 -0.5)" />
      <path d="M13.2 5v9.4a2.6 2.6 0 1 1-2.6-2.6" fill="none" stroke="#fe2c55" strokeWidth="2" transform="translate(0.7 0.5)" />
      <path d="M13.2 5v9.4a2.6 2.6 0 1 1-2.6-2.6M13.2 5c.3 2 1.7 3.4 3.8 3.6" fill="none" stroke="#fff" strokeWidth="2" />
    </g>
  ),
  youtube: () => (
    <g>
      <rect x="1" y="5" width="22" height="14" rx="4" fill="#ff0000" />
      <path d="M10 8.8v6.4l5.5-3.2z" fill="#fff" />
    </g>
  ),
};

const round2 = (n) => Math.round(n * 100) / 100;

export default function PlatformIcon({ platform, size = 18, fallbackColor = '#2a2a2a' }) {
  const gradientId = useId().replace(/[^A-Za-z0-9_-]/g, '');
  const draw = Object.prototype.hasOwnProperty.call(LOGOS, platform) ? LOGOS[platform] : null;
  if (draw) {
    return (
      <svg
        width={size}
        height={size}
        viewBox="0 0 24 24"
        role="img"
        aria-label={String(platform)}
        data-platform-icon={platform}
        style={{ flexShrink: 0, display: 'inline-block' }}
      >
        {draw(`pi${gradientId}`)}
      </svg>
    );
  }
  return (
    <span
      role="img"
      aria-label={String(platform ?? '')}
      data-platform-icon={platform ?? ''}
      style={{
        width: size,
        height: size,
        borderRadius: round2(0.28 * size),
        background: fallbackColor,
        color: '#fff',
        ...mono,
        fontSize: round2(0.42 * size),
        fontWeight: 600,
        display: 'inline-flex',
        alignItems: 'center',
        justifyContent: 'center',
        flexShrink: 0,
        lineHeight: 1,
      }}
    >
      {platformBadge(platform)}
    </span>
  );
}
