import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, test } from 'vitest';
import BrandMark from './BrandMark.jsx';
import PlatformIcon from './PlatformIcon.jsx';

describe('PlatformIcon', () => {
  test.each(['slack', 'linkedin', 'instagram', 'tinder', 'imessage', 'whatsapp', 'x', 'facebook',
    'messenger', 'telegram', 'signal', 'tiktok', 'youtube'])('%s has a logo', (platform) => {
    const html = renderToStaticMarkup(<PlatformIcon platform={platform} size={22} />);
    expect(html).toMatch(/^<svg[^>]* width="22" height="22"/);
    expect(html).not.toContain('<span');
  });

  test('other platforms show their badge code on the caller colour', () => {
    const html = renderToStaticMarkup(<PlatformIcon platform="zimo" size={20} fallbackColor="#e0653f" />);
    expect(html).toContain('>ZM</span>');
    expect(html).toContain('background:#e0653f');
    expect(html).toContain('border-radius:5.6px');
    expect(html).toContain('font-size:8.4px');
    const unknown = renderToStaticMarkup(<PlatformIcon platform="mastodon" />);
    expect(unknown).toContain('>··</span>');
    expect(unknown).toContain('background:#2a2a2a');
    expect(unknown).toContain('width:18px');
  });

  test('logos with gradients get distinct ids', () => {
    const html = renderToStaticMarkup(
      <>
        <PlatformIcon platform="instagram" />
        <PlatformIcon platform="instagram" />
      </>,
    );
    const ids = [...html.matchAll(/<linearGradient id="([^"]+)"/g)].map((m) => m[1]);
    expect(ids).toHaveLength(2);
    expect(ids[0]).not.toBe(ids[1]);
    for (const id of ids) expect(html).toContain(`url(#${id})`);
  });
});

describe('BrandMark', () => {
  test('is hidden from assistive technology without a title, an image with one', () => {
    expect(renderToStaticMarkup(<BrandMark />)).toMatch(/^<svg width="24" height="24"[^>]*aria-hidden="true"/);
    const titled = renderToStaticMarkup(<BrandMark size={50} title="Velto" />);
    expect(titled).toContain('role="img"');
    expect(titled).toContain('aria-label="Velto"');
    expect(titled).toContain('<title>Velto</title>');
  });
});
