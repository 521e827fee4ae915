// @vitest-environment jsdom
import { act } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, test, vi } from 'vitest';
import { createFakeBridge } from '../testing/fakeBridge.js';
import { mountPerTest } from '../testing/mount.js';
import ExtensionInstallCard from './ExtensionInstallCard.jsx';
import FullDiskAccessCard from './FullDiskAccessCard.jsx';
import { ErrorLine, PrimaryButton, SendBadge, Step } from './setup/blocks.jsx';

const dom = mountPerTest();

async function mount(element) {
  await dom.render(element);
}
const click = (el) => act(async () => el.dispatchEvent(new MouseEvent('click', { bubbles: true })));
const button = (label) => [...dom.host.querySelectorAll('button')].find((b) => b.textContent === label);
const card = (name) => dom.host.querySelector(`[data-card="${name}"]`);

describe('the blocks', () => {
  test('a done step shows a tick and fades only without a body', () => {
    const bare = renderToStaticMarkup(<Step n={2} done title="Done" />);
    expect(bare).toContain('>✓</span>');
    expect(bare).toContain('opacity:0.8');
    const withBody = renderToStaticMarkup(<Step n={2} done title="Done">more</Step>);
    expect(withBody).toContain('opacity:1');
    expect(renderToStaticMarkup(<Step n={3} title="Todo" />)).toContain('>3</span>');
  });

  test('badges, buttons and the error line', () => {
    expect(renderToStaticMarkup(<SendBadge entry={{ send: true }} />)).toContain('title="Read + send (draft → approve → send)"');
    expect(renderToStaticMarkup(<SendBadge entry={{ send: false }} />)).toContain('>read-only<');
    expect(renderToStaticMarkup(<PrimaryButton disabled>Add</PrimaryButton>)).toContain('cursor:not-allowed');
    expect(renderToStaticMarkup(<ErrorLine text="" />)).toBe('');
    expect(renderToStaticMarkup(<ErrorLine text="boom" />)).toContain('>boom<');
  });
});

describe('FullDiskAccessCard', () => {
  test.each([
    ['granted', { granted: true }, 'Full Disk Access granted'],
    ['denied', { granted: false, reason: 'no chat.db' }, 'Grant Full Disk Access'],
    ['failing', () => Promise.reject('boom'), 'Grant Full Disk Access'],
  ])('%s', async (_name, answer, text) => {
    await mount(<FullDiskAccessCard bridge={createFakeBridge({ full_disk_access_status: answer })} />);
    expect(card('full-disk-access').textContent).toContain(text);
  });

  test('re-checks on window focus, and stops when gone', async () => {
    let granted = false;
    const bridge = createFakeBridge({ full_disk_access_status: () => ({ granted }) });
    await mount(<FullDiskAccessCard bridge={bridge} />);
    expect(card('full-disk-access').dataset.granted).toBe('false');
    granted = true;
    await act(async () => window.dispatchEvent(new Event('focus')));
    expect(card('full-disk-access').dataset.granted).toBe('true');
    act(() => dom.root.unmount());
    dom.root = undefined;
    window.dispatchEvent(new Event('focus'));
    expect(bridge.callsOf('full_disk_access_status')).toHaveLength(2);
  });

  test('"Opening…" until 1.5 s after the answer; restart runs; failures are only logged', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const bridge = createFakeBridge({
      full_disk_access_status: { granted: false },
      open_fda_settings: () => Promise.reject('no pane'),
      restart_app: null,
    });
    await mount(<FullDiskAccessCard bridge={bridge} />);
    await click(button('Open Settings ↗'));
    expect(button('Opening…')).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(1400));
    expect(button('Opening…')).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(200));
    expect(button('Open Settings ↗')).toBeTruthy();
    await click(button('↻ Restart Velto'));
    expect(bridge.callsOf('restart_app')).toHaveLength(1);
    expect(warn).toHaveBeenCalled();
    warn.mockRestore();
  });
});

describe('ExtensionInstallCard', () => {
  const base = { get_setting: null, list_extension_instances: [], set_setting: null, open_chrome_extensions: null };

  test.each([
    ['no profile, not dismissed', {}, true],
    ['dismissed', { get_setting: 'true' }, false],
    ['a profile exists', { list_extension_instances: [{ profileId: 'p1' }] }, false],
    ['both reads failing', { get_setting: () => Promise.reject('x'), list_extension_instances: () => Promise.reject('y') }, true],
  ])('%s', async (_name, over, shown) => {
    await mount(<ExtensionInstallCard bridge={createFakeBridge({ ...base, ...over })} />);
    expect(Boolean(card('extension-install'))).toBe(shown);
  });

  test('polls every 4 s, hides once a profile reports, and stops when gone', async () => {
    let list = [];
    const bridge = createFakeBridge({ ...base, list_extension_instances: () => list });
    await mount(<ExtensionInstallCard bridge={bridge} />);
    expect(card('extension-install')).toBeTruthy();
    list = [{ profileId: 'p1' }];
    await act(() => vi.advanceTimersByTimeAsync(3900));
    expect(card('extension-install')).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(100));
    expect(card('extension-install')).toBeNull();
    act(() => dom.root.unmount());
    dom.root = undefined;
    const polls = bridge.callsOf('list_extension_instances').length;
    await vi.advanceTimersByTimeAsync(12000);
    expect(bridge.callsOf('list_extension_instances')).toHaveLength(polls);
  });

  test('dev steps toggle, open the extensions page, and dismissing stores the setting', async () => {
    const bridge = createFakeBridge({ ...base, set_setting: () => Promise.reject('read-only') });
    await mount(<ExtensionInstallCard bridge={bridge} />);
    await click(button('or load unpacked (dev)'));
    // The extension's build is not in this repository: the step names no folder of it.
    const steps = dom.host.querySelector('[data-dev-steps]').textContent;
    expect(steps).toContain("Click Load unpacked and select the folder of the extension's build (the extension is a separate program, not part of this app)");
    expect(steps).not.toMatch(/chrome-mv3|apps\/extension/);
    await click(button('chrome://extensions ↗'));
    expect(bridge.callsOf('open_chrome_extensions')).toHaveLength(1);
    await click(button('hide dev steps'));
    expect(dom.host.querySelector('[data-dev-steps]')).toBeNull();
    await click(button('Get the extension ↗'));
    expect(bridge.callsOf('openUrl')[0].args.url).toMatch(/^https:\/\//);
    await click(button('I only use iMessage / WhatsApp — hide this'));
    expect(card('extension-install')).toBeNull();
    expect(bridge.callsOf('set_setting')).toEqual([
      { name: 'set_setting', args: { key: 'extension_cta_dismissed', value: 'true' } },
    ]);
  });
});
