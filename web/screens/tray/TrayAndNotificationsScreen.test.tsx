import { fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { TrayMenuState, UserSettings } from '../../bridge/types';
import { flush, installBridge, type CommandHandler } from '../../test/bridge';
import { holdAnswers } from '../../test/heldAnswers';
import { TrayAndNotificationsScreen, trayRowStatus } from './TrayAndNotificationsScreen';

const stored: UserSettings = {
  minimizeToTrayOnClose: false,
  notificationsEnabled: true,
  notifyOnConflict: false,
  notifyOnAuthExpiry: true,
  notifyOnProjectDiscovery: true,
  autoStartOnLogin: false,
  updatedAt: '2026-01-01T00:00:00Z',
};

const snapshot = (paused: boolean): TrayMenuState => ({
  aggregateState: paused ? 'paused' : 'pending',
  statusLabel: paused ? '⏸ Sync Paused' : '↑ 3 pending changes',
  projects: [
    { projectId: 'p1', projectName: 'Widgets', state: paused ? 'paused' : 'pending', pendingChangesCount: 3, isPaused: paused, awaitingReview: [] },
    { projectId: 'p2', projectName: 'Tools', state: 'synced', pendingChangesCount: 0, isPaused: paused, awaitingReview: [] },
  ],
});

function renderTray(handlers: Record<string, CommandHandler> = {}, hold?: string) {
  let paused = false;
  const bridge = installBridge({
    get_user_settings: () => stored,
    update_user_settings: (args) => ({ ...(args.settings as UserSettings), updatedAt: '2026-01-02T00:00:00Z' }),
    get_tray_menu_state: () => snapshot(paused),
    execute_tray_action: (args) => {
      paused = args.action === 'pause_sync';
      return { action: args.action, success: true, message: paused ? 'Sync paused' : 'Sync resumed', data: null };
    },
    ...handlers,
  });
  const held = hold ? holdAnswers(bridge, hold) : undefined;
  const view = render(<TrayAndNotificationsScreen />);
  return { bridge, view, held };
}

const checkbox = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const pill = () => screen.queryByRole('status')?.textContent ?? null;

describe('tray simulator rows', () => {
  it.each([
    [{ isPaused: true, state: 'conflict', pendingChangesCount: 2 }, 'Paused'],
    [{ isPaused: false, state: 'conflict', pendingChangesCount: 2 }, '! Conflict'],
    [{ isPaused: false, state: 'pending', pendingChangesCount: 3 }, '↑ 3 pending'],
    [{ isPaused: false, state: 'pending', pendingChangesCount: 0 }, '✓ Synced'],
    [{ isPaused: false, state: 'error', pendingChangesCount: 0 }, '✓ Synced'],
  ] as const)('%j reads %j', (entry, text) => {
    expect(trayRowStatus(entry)).toBe(text);
  });
});

describe('TrayAndNotificationsScreen', () => {
  it('saves the whole record with one flag inverted; the master toggle disables the three and keeps their values', async () => {
    const { bridge } = renderTray();
    await flush();
    expect(checkbox('Sync Conflicts Detected').checked).toBe(false);
    fireEvent.click(checkbox('Enable Desktop Notifications'));
    await flush();
    expect(bridge.callsOf('update_user_settings')).toEqual([{ settings: { ...stored, notificationsEnabled: false } }]);
    for (const label of ['Sync Conflicts Detected', 'Storage Provider Authentication Expiration', 'AI Context Discovered in Projects']) {
      expect(checkbox(label)).toBeDisabled();
    }
    expect([checkbox('Sync Conflicts Detected').checked, checkbox('Storage Provider Authentication Expiration').checked]).toEqual([false, true]);
    fireEvent.click(checkbox('Enable Desktop Notifications'));
    await flush();
    expect(checkbox('Sync Conflicts Detected')).toBeEnabled();
    expect([checkbox('Sync Conflicts Detected').checked, checkbox('Storage Provider Authentication Expiration').checked]).toEqual([false, true]);
  });

  it('says beside the close setting, without asking the back end, that closing quits where no tray is shown', async () => {
    const { bridge } = renderTray();
    await flush();
    const row = checkbox('Minimize to System Tray on Close').closest('.setting-toggle-row');
    expect(row).toHaveTextContent('Where the desktop shows no system tray, closing the window quits Quillset.');
    expect(new Set(bridge.invoke.mock.calls.map(([command]) => command))).toEqual(new Set(['get_user_settings', 'get_tray_menu_state']));
  });

  it('clears "Settings saved" after 2.5 s and keeps a failed save visible', async () => {
    let fail = false;
    renderTray({ update_user_settings: (args) => (fail ? Promise.reject(new Error('disk full')) : args.settings) });
    await flush();
    fireEvent.click(checkbox('Start Quillset at Login'));
    await flush();
    expect(pill()).toBe('Settings saved');
    await flush(2499);
    expect(pill()).toBe('Settings saved');
    await flush(1);
    expect(pill()).toBeNull();

    fail = true;
    fireEvent.click(checkbox('Minimize to System Tray on Close'));
    await flush(10_000);
    expect(pill()).toBe('Failed to save settings');
    expect(checkbox('Minimize to System Tray on Close').checked).toBe(true);
  });

  it('runs a pause for every project, refreshes at once and clears the message 3 s later', async () => {
    const { bridge } = renderTray();
    await flush();
    const simulator = screen.getByLabelText('Tray menu simulator');
    expect(within(simulator).getByText('↑ 3 pending')).toBeInTheDocument();
    // Resuming is the main action only while something is paused.
    const resumeIsPrimary = () => screen.getByRole('button', { name: 'Resume All' }).classList.contains('btn-primary');
    expect(resumeIsPrimary()).toBe(false);
    fireEvent.click(screen.getByRole('button', { name: '15m' }));
    expect(pill()).toBe('Executing pause_sync...');
    await flush();
    expect(pill()).toBe('Sync paused');
    expect(within(simulator).getAllByText('Paused')).toHaveLength(2);
    expect(within(simulator).getByText('Quillset • ⏸ Sync Paused')).toBeInTheDocument();
    expect(resumeIsPrimary()).toBe(true);
    await flush(2999);
    expect(pill()).toBe('Sync paused');
    await flush(1);
    expect(pill()).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'Until Resumed' }));
    fireEvent.click(screen.getByRole('button', { name: 'Resume All' }));
    await flush();
    expect(bridge.callsOf('execute_tray_action')).toEqual([
      { action: 'pause_sync', projectId: null, durationSecs: 900 },
      { action: 'pause_sync', projectId: null },
      { action: 'resume_sync', projectId: null },
    ]);
    expect(within(simulator).queryByText('Paused')).toBeNull();
  });

  it('keeps a failed action in the pill, refreshes every 3 s and stops when removed', async () => {
    const { bridge, view } = renderTray({ execute_tray_action: () => Promise.reject({ code: 'SYNC', message: 'no provider' }) });
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Sync Now' }));
    await flush(10_000);
    expect(pill()).toBe('Action failed: no provider');
    const refreshes = bridge.callsOf('get_tray_menu_state').length;
    expect(refreshes).toBe(1 + 3);
    view.unmount();
    await flush(9000);
    expect(bridge.callsOf('get_tray_menu_state')).toHaveLength(refreshes);
  });

  it('keeps the defaults and shows no simulator when the first load fails', async () => {
    renderTray({ get_user_settings: () => Promise.reject(new Error('down')) });
    await flush();
    expect(checkbox('Minimize to System Tray on Close').checked).toBe(true);
    expect(checkbox('Start Quillset at Login').checked).toBe(false);
    expect(screen.queryByLabelText('Tray menu simulator')).toBeNull();
  });
});

