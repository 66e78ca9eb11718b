// A controllable "(prefers-color-scheme: dark)" for jsdom, which has no media queries.
type Listener = (event: MediaQueryListEvent) => void;

let prefersDark = false;
const listeners = new Set<Listener>();

export function installMatchMedia(dark: boolean): void {
  prefersDark = dark;
  listeners.clear();
  Object.defineProperty(window, 'matchMedia', {
    configurable: true,
    writable: true,
    value: (query: string): MediaQueryList => {
      const isDarkQuery = query.includes('prefers-color-scheme: dark');
      return {
        get matches() {
          return isDarkQuery ? prefersDark : false;
        },
        media: query,
        onchange: null,
        addEventListener: (_type: string, listener: Listener) => isDarkQuery && listeners.add(listener),
        removeEventListener: (_type: string, listener: Listener) => listeners.delete(listener),
        addListener: (listener: Listener) => isDarkQuery && listeners.add(listener),
        removeListener: (listener: Listener) => listeners.delete(listener),
        dispatchEvent: () => true,
      } as unknown as MediaQueryList;
    },
  });
}

/** The operating system switches between light and dark. */
export function setSystemDark(dark: boolean): void {
  prefersDark = dark;
  for (const listener of [...listeners]) listener({ matches: dark, media: '(prefers-color-scheme: dark)' } as MediaQueryListEvent);
}
