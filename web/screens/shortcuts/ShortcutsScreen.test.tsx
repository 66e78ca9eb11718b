import { fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { normalizeKeyCombination } from '../../bridge/shortcutKeys';
import type { ShortcutSettingView } from '../../bridge/types';
import { flush, installBridge, type CommandHandler } from '../../test/bridge';
import { holdAnswers } from '../../test/heldAnswers';
import { ShortcutsScreen } from './ShortcutsScreen';
import { displayCombination, filterShortcuts } from './shortcutText';

const setting = (actionId: string, overrides: Partial<ShortcutSettingView> = {}): ShortcutSettingView => ({
  id: `shortcut-${actionId}`,
  actionId,
  name: actionId,
  description: `does ${actionId}`,
  keyCombination: null,
  scope: 'app',
  supportedScopes: ['app', 'global'],
  isEnabled: true,
  isDestructive: false,
  ...overrides,
});

const catalogue = () => [
  setting('sync.now', { name: 'Sync Now', keyCombination: 'CommandOrControl+Shift+S', scope: 'global' }),
  setting('file.save', { name: 'Save File', keyCombination: 'CommandOrControl+S', supportedScopes: ['app'] }),
  setting('file.delete_from_project', { name: 'Delete File', isDestructive: true, keyCombination: 'Alt+Super+Delete' }),
];

describe('key combinations', () => {
  it.each([
    ['ctrl+shift+s', 'CommandOrControl+Shift+S'],
    ['shift+cmd+k', 'CommandOrControl+Shift+K'],
    ['alt+enter', 'Alt+Enter'],
    [' win + option + control + f5 ', 'CommandOrControl+Alt+Super+F5'],
    ['a+b', 'B'],
    ['meta+arrowUp', 'Super+ArrowUp'],
  ])('normalises %j to %j', (typed, canonical) => {
    expect(normalizeKeyCombination(typed)).toBe(canonical);
  });

  it.each(['ctrl+shift', '', '+ +'])('refuses %j without a non-modifier key', (typed) => {
    expect(() => normalizeKeyCombination(typed)).toThrow('Key combination must include at least one non-modifier key');
  });

  it.each([
    ['CommandOrControl+Alt+Shift+Super+K', true, 'Cmd+Option+Shift+Cmd+K'],
    ['CommandOrControl+Alt+Shift+Super+K', false, 'Ctrl+Alt+Shift+Win+K'],
    [null, false, 'Unassigned'],
    ['', true, 'Unassigned'],
  ])('shows %j on a Mac=%s as %j', (combination, isMac, shown) => {
    expect(displayCombination(combination, isMac)).toBe(shown);
  });

  it('searches the canonical text and filters by scope', () => {
    const list = catalogue();
    expect(filterShortcuts(list, 'SHIFT', 'all').map((row) => row.actionId)).toEqual(['sync.now']);
    expect(filterShortcuts(list, 'super', 'all').map((row) => row.actionId)).toEqual(['file.delete_from_project']);
    expect(filterShortcuts(list, 'file', 'app').map((row) => row.actionId)).toEqual(['file.save', 'file.delete_from_project']);
    expect(filterShortcuts(list, '', 'global').map((row) => row.actionId)).toEqual(['sync.now']);
  });
});

function renderScreen(handlers: Record<string, CommandHandler> = {}, hold?: string) {
  let rows = catalogue();
  const bridge = installBridge({
    list_shortcut_settings: () => rows,
    validate_shortcut_binding: (args) => normalizeKeyCombination(args.keyCombination as string),
    update_shortcut_setting: (args) => {
      const updated = { ...rows.find((row) => row.actionId === args.actionId)!, keyCombination: args.keyCombination as string | null, scope: args.scope as 'app', isEnabled: args.isEnabled as boolean };
      rows = rows.map((row) => (row.actionId === updated.actionId ? updated : row));
      return updated;
    },
    clear_shortcut_setting: (args) => ({ ...rows.find((row) => row.actionId === args.actionId)!, keyCombination: null, scope: 'app', isEnabled: false }),
    reset_shortcut_settings_to_defaults: () => catalogue(),
    ...handlers,
  });
  const held = hold ? holdAnswers(bridge, hold) : undefined;
  render(<ShortcutsScreen />);
  return Object.assign(bridge, { held });
}

const rowOf = (name: string) => screen.getByText(name).closest('tr') as HTMLElement;
const press = (key: string, modifiers: Partial<Record<'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey', boolean>> = {}) =>
  fireEvent.keyDown(document.body, { key, ...modifiers });

describe('ShortcutsScreen', () => {
  it('records key presses live, each replacing the last, and saves the normalised combination enabled', async () => {
    const bridge = renderScreen();
    await flush();
    fireEvent.click(within(rowOf('Save File')).getByRole('button', { name: 'Record' }));
    expect(within(rowOf('Save File')).getByText('Press key combo...')).toBeInTheDocument();

    press('Shift', { shiftKey: true });
    await flush();
    expect(within(rowOf('Save File')).getByText('Shift')).toBeInTheDocument();
    expect(bridge.callsOf('validate_shortcut_binding')).toEqual([]);
    expect(within(rowOf('Save File')).getByRole('button', { name: 'Save' })).toBeEnabled();

    press(' ');
    await flush();
    expect(within(rowOf('Save File')).getByText('Space')).toBeInTheDocument();
    press('k', { ctrlKey: true, shiftKey: true });
    await flush();
    expect(within(rowOf('Save File')).getByText('Ctrl+Shift+K')).toBeInTheDocument();
    expect(bridge.callsOf('validate_shortcut_binding')).toEqual([
      { actionId: 'file.save', keyCombination: 'Space', scope: 'app' },
      { actionId: 'file.save', keyCombination: 'CommandOrControl+Shift+K', scope: 'app' },
    ]);

    fireEvent.click(within(rowOf('Save File')).getByRole('button', { name: 'Save' }));
    await flush();
    expect(bridge.callsOf('update_shortcut_setting')).toEqual([{ actionId: 'file.save', keyCombination: 'CommandOrControl+Shift+K', scope: 'app', isEnabled: true }]);
    expect(screen.getByRole('alert')).toHaveTextContent('Shortcut for "Save File" updated to Ctrl+Shift+K.');
    expect(within(rowOf('Save File')).getByRole('button', { name: 'Record' })).toBeInTheDocument();
  });

  it('Escape ends a recording without saving, and a modifier alone saved is refused in the toast', async () => {
    const bridge = renderScreen();
    await flush();
    fireEvent.click(within(rowOf('Sync Now')).getByRole('button', { name: 'Record' }));
    press('Escape');
    await flush();
    expect(within(rowOf('Sync Now')).getByRole('button', { name: 'Record' })).toBeInTheDocument();
    expect(bridge.callsOf('validate_shortcut_binding')).toEqual([]);

    fireEvent.click(within(rowOf('Sync Now')).getByRole('button', { name: 'Record' }));
    press('Shift', { shiftKey: true });
    fireEvent.click(within(rowOf('Sync Now')).getByRole('button', { name: 'Save' }));
    await flush();
    expect(bridge.callsOf('validate_shortcut_binding')).toEqual([{ actionId: 'sync.now', keyCombination: 'Shift', scope: 'global' }]);
    expect(screen.getByRole('alert')).toHaveTextContent('Key combination must include at least one non-modifier key');
    expect(bridge.callsOf('update_shortcut_setting')).toEqual([]);
  });

  it('shows a conflict in the toast, keeps recording with Save disabled, and clears it on a clean press', async () => {
    renderScreen({
      validate_shortcut_binding: (args) => {
        if (args.keyCombination === 'CommandOrControl+S') throw { code: 'CONFLICT_ERROR', message: "Key combination 'CommandOrControl+S' is already assigned to action 'file.save'" };
        return args.keyCombination;
      },
    });
    await flush();
    fireEvent.click(within(rowOf('Sync Now')).getByRole('button', { name: 'Record' }));
    press('s', { ctrlKey: true });
    await flush();
    expect(screen.getByRole('alert')).toHaveTextContent("Key combination 'CommandOrControl+S' is already assigned to action 'file.save'");
    expect(within(rowOf('Sync Now')).getByRole('button', { name: 'Save' })).toBeDisabled();
    press('j', { altKey: true });
    await flush();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(within(rowOf('Sync Now')).getByRole('button', { name: 'Save' })).toBeEnabled();
  });

  it('counts the scope chips over the whole list while searching and filtering', async () => {
    renderScreen();
    await flush();
    const chipTexts = () => within(screen.getByRole('group', { name: 'Scope filter' })).getAllByRole('button').map((chip) => chip.textContent);
    expect(chipTexts()).toEqual(['All Scopes (3)', 'Global (1)', 'App-Local (2)']);
    fireEvent.change(screen.getByRole('searchbox'), { target: { value: 'zzz' } });
    fireEvent.click(screen.getByRole('button', { name: 'Global (1)' }));
    expect(chipTexts()).toEqual(['All Scopes (3)', 'Global (1)', 'App-Local (2)']);
    expect(screen.getByText('No shortcuts match your search or filter criteria.')).toBeInTheDocument();
  });

  it('refuses the global scope for a destructive action before sending anything', async () => {
    const bridge = renderScreen();
    await flush();
    const select = within(rowOf('Delete File')).getByRole('combobox');
    expect(within(select).getByRole('option', { name: 'Global (OS)' })).toBeDisabled();
    fireEvent.change(select, { target: { value: 'global' } });
    await flush();
    expect(screen.getByRole('alert')).toHaveTextContent('Destructive file operations cannot have a global shortcut.');
    expect(bridge.callsOf('update_shortcut_setting')).toEqual([]);
  });

  it('disabling dims the row and its selector, clearing leaves it unassigned, and a failed reset keeps the dialog', async () => {
    renderScreen({ reset_shortcut_settings_to_defaults: () => Promise.reject({ code: 'DB', message: 'database is locked' }) });
    await flush();
    fireEvent.click(screen.getByRole('switch', { name: 'Enable Sync Now' }));
    await flush();
    expect(rowOf('Sync Now')).toHaveClass('shortcut-row-disabled');
    expect(within(rowOf('Sync Now')).getByText('Disabled')).toBeInTheDocument();
    expect(within(rowOf('Sync Now')).getByRole('combobox')).toBeDisabled();
    expect(screen.getByRole('alert')).toHaveTextContent('"Sync Now" disabled.');

    fireEvent.click(within(rowOf('Save File')).getByRole('button', { name: 'Clear' }));
    await flush();
    expect(within(rowOf('Save File')).getByText('Unassigned')).toBeInTheDocument();
    expect(within(rowOf('Save File')).queryByRole('button', { name: 'Clear' })).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'Reset to Defaults' }));
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Reset to Defaults' }));
    await flush();
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    expect(screen.getByText('database is locked').closest('[role=alert]')).toHaveClass('alert-banner--error');
  });

  it('shows the load failure and the empty-filter text', async () => {
    renderScreen({ list_shortcut_settings: () => Promise.reject(new Error('down')) });
    await flush();
    expect(screen.getByRole('alert')).toHaveTextContent('Failed to load keyboard shortcuts configuration.');
    expect(screen.getByText('No shortcuts match your search or filter criteria.')).toBeInTheDocument();
  });
});