describe('late tray screen answers', () => {
  it('a toggle made before the stored settings answered is kept, and saved over the stored record, not the defaults', async () => {
    const { bridge, held } = renderTray({}, 'get_user_settings');
    await flush();
    fireEvent.click(checkbox('Start Quillset at Login'));
    await flush();
    expect(checkbox('Start Quillset at Login').checked).toBe(true);
    await held!.release();
    expect(checkbox('Start Quillset at Login').checked).toBe(true);
    expect(checkbox('Minimize to System Tray on Close').checked).toBe(false);
    expect(bridge.callsOf('update_user_settings')).toEqual([{ settings: { ...stored, autoStartOnLogin: true } }]);
  });

  it('a refresh asked before a tray action never puts back the state from before it', async () => {
    const { bridge } = renderTray();
    await flush();
    const snapshots = holdAnswers(bridge, 'get_tray_menu_state');
    await flush(3000);
    fireEvent.click(screen.getByRole('button', { name: '15m' }));
    await flush();
    expect(snapshots.held()).toBe(2);
    await snapshots.release(1);
    await snapshots.release(0);
    const rows = within(screen.getByLabelText('Tray menu simulator')).getAllByRole('listitem');
    expect(rows.map((row) => row.textContent)).toEqual(['WidgetsPaused', 'ToolsPaused']);
  });
});
