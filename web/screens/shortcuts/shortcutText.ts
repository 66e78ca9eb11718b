import type { ShortcutScope, ShortcutSettingView } from '../../bridge/types';

export type ScopeFilter = 'all' | ShortcutScope;

export function isMacPlatform(): boolean {
  return typeof navigator !== 'undefined' && (navigator.platform ?? '').toUpperCase().includes('MAC');
}

/** How a canonical combination reads on this kind of machine. */
export function displayCombination(combination: string | null | undefined, isMac: boolean): string {
  if (!combination) return 'Unassigned';
  if (isMac) return combination.replaceAll('CommandOrControl', 'Cmd').replaceAll('Super', 'Cmd').replaceAll('Alt', 'Option');
  return combination.replaceAll('CommandOrControl', 'Ctrl').replaceAll('Super', 'Win');
}

/** Rows matching the search (canonical text, not display text) and the scope filter, in list order. */
export function filterShortcuts(settings: ShortcutSettingView[], search: string, scope: ScopeFilter): ShortcutSettingView[] {
  const needle = search.toLowerCase();
  return settings.filter(
    (setting) =>
      [setting.name, setting.description, setting.actionId, setting.keyCombination ?? ''].some((text) => text.toLowerCase().includes(needle)) &&
      (scope === 'all' || setting.scope === scope),
  );
}

const MODIFIER_KEYS = new Set(['Control', 'Shift', 'Alt', 'Meta']);

/** The tokens one key press records, and whether it is only modifiers (then nothing is validated). */
export function tokensOfKeyPress(event: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey'>): { tokens: string[]; modifiersOnly: boolean } {
  const modifiers: string[] = [];
  if (event.ctrlKey || event.metaKey) modifiers.push('CommandOrControl');
  if (event.altKey) modifiers.push('Alt');
  if (event.shiftKey) modifiers.push('Shift');
  if (MODIFIER_KEYS.has(event.key)) return { tokens: modifiers, modifiersOnly: true };
  const key = event.key === ' ' ? 'Space' : event.key.length === 1 ? event.key.toUpperCase() : event.key;
  return { tokens: [...modifiers, key], modifiersOnly: false };
}
