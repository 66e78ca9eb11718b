import { ConfigProvider, theme as antdTheme } from 'antd';
import { createContext, useCallback, useContext, useEffect, useLayoutEffect, useMemo, useState, type ReactNode } from 'react';
import { DEFAULT_ACCENT_ID, DEFAULT_CUSTOM_ACCENT, resolveAccent, type AccentPreset, type AccentTokens } from './accent';

export type ThemeMode = 'dark' | 'light' | 'system';

export const THEME_STORAGE_KEY = 'quillset-theme';
export const ACCENT_STORAGE_KEY = 'quillset-accent';
export const CUSTOM_ACCENT_STORAGE_KEY = 'quillset-accent-custom';
const DARK_QUERY = '(prefers-color-scheme: dark)';

export interface AppThemeContextValue {
  theme: ThemeMode;
  isDark: boolean;
  setTheme: (mode: ThemeMode) => void;
  accentColor: string;
  customHex: string;
  setAccentColor: (id: string, customColour?: string) => void;
  activeAccent: AccentPreset;
}

const AppThemeContext = createContext<AppThemeContextValue | undefined>(undefined);

export function useAppTheme(): AppThemeContextValue {
  const value = useContext(AppThemeContext);
  if (!value) throw new Error('useAppTheme must be used inside AppThemeProvider');
  return value;
}

// A store that cannot be read at all gives the defaults, like every other reader.
function readStored(key: string, fallback: string): string {
  try {
    return window.localStorage.getItem(key) ?? fallback;
  } catch {
    return fallback;
  }
}

function queryPrefersDark(): boolean {
  try {
    return typeof window.matchMedia === 'function' && window.matchMedia(DARK_QUERY).matches;
  } catch {
    return false;
  }
}

const ACCENT_PROPERTIES: Array<[keyof AccentTokens, string[]]> = [
  ['primary', ['--primary-color', '--color-primary', '--accent-blue', '--border-focus']],
  ['primaryHover', ['--primary-hover', '--accent-blue-hover']],
  ['primaryActive', ['--primary-active', '--btn-primary-active-bg']],
  ['primarySubtle', ['--primary-subtle', '--accent-blue-subtle']],
  ['primaryBorder', ['--primary-border', '--accent-blue-border']],
  ['btnPrimaryBg', ['--btn-primary-bg']],
  ['btnPrimaryHoverBg', ['--btn-primary-hover-bg']],
  ['focusRing', ['--btn-focus-ring']],
];

function applyToDocument(isDark: boolean, tokens: AccentTokens): void {
  const root = document.documentElement;
  root.classList.toggle('dark', isDark);
  root.classList.toggle('light', !isDark);
  root.setAttribute('data-theme', isDark ? 'dark' : 'light');
  root.style.setProperty('color-scheme', isDark ? 'dark' : 'light');
  for (const [token, properties] of ACCENT_PROPERTIES) {
    for (const property of properties) root.style.setProperty(property, tokens[token]);
  }
}

export function AppThemeProvider({ children }: { children: ReactNode }) {
  // Stored texts are taken as they are: an unknown theme reads as light, an unknown accent as blue.
  const [theme, setThemeState] = useState<ThemeMode>(() => readStored(THEME_STORAGE_KEY, 'system') as ThemeMode);
  const [accentColor, setAccentState] = useState(() => readStored(ACCENT_STORAGE_KEY, DEFAULT_ACCENT_ID));
  const [customHex, setCustomHex] = useState(() => readStored(CUSTOM_ACCENT_STORAGE_KEY, DEFAULT_CUSTOM_ACCENT));
  const [systemDark, setSystemDark] = useState(queryPrefersDark);

  useEffect(() => {
    if (typeof window.matchMedia !== 'function') return undefined;
    const query = window.matchMedia(DARK_QUERY);
    const onChange = (event: MediaQueryListEvent) => setSystemDark(event.matches);
    if (typeof query.addEventListener === 'function') {
      query.addEventListener('change', onChange);
      return () => query.removeEventListener('change', onChange);
    }
    query.addListener(onChange);
    return () => query.removeListener(onChange);
  }, []);

  const isDark = theme === 'system' ? systemDark : theme === 'dark';
  const activeAccent = useMemo(() => resolveAccent(accentColor, customHex), [accentColor, customHex]);
  const tokens = isDark ? activeAccent.dark : activeAccent.light;

  useLayoutEffect(() => applyToDocument(isDark, tokens), [isDark, tokens]);

  const setTheme = useCallback((mode: ThemeMode) => {
    setThemeState(mode);
    try {
      window.localStorage.setItem(THEME_STORAGE_KEY, mode);
    } catch (error) {
      console.error('Failed to save theme preference:', error);
    }
  }, []);

  const setAccentColor = useCallback((id: string, customColour?: string) => {
    setAccentState(id);
    try {
      window.localStorage.setItem(ACCENT_STORAGE_KEY, id);
    } catch (error) {
      console.error('Failed to save accent color preference:', error);
      return;
    }
    if (customColour) {
      setCustomHex(customColour);
      try {
        window.localStorage.setItem(CUSTOM_ACCENT_STORAGE_KEY, customColour);
      } catch (error) {
        console.error('Failed to save accent color preference:', error);
      }
    }
  }, []);

  const value = useMemo<AppThemeContextValue>(
    () => ({ theme, isDark, setTheme, accentColor, customHex, setAccentColor, activeAccent }),
    [theme, isDark, setTheme, accentColor, customHex, setAccentColor, activeAccent],
  );

  const antdConfig = useMemo(
    () => ({
      algorithm: isDark ? antdTheme.darkAlgorithm : antdTheme.defaultAlgorithm,
      token: {
        colorPrimary: tokens.primary,
        colorPrimaryHover: tokens.primaryHover,
        colorPrimaryActive: tokens.primaryActive,
        colorPrimaryBorder: tokens.primaryBorder,
        colorBgBase: isDark ? '#0d1117' : '#ffffff',
        colorTextBase: isDark ? '#f0f6fc' : '#1f2328',
        borderRadius: 6,
        fontFamily: "Inter, -apple-system, BlinkMacSystemFont, 'Segoe UI', system-ui, sans-serif",
      },
      components: {
        Layout: { bodyBg: isDark ? '#090d13' : '#f6f8fa', headerBg: isDark ? '#161b22' : '#ffffff', siderBg: isDark ? '#161b22' : '#f6f8fa' },
        Tabs: {
          itemColor: isDark ? '#8b949e' : '#57606a',
          itemSelectedColor: tokens.primary,
          itemHoverColor: isDark ? '#f0f6fc' : '#1f2328',
          inkBarColor: tokens.primary,
        },
        Select: { selectorBg: isDark ? '#161b22' : '#ffffff', optionSelectedBg: isDark ? '#21262d' : '#eaeef2' },
        Button: { colorPrimary: tokens.btnPrimaryBg, colorPrimaryHover: tokens.btnPrimaryHoverBg, colorPrimaryActive: tokens.primaryActive },
      },
    }),
    [isDark, tokens],
  );

  return (
    <AppThemeContext.Provider value={value}>
      <ConfigProvider theme={antdConfig}>{children}</ConfigProvider>
    </AppThemeContext.Provider>
  );
}
