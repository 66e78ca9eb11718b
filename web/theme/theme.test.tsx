import { act, render, renderHook, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { setSystemDark, installMatchMedia } from '../test/matchMedia';
import { ACCENT_PRESETS, createCustomAccent, parseHexColor, resolveAccent } from './accent';
import { AppThemeProvider, useAppTheme } from './AppThemeProvider';

describe('custom accent', () => {
  const solid = ['primary', 'primaryHover', 'primaryActive', 'btnPrimaryBg', 'btnPrimaryHoverBg'] as const;
  it.each<[string, string, string[], string[]]>([
    ['#1f6feb', '#1f6feb', ['#3383ff', '#4c9cff', '#1f6feb', '#1f6feb', '#3888ff'], ['#1060dc', '#004cc8', '#0038b4', '#1565e1', '#0151cd']],
    ['#ABC', '#aabbcc', ['#becfe0', '#d7e8f9', '#aabbcc', '#aabbcc', '#c3d4e5'], ['#9bacbd', '#8798a9', '#738495', '#a0b1c2', '#8c9dae']],
    ['#ffffff', '#ffffff', ['#ffffff', '#ffffff', '#ffffff', '#ffffff', '#ffffff'], ['#f0f0f0', '#dcdcdc', '#c8c8c8', '#f5f5f5', '#e1e1e1']],
    ['#000000', '#000000', ['#141414', '#2d2d2d', '#000000', '#000000', '#191919'], ['#000000', '#000000', '#000000', '#000000', '#000000']],
    ['not a colour', '#1f6feb', ['#3383ff', '#4c9cff', '#1f6feb', '#1f6feb', '#3888ff'], ['#1060dc', '#004cc8', '#0038b4', '#1565e1', '#0151cd']],
  ])('%s', (input, base, dark, light) => {
    const accent = createCustomAccent(input);
    expect(accent.previewColor).toBe(base);
    expect(solid.map((token) => accent.dark[token])).toEqual(dark);
    expect(solid.map((token) => accent.light[token])).toEqual(light);
  });

  it('writes translucent tokens from the parsed channels', () => {
    expect(createCustomAccent('#1f6feb').dark).toMatchObject({
      primarySubtle: 'rgba(31, 111, 235, 0.18)',
      primaryBorder: 'rgba(31, 111, 235, 0.4)',
      focusRing: '0 0 0 3px rgba(31, 111, 235, 0.35)',
    });
    expect(ACCENT_PRESETS[0].dark.primarySubtle).toBe('rgba(56, 139, 253, 0.15)');
    expect(ACCENT_PRESETS[0].light.primarySubtle).toBe('rgba(9, 105, 218, 0.12)');
  });

  it('resolves unknown ids to blue and an empty custom colour to the default', () => {
    expect(resolveAccent('magenta', '').id).toBe('blue');
    expect(resolveAccent('custom', '').previewColor).toBe('#1f6feb');
    expect(parseHexColor(' #12345g')).toEqual([31, 111, 235]);
  });
});

function ThemeProbe() {
  const { isDark, theme, setTheme, setAccentColor } = useAppTheme();
  return (
    <div>
      <span data-testid="mode">{`${theme}:${isDark ? 'dark' : 'light'}`}</span>
      <button onClick={() => setTheme('dark')}>dark</button>
      <button onClick={() => setTheme('light')}>light</button>
      <button onClick={() => setAccentColor('custom', '#ABC')}>custom</button>
    </div>
  );
}

const root = document.documentElement;

describe('AppThemeProvider', () => {
  it('follows the system preference while the theme is "system", without reload', () => {
    installMatchMedia(false);
    render(<AppThemeProvider><ThemeProbe /></AppThemeProvider>);
    expect(screen.getByTestId('mode').textContent).toBe('system:light');
    expect(root.classList.contains('light')).toBe(true);
    act(() => setSystemDark(true));
    expect(screen.getByTestId('mode').textContent).toBe('system:dark');
    expect(root.classList.contains('dark')).toBe(true);
    expect(root.classList.contains('light')).toBe(false);
    expect(root.getAttribute('data-theme')).toBe('dark');
    expect(root.style.getPropertyValue('color-scheme')).toBe('dark');
    expect(root.style.getPropertyValue('--accent-blue')).toBe('#388bfd');

    act(() => screen.getByText('light').click());
    expect(localStorage.getItem('quillset-theme')).toBe('light');
    act(() => setSystemDark(true));
    expect(screen.getByTestId('mode').textContent).toBe('light:light');
    expect(root.style.getPropertyValue('--btn-primary-bg')).toBe('#0969da');
  });

  it('reads stored choices, writes accent changes and applies only computed colours', () => {
    localStorage.setItem('quillset-theme', 'dark');
    localStorage.setItem('quillset-accent', 'custom');
    localStorage.setItem('quillset-accent-custom', 'red; background: url(x)');
    render(<AppThemeProvider><ThemeProbe /></AppThemeProvider>);
    expect(root.style.getPropertyValue('--primary-color')).toBe('#3383ff');
    act(() => screen.getByText('custom').click());
    expect(localStorage.getItem('quillset-accent')).toBe('custom');
    expect(localStorage.getItem('quillset-accent-custom')).toBe('#ABC');
    expect(root.style.getPropertyValue('--primary-color')).toBe('#becfe0');
    expect(root.style.getPropertyValue('--btn-focus-ring')).toBe('0 0 0 3px rgba(170, 187, 204, 0.35)');
  });

  it('takes the defaults when local storage cannot be read, and keeps a choice it cannot store', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('denied');
    });
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    installMatchMedia(true);
    render(<AppThemeProvider><ThemeProbe /></AppThemeProvider>);
    expect(screen.getByTestId('mode').textContent).toBe('system:dark');
    expect(root.style.getPropertyValue('--accent-blue')).toBe('#388bfd');
    act(() => screen.getByText('light').click());
    expect(screen.getByTestId('mode').textContent).toBe('light:light');
    expect(error).toHaveBeenCalledWith('Failed to save theme preference:', expect.any(Error));
  });

  it('refuses use outside the provider', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => renderHook(() => useAppTheme())).toThrow('useAppTheme must be used inside AppThemeProvider');
  });
});
