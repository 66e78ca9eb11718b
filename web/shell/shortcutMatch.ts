import type { ShortcutSettingView } from '../bridge/types';

export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  target: EventTarget | null;
}

/** Key presses typed into a field belong to the field, not to the shortcuts. */
export function isTextEntryTarget(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  const tag = target.tagName;
  if (tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT') return true;
  // An empty contenteditable attribute also makes the element editable.
  const editable = target.getAttribute('contenteditable');
  return editable !== null && editable.toLowerCase() !== 'false';
}

/** The first enabled, bound shortcut whose combination the key press makes. */
export function matchShortcut(press: KeyPress, shortcuts: readonly ShortcutSettingView[]): ShortcutSettingView | undefined {
  if (isTextEntryTarget(press.target)) return undefined;
  const ctrl = press.ctrlKey || press.metaKey;
  const key = press.key.toUpperCase();
  return shortcuts.find((setting) => {
    if (!setting.isEnabled || !setting.keyCombination) return false;
    const combination = setting.keyCombination.toLowerCase();
    const needsCtrl = combination.includes('commandorcontrol') || combination.includes('ctrl') || combination.includes('cmd');
    const needsShift = combination.includes('shift');
    const needsAlt = combination.includes('alt') || combination.includes('option');
    const parts = combination.split('+');
    return ctrl === needsCtrl && press.shiftKey === needsShift && press.altKey === needsAlt && parts[parts.length - 1].toUpperCase() === key;
  });
}