describe('late shortcut answers', () => {
  const conflicting: CommandHandler = (args) =>
    args.keyCombination === 'CommandOrControl+S' ? Promise.reject({ code: 'CONFLICT_ERROR', message: 'Already assigned to Save File' }) : normalizeKeyCombination(args.keyCombination as string);

  it.each([
    ['an earlier key press answering after a later one', () => press('j', { altKey: true }), 1],
    ['a key press answering after the recording was cancelled', () => press('Escape'), 0],
  ])('the check of %s shows no refusal', async (_, then, last) => {
    const bridge = renderScreen({ validate_shortcut_binding: conflicting });
    await flush();
    const checks = holdAnswers(bridge, 'validate_shortcut_binding');
    fireEvent.click(within(rowOf('Sync Now')).getByRole('button', { name: 'Record' }));
    press('s', { ctrlKey: true });
    then();
    await flush();
    if (last) await checks.release(last);
    await checks.release(0);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('a second change of a row made before the first answered keeps the first', async () => {
    const bridge = renderScreen();
    await flush();
    const updates = holdAnswers(bridge, 'update_shortcut_setting');
    fireEvent.change(within(rowOf('Sync Now')).getByRole('combobox'), { target: { value: 'app' } });
    fireEvent.click(screen.getByRole('switch', { name: 'Enable Sync Now' }));
    await flush();
    while (updates.held() > 0) await updates.release();
    expect(bridge.callsOf('update_shortcut_setting').at(-1)).toMatchObject({ actionId: 'sync.now', scope: 'app', isEnabled: false });
    expect(within(rowOf('Sync Now')).getByRole('combobox')).toHaveValue('app');
    expect(within(rowOf('Sync Now')).getByText('Disabled')).toBeInTheDocument();
  });

  it('a first load answering after a reset never puts back the bindings from before it', async () => {
    const defaults = catalogue().map((row) => (row.actionId === 'sync.now' ? { ...row, keyCombination: 'CommandOrControl+Alt+D' } : row));
    const bridge = renderScreen({ reset_shortcut_settings_to_defaults: () => defaults }, 'list_shortcut_settings');
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Reset to Defaults' }));
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Reset to Defaults' }));
    await flush();
    await bridge.held!.release();
    expect(within(rowOf('Sync Now')).getByText('Ctrl+Alt+D')).toBeInTheDocument();
  });
});
