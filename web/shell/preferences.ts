// The shell's device-local settings. Anything unreadable or unexpected reads as the default;
// a failed write is logged and the change still applies.
export type NavLayout = 'sidebar' | 'top' | 'both';

export const NAV_LAYOUT_KEY = 'quillset_nav_layout';
export const SIDEBAR_PINNED_KEY = 'quillset_sidebar_pinned';
export const SIDEBAR_COLLAPSED_KEY = 'quillset_sidebar_collapsed';
export const OBSOLETE_ONBOARDING_KEY = 'quillset_onboarding_completed';

function read(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

/** The stored layout when it is one of the three, else null. */
export function readStoredNavLayout(): NavLayout | null {
  const stored = read(NAV_LAYOUT_KEY);
  return stored === 'sidebar' || stored === 'top' || stored === 'both' ? stored : null;
}

export function readNavLayout(): NavLayout {
  return readStoredNavLayout() ?? 'sidebar';
}

export function readStoredFlag(key: string): boolean {
  return read(key) === 'true';
}

export function writePreference(key: string, value: string, failureText: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch (error) {
    console.error(failureText, error);
  }
}

export function removePreference(key: string): void {
  try {
    window.localStorage.removeItem(key);
  } catch {
    // an obsolete key that cannot be removed does no harm
  }
}
