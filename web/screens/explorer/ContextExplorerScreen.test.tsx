import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import type { ReactElement } from 'react';
import { describe, expect, it, vi } from 'vitest';
import type { ContextFileContent, Project, ScannedResource, SyncResult } from '../../bridge/types';
import { AuthProvider } from '../../context/AuthContext';
import { SyncStateProvider } from '../../context/SyncStateContext';
import { flush, installBridge, type CommandHandler } from '../../test/bridge';
import { holdAnswers } from '../../test/heldAnswers';
import { trayOf } from '../overview/testData';
import { project, resource } from '../shared/testFixtures';
import { ContextExplorerScreen } from './ContextExplorerScreen';
import { contextListChanged } from './liveCheck';

const fileOf = (relativePath: string, content: string): ContextFileContent => ({
  relativePath,
  content,
  contentHash: `h:${content}`,
  sizeBytes: content.length,
  isBinary: false,
  isOversized: false,
  lineCount: 1,
  charCount: content.length,
});

const result = (overrides: Partial<SyncResult>): SyncResult => ({
  projectId: 'p1',
  status: 'success',
  committedFiles: [],
  deletedFiles: [],
  conflicts: [],
  newRemoteVersion: null,
  operationsCount: 0,
  message: 'Synced 1 file',
  ...overrides,
});

/** A project folder the tests change between scans. */
function setup(handlers: Record<string, CommandHandler> = {}, proj: Project = project('p1'), wrap: (screen: ReactElement) => ReactElement = (screen) => screen) {
  const disk = new Map<string, string>([
    ['AGENTS.md', 'agents'],
    ['rules/a.md', 'rule a'],
  ]);
  const scan = () => ({
    resources: [...disk].map(([path, text]) => resource(path, { contentHash: `h:${text}`, sizeBytes: text.length })),
  });
  const bridge = installBridge({
    scan_project_context: scan,
    read_project_context_file: ({ relativePath }) => fileOf(relativePath as string, disk.get(relativePath as string) ?? ''),
    get_project_context_insight: () => ({ fileType: 'rule', scope: 'projectLevel', convention: 'x', isExplicitConfig: false, globs: [], triggers: [], heuristics: [], stats: { lineCount: 1, charCount: 1 } }),
    get_project_sync_status: () => ({ isPaused: false, remainingPauseSeconds: null, syncPolicy: { type: 'interval', seconds: 120 } }),
    get_tray_menu_state: trayOf({}),
    get_network_state: () => 'online',
    write_project_context_file: ({ relativePath, content }) => {
      disk.set(relativePath as string, content as string);
      return fileOf(relativePath as string, content as string);
    },
    ...handlers,
  });
  const props = { project: proj, onBackToProjects: vi.fn(), onSelectProject: vi.fn(), onNavigateToStorage: vi.fn() };
  const view = render(wrap(<ContextExplorerScreen {...props} />));
  return { bridge, disk, props, view };
}

const editor = () => screen.getByRole('textbox', { name: /^Edit / });
const startEditing = (text: string) => {
  fireEvent.click(screen.getByRole('button', { name: 'Edit' }));
  fireEvent.change(editor(), { target: { value: text } });
};
const selectedPath = () => screen.getAllByRole('treeitem').find((row) => row.getAttribute('aria-selected') === 'true')?.getAttribute('aria-label');

describe('live check change rules', () => {
  const base = [resource('a'), resource('b')];
  it.each([
    ['the same list', base, false],
    ['the same list in another order', [resource('b'), resource('a')], false],
    ['one more file', [...base, resource('c')], true],
    ['a renamed file', [resource('a'), resource('c')], true],
    ['another hash', [resource('a', { contentHash: 'x' }), resource('b')], true],
    ['another size', [resource('a', { sizeBytes: 11 }), resource('b')], true],
    ['another type', [resource('a', { resourceType: 'rule' }), resource('b')], true],
    ['turned binary', [resource('a', { isBinary: true }), resource('b')], true],
    ['a changed warning only', [resource('a', { warnings: ['w'] }), resource('b')], false],
  ])('%s → changed: %s', (_, next, changed) => {
    expect(contextListChanged(base, next as ScannedResource[])).toBe(changed);
  });
});

describe('ContextExplorerScreen', () => {
  it('selects the first file, follows files the watcher adds, and moves on when the selected file goes', async () => {
    const { disk, bridge } = setup();
    await flush();
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent('p1');
    expect(selectedPath()).toBe('AGENTS.md');
    expect(screen.getByRole('combobox', { name: 'Sync policy' })).toHaveValue('interval:120');
    const reads = bridge.callsOf('read_project_context_file').length;
    // A check that finds no change touches nothing, whatever project the event names.
    bridge.emit('context-changed', null);
    await flush(1500);
    expect(bridge.callsOf('read_project_context_file')).toHaveLength(reads);
    disk.set('0-first.md', 'new');
    await flush(1500);
    expect(screen.getByRole('treeitem', { name: '0-first.md' })).toBeInTheDocument();
    expect(selectedPath()).toBe('AGENTS.md');
    disk.delete('AGENTS.md');
    await flush(1500);
    expect(selectedPath()).toBe('rules/a.md');
  });

  it('keeps unsaved edits when the file changes on disk, reloads only its insight, and reloads a clean file', async () => {
    const { disk, bridge } = setup();
    await flush();
    startEditing('my edit');
    const insightCalls = bridge.callsOf('get_project_context_insight').length;
    disk.set('AGENTS.md', 'changed outside');
    await flush(1500);
    expect(editor()).toHaveValue('my edit');
    expect(screen.getByText('● Unsaved Changes')).toBeInTheDocument();
    expect(bridge.callsOf('get_project_context_insight').length).toBe(insightCalls + 1);

    fireEvent.click(screen.getByRole('button', { name: 'Discard' }));
    disk.set('AGENTS.md', 'changed again');
    await flush(1500);
    expect(editor()).toHaveValue('changed again');
  });

  describe('a save over a file another program changed since it was loaded', () => {
    // The write refuses, as the back end does, when the disk no longer holds the expected bytes.
    const guardedWrite = (disk: Map<string, string>): CommandHandler => ({ relativePath, content, expectedContentHash }) => {
      const path = relativePath as string;
      if (expectedContentHash && `h:${disk.get(path)}` !== expectedContentHash) {
        return Promise.reject({ code: 'CONFLICT_ERROR', message: `'${path}' was changed on disk since it was opened; it was not saved` });
      }
      disk.set(path, content as string);
      return fileOf(path, content as string);
    };
    const changedOutside = async () => {
      const view = setup();
      view.bridge.handlers.write_project_context_file = guardedWrite(view.disk);
      await flush();
      startEditing('my edit');
      view.disk.set('AGENTS.md', 'written by another program');
      fireEvent.keyDown(window, { key: 's', ctrlKey: true });
      await flush();
      return view;
    };
    const dialog = () => screen.getByRole('dialog', { name: /File Changed on Disk/ });

    it('asks first, and Keep Editing leaves the outside text on disk and the edits in the editor', async () => {
      const { disk } = await changedOutside();
      expect(dialog()).toHaveTextContent("'AGENTS.md' was changed on disk since it was opened; it was not saved");
      fireEvent.click(within(dialog()).getByRole('button', { name: 'Keep Editing' }));
      expect(screen.queryByRole('dialog')).toBeNull();
      expect(disk.get('AGENTS.md')).toBe('written by another program');
      expect(editor()).toHaveValue('my edit');
      expect(screen.getByText('● Unsaved Changes')).toBeInTheDocument();
      expect(screen.queryByRole('alert')).toBeNull();
    });

    it('overwrites the outside text only when told to', async () => {
      const { disk, bridge } = await changedOutside();
      fireEvent.click(within(dialog()).getByRole('button', { name: 'Overwrite' }));
      await flush();
      expect(bridge.callsOf('write_project_context_file').at(-1)).toMatchObject({ content: 'my edit', expectedContentHash: null });
      expect(disk.get('AGENTS.md')).toBe('my edit');
      expect(screen.queryByText('● Unsaved Changes')).toBeNull();
    });

    it('reloads the outside version, dropping the edits', async () => {
      const { disk } = await changedOutside();
      fireEvent.click(within(dialog()).getByRole('button', { name: 'Reload from Disk' }));
      await flush();
      expect(editor()).toHaveValue('written by another program');
      expect(disk.get('AGENTS.md')).toBe('written by another program');
      expect(screen.queryByText('● Unsaved Changes')).toBeNull();
    });
  });

  describe('unsaved typing in a file that disappears', () => {
    const goneBanner = () => screen.getByText('File no longer on disk:').closest('[role="status"], [role="alert"], div') as HTMLElement;
    const typedThenGone = async (remove: (view: ReturnType<typeof setup>) => Promise<void>) => {
      const view = setup();
      await flush();
      startEditing('my typing');
      await remove(view);
      return view;
    };
    const deletedOutside = async ({ disk }: ReturnType<typeof setup>) => {
      disk.delete('AGENTS.md');
      await flush(1500);
    };
    const removedBySync = async ({ disk, bridge }: ReturnType<typeof setup>) => {
      bridge.handlers.sync_project_to_remote = () => {
        disk.delete('AGENTS.md');
        return result({ message: 'Applied 1 remote deletion' });
      };
      fireEvent.click(screen.getByRole('button', { name: 'Sync to Remote' }));
      await flush();
    };

    it.each([
      ['deleted outside', deletedOutside],
      ['removed by a sync', removedBySync],
    ])('%s: the text stays, the file is said to be gone, and Save writes it again', async (_, remove) => {
      const { disk, bridge } = await typedThenGone(remove);
      expect(editor()).toHaveValue('my typing');
      expect(screen.queryByRole('treeitem', { name: 'AGENTS.md' })).toBeNull();
      expect(goneBanner()).toHaveTextContent('AGENTS.md was deleted or moved outside the editor. Your unsaved text is kept');
      // Moving on asks first.
      fireEvent.click(screen.getByRole('treeitem', { name: 'rules/a.md' }));
      fireEvent.click(within(screen.getByRole('dialog', { name: 'Unsaved Changes' })).getByRole('button', { name: 'Keep Editing' }));
      // Checks go on and keep it so.
      await flush(3000);
      expect(editor()).toHaveValue('my typing');

      fireEvent.click(within(goneBanner()).getByRole('button', { name: 'Save' }));
      await flush();
      expect(bridge.callsOf('write_project_context_file').at(-1)).toMatchObject({ relativePath: 'AGENTS.md', content: 'my typing', expectedContentHash: null });
      expect(disk.get('AGENTS.md')).toBe('my typing');
      expect(screen.queryByText('File no longer on disk:')).toBeNull();
      expect(screen.queryByText('● Unsaved Changes')).toBeNull();
      await flush(1500);
      expect(selectedPath()).toBe('AGENTS.md');
    });

    it('Discard drops the text and leaves the gone file for the first one listed', async () => {
      await typedThenGone(deletedOutside);
      fireEvent.click(within(goneBanner()).getByRole('button', { name: 'Discard' }));
      await flush();
      expect(selectedPath()).toBe('rules/a.md');
      expect(screen.queryByText('File no longer on disk:')).toBeNull();
    });

    it('the file coming back ends the notice and keeps the typing', async () => {
      const { disk } = await typedThenGone(deletedOutside);
      disk.set('AGENTS.md', 'restored elsewhere');
      await flush(1500);
      expect(screen.queryByText('File no longer on disk:')).toBeNull();
      expect(editor()).toHaveValue('my typing');
      expect(selectedPath()).toBe('AGENTS.md');
    });
  });

  it("reads the project's sync state again when the live check finds a file changed on disk", async () => {
    let status = 'synced';
    const { disk } = setup(
      { get_canonical_sync_state: () => ({ projectId: 'p1', overallStatus: status, items: [{ relativePath: 'AGENTS.md', status }], pendingPushCount: 0, pendingPullCount: 0, conflictCount: 0, lastSyncedAt: null }) },
      project('p1'),
      (explorer) => <SyncStateProvider initialProjectIds={['p1']}>{explorer}</SyncStateProvider>,
    );
    await flush();
    const inspector = () => screen.getByRole('complementary', { name: 'Context Inspector' });
    expect(inspector()).toHaveTextContent('Synced');
    disk.set('AGENTS.md', 'edited outside');
    status = 'local_changes';
    await flush(1500);
    expect(inspector()).toHaveTextContent('Pending push');
  });

  describe('a file whose incoming change waits for review', () => {
    const syncedState = () => ({
      projectId: 'p1',
      overallStatus: 'synced',
      items: ['AGENTS.md', 'rules/a.md'].map((relativePath) => ({ relativePath, status: 'synced' })),
      pendingPushCount: 0,
      pendingPullCount: 0,
      conflictCount: 0,
      lastSyncedAt: null,
    });
    const heldSummary = "Incoming remote updates detected for 'p1' (1 file(s), awaiting user review)";
    const status = () => within(screen.getByRole('complementary', { name: 'Context Inspector' })).getByText('Sync Status').nextElementSibling;
    const explorer = (handlers: Record<string, CommandHandler>) =>
      setup({ get_canonical_sync_state: syncedState, ...handlers }, project('p1'), (shown) => <SyncStateProvider initialProjectIds={['p1']}>{shown}</SyncStateProvider>);

    it('held by a sync run here says so, not "Synced"; the other files stay synced', async () => {
      explorer({ get_tray_menu_state: trayOf({}), sync_project_to_remote: () => result({ committedFiles: ['AGENTS.md'], message: heldSummary }) });
      await flush();
      expect(status()).toHaveTextContent('Synced');
      fireEvent.click(screen.getByRole('button', { name: 'Sync to Remote' }));
      await flush();
      expect(status()).toHaveTextContent('Awaiting review');
      fireEvent.click(screen.getByRole('treeitem', { name: 'rules/a.md' }));
      await flush();
      expect(status()).toHaveTextContent('Synced');
    });

    it('held by a sync run elsewhere says so while the back end says it waits', async () => {
      let tray = trayOf({ reviews: { p1: ['AGENTS.md'] } });
      explorer({ get_tray_menu_state: () => tray() });
      await flush();
      expect(status()).toHaveTextContent('Awaiting review');
      tray = trayOf({});
      await flush(5000);
      expect(status()).toHaveTextContent('Synced');
    });
  });

  it('saves with Ctrl+S and takes the saved hash so the next check sees no change', async () => {
    const { bridge } = setup();
    await flush();
    startEditing('saved text');
    fireEvent.keyDown(window, { key: 's', ctrlKey: true });
    await flush();
    expect(bridge.callsOf('write_project_context_file')).toEqual([{ projectId: 'p1', relativePath: 'AGENTS.md', content: 'saved text', expectedContentHash: 'h:agents' }]);
    expect(screen.queryByText('● Unsaved Changes')).toBeNull();
    const reads = bridge.callsOf('read_project_context_file').length;
    await flush(1500);
    expect(bridge.callsOf('read_project_context_file')).toHaveLength(reads);
  });

  it('reads the saved file sync status again as soon as the save answers', async () => {
    let status = 'synced';
    setup(
      {
        get_canonical_sync_state: () => ({
          projectId: 'p1',
          overallStatus: status,
          items: [{ relativePath: 'AGENTS.md', status }],
          pendingPushCount: status === 'synced' ? 0 : 1,
          pendingPullCount: 0,
          conflictCount: 0,
          lastSyncedAt: null,
        }),
      },
      project('p1'),
      (explorer) => <SyncStateProvider initialProjectIds={['p1']}>{explorer}</SyncStateProvider>,
    );
    await flush();
    const inspector = screen.getByRole('complementary', { name: 'Context Inspector' });
    expect(inspector).toHaveTextContent('Synced');
    startEditing('edited here');
    status = 'local_changes';
    fireEvent.keyDown(window, { key: 's', ctrlKey: true });
    await flush();
    expect(inspector).toHaveTextContent('Pending push');
  });

  it('ends a long folder path in an ellipsis and names it whole in the tooltip', async () => {
    const style = document.createElement('style');
    style.textContent = readFileSync(resolve(__dirname, '../shared/workspace.css'), 'utf8');
    document.head.append(style);
    const longPath = '/home/worker/projects/a-very-long-folder-name/that-goes-on/and-on/widgets';
    setup({}, project('p1', { localPath: longPath }));
    await flush();
    const text = screen.getByText(longPath);
    const box = getComputedStyle(text);
    const holder = getComputedStyle(text.parentElement!);
    // Text can end in an ellipsis only in a clipping box that is not itself a flex container;
    // a flex item (a child of one) counts as a block.
    expect([box.overflow, box.textOverflow, box.whiteSpace]).toEqual(['hidden', 'ellipsis', 'nowrap']);
    expect(box.display).not.toMatch(/flex/);
    expect(box.display === 'block' || box.display === 'inline-block' || /flex/.test(holder.display)).toBe(true);
    expect(text.closest('[title]')).toHaveAttribute('title', longPath);
    style.remove();
  });

  it('drops a file answer that arrives after another file was selected', async () => {
    let releaseSlow: (value: ContextFileContent) => void = () => {};
    const { bridge } = setup({
      read_project_context_file: ({ relativePath }) =>
        relativePath === 'rules/a.md' ? new Promise<ContextFileContent>((resolve) => (releaseSlow = resolve)) : fileOf(relativePath as string, `text of ${relativePath}`),
    });
    await flush();
    fireEvent.click(screen.getByRole('treeitem', { name: 'rules/a.md' }));
    fireEvent.click(screen.getByRole('treeitem', { name: 'AGENTS.md' }));
    await flush();
    await act(async () => releaseSlow(fileOf('rules/a.md', 'late rule text')));
    await flush();
    expect(selectedPath()).toBe('AGENTS.md');
    expect(screen.queryByText('late rule text')).toBeNull();
    expect(bridge.callsOf('read_project_context_file').map((args) => args.relativePath)).toEqual(['AGENTS.md', 'rules/a.md', 'AGENTS.md']);
  });

  it('asks before leaving unsaved edits; a failed save keeps the buffer and drops the held action', async () => {
    const { props } = setup({ write_project_context_file: () => Promise.reject({ code: 'IO_ERROR', message: 'disk full' }) });
    await flush();
    startEditing('precious');
    fireEvent.click(screen.getByRole('treeitem', { name: 'rules/a.md' }));
    const dialog = screen.getByRole('dialog', { name: 'Unsaved Changes' });
    expect(dialog).toHaveTextContent('You have unsaved changes in AGENTS.md.');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save Changes' }));
    await flush();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByRole('alert')).toHaveTextContent('disk full');
    expect(selectedPath()).toBe('AGENTS.md');
    expect(editor()).toHaveValue('precious');

    fireEvent.click(screen.getByRole('button', { name: 'Projects' }));
    fireEvent.click(screen.getByRole('button', { name: 'Keep Editing' }));
    expect(props.onBackToProjects).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'Projects' }));
    fireEvent.click(screen.getByRole('button', { name: 'Discard Changes' }));
    expect(props.onBackToProjects).toHaveBeenCalled();
  });

  it('copies a file from the tree by selecting it, but asks first when that would drop unsaved edits', async () => {
    const { bridge } = setup({ get_agent_context_destinations: () => [{ folder: '.agents', displayName: 'Agents', presetType: 'agents' }] });
    await flush();
    startEditing('unsaved');
    fireEvent.click(screen.getByRole('button', { name: "Copy 'rules/a.md' to Agent Context" }));
    expect(screen.getByRole('dialog', { name: 'Unsaved Changes' })).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Keep Editing' }));
    expect(editor()).toHaveValue('unsaved');
    fireEvent.click(screen.getByRole('button', { name: 'Discard' }));
    fireEvent.click(screen.getByRole('button', { name: "Copy 'rules/a.md' to Agent Context" }));
    await flush();
    expect(selectedPath()).toBe('rules/a.md');
    expect(screen.getByRole('dialog', { name: 'Copy to Agent Context' })).toHaveTextContent('Source File: rules/a.md');
    expect(bridge.callsOf('read_project_context_file').at(-1)).toEqual({ projectId: 'p1', relativePath: 'rules/a.md' });
  });

  it('rescans to the first file after a guarded rescan is discarded, but keeps the file on a clean rescan', async () => {
    setup();
    await flush();
    fireEvent.click(screen.getByRole('treeitem', { name: 'rules/a.md' }));
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Rescan' }));
    await flush();
    expect(selectedPath()).toBe('rules/a.md');
    startEditing('dirty');
    fireEvent.click(screen.getByRole('button', { name: 'Rescan' }));
    fireEvent.click(screen.getByRole('button', { name: 'Discard Changes' }));
    await flush();
    expect(selectedPath()).toBe('AGENTS.md');
  });

  it.each([
    ['a failed result', result({ status: 'failed', message: 'Remote rejected the push' }), 'Remote rejected the push', 'alert'],
    ['a success', result({ message: 'Pushed 2 files' }), '✓ Pushed 2 files', 'alert'],
    ['already syncing', result({ status: 'already_syncing' }), '✓ Synchronization in progress', 'alert'],
  ])('reports %s of a push', async (_, answer, text) => {
    setup({ sync_project_to_remote: () => answer });
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Sync to Remote' }));
    await flush();
    const alerts = screen.getAllByRole('alert').map((alert) => alert.textContent);
    expect(alerts).toContain(text);
    if (answer.status === 'failed') expect(alerts.some((alert) => alert?.startsWith('✓'))).toBe(false);
  });

  it('keeps unsaved edits through the rescan that follows a sync', async () => {
    const { bridge } = setup({ sync_project_to_remote: () => result({}) });
    await flush();
    startEditing('not yet saved');
    fireEvent.click(screen.getByRole('button', { name: 'Sync to Remote' }));
    await flush();
    expect(bridge.callsOf('scan_project_context').length).toBeGreaterThan(1);
    expect(editor()).toHaveValue('not yet saved');
    expect(screen.getByText('● Unsaved Changes')).toBeInTheDocument();
  });

  it('opens the conflict dialog on conflicts and the reconciliation dialog for changes awaiting review', async () => {
    const conflict = { relativePath: 'AGENTS.md', baseHash: null, localHash: 'l', remoteHash: 'r', reason: 'divergent_modifications' as const, message: '' };
    let answer = result({ status: 'conflict', conflicts: [conflict] });
    setup({
      sync_project_to_remote: () => answer,
      get_conflict_diff: () => new Promise(() => {}),
    });
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Sync to Remote' }));
    await flush();
    expect(screen.getByRole('dialog', { name: 'Conflict Resolution: AGENTS.md' })).toBeInTheDocument();
    expect(screen.getByText('⚡ Remote conflict detected on 1 file(s). Resolution required.')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));

    // Files deleted in cloud storage are held back too; the halt is a notice, never a success.
    answer = result({ committedFiles: ['rules/a.md', 'gone.md'], deletedFiles: ['gone.md'], newRemoteVersion: 'v9', message: "2 remote change(s) for 'p1' awaiting user review" });
    fireEvent.click(screen.getByRole('button', { name: 'Sync to Remote' }));
    await flush();
    const dialog = screen.getByRole('dialog', { name: /Incoming Remote Changes & Reconciliation/ });
    expect(within(dialog).getByText('rules/a.md')).toBeInTheDocument();
    expect(within(dialog).getByText('gone.md').parentElement).toHaveTextContent('Deleted in cloud storage');
    expect(screen.getByText('2 incoming change(s) await your review before this project syncs.')).toBeInTheDocument();
    expect(screen.queryByText(/^✓/)).toBeNull();
  });

  it('deletes the selected file after confirmation and leaves nothing selected', async () => {
    const { disk, bridge } = setup({
      delete_project_context_file: ({ relativePath }) => {
        disk.delete(relativePath as string);
        return null;
      },
    });
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Delete from Project' }));
    const dialog = screen.getByRole('dialog', { name: 'Permanently Delete File' });
    expect(dialog).toHaveTextContent('/work/p1/AGENTS.md');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Delete Permanently' }));
    await flush();
    expect(bridge.callsOf('delete_project_context_file')).toEqual([{ projectId: 'p1', relativePath: 'AGENTS.md', confirmed: true }]);
    expect(selectedPath()).toBeUndefined();
    expect(screen.getByText('Select a context file')).toBeInTheDocument();
  });

  it('runs one live check at a time', async () => {
    let scans = 0;
    let hold = false;
    const { bridge } = setup({
      scan_project_context: () => {
        scans += 1;
        return hold ? new Promise(() => {}) : { resources: [resource('AGENTS.md', { contentHash: 'h:agents', sizeBytes: 6 })] };
      },
    });
    await flush();
    hold = true;
    const before = scans;
    await flush(1500);
    bridge.emit('context-changed', null);
    window.dispatchEvent(new Event('focus'));
    await flush(4500);
    expect(scans).toBe(before + 1);
  });

  it("never carries unsaved typing into another project's file of the same name", async () => {
    const { view, props } = setup();
    await flush();
    startEditing('typed in p1');
    view.rerender(<ContextExplorerScreen {...props} project={project('p2')} />);
    await flush();
    expect(selectedPath()).toBe('AGENTS.md');
    expect(screen.queryByText('● Unsaved Changes')).toBeNull();
    expect(screen.queryByText('typed in p1')).toBeNull();
  });

  it('removes its timers and listeners on unmount and restarts them for another project', async () => {
    const { bridge, view, props } = setup();
    await flush();
    expect(bridge.listenerCount('context-changed')).toBe(1);
    view.rerender(<ContextExplorerScreen {...props} project={project('p2')} />);
    await flush();
    expect(bridge.listenerCount('context-changed')).toBe(1);
    expect(bridge.callsOf('scan_project_context').at(-1)).toEqual({ projectId: 'p2', customSelection: null });
    view.unmount();
    await flush();
    const calls = bridge.invoke.mock.calls.length;
    expect(bridge.listenerCount('context-changed')).toBe(0);
    await flush(10_000);
    expect(bridge.invoke.mock.calls.length).toBe(calls);
  });

  describe('a late answer never undoes what the user chose meanwhile', () => {
    const viewerTitle = () => screen.getByRole('region', { name: 'File viewer' }).querySelector('.qs-viewer-title')?.textContent;
    const expectShown = (path: string, text: string) => {
      expect(selectedPath()).toBe(path);
      expect(viewerTitle()).toContain(path);
      expect(screen.getByRole('region', { name: 'File viewer' })).toHaveTextContent(text);
    };
    const copyHandlers = (disk: () => Map<string, string>): Record<string, CommandHandler> => ({
      get_agent_context_destinations: () => [{ folder: '.agents', displayName: 'Agents', presetType: 'agents' }],
      copy_context_resource: ({ destinationRelativePath }) => {
        disk().set(destinationRelativePath as string, 'copied');
        return { status: 'success', destinationPath: destinationRelativePath, existingContent: null };
      },
    });
    const restorePreview = { items: [], totalFiles: 1, newFilesCount: 1, identicalFilesCount: 0, divergentFilesCount: 0, requiresConfirmation: false };

    // Each action ends in a scan; the user clicks rules/a.md while that scan is on its way.
    it.each<[string, { handlers?: (disk: () => Map<string, string>) => Record<string, CommandHandler>; proj?: Project; run: () => unknown }]>([
      ['Rescan', { run: () => fireEvent.click(screen.getByRole('button', { name: 'Rescan' })) }],
      [
        'a rescan after discarding edits (it picks the first file)',
        {
          run: async () => {
            startEditing('dropped');
            fireEvent.click(screen.getByRole('button', { name: 'Rescan' }));
            fireEvent.click(screen.getByRole('button', { name: 'Discard Changes' }));
          },
        },
      ],
      ['Sync to Remote', { handlers: () => ({ sync_project_to_remote: () => result({}) }), run: () => fireEvent.click(screen.getByRole('button', { name: 'Sync to Remote' })) }],
      ['Sync from Remote', { handlers: () => ({ sync_project_from_remote: () => result({}) }), run: () => fireEvent.click(screen.getByRole('button', { name: 'Sync from Remote' })) }],
      [
        'Apply to Local Disk',
        {
          handlers: () => ({ apply_remote_preview_to_disk: () => result({}) }),
          proj: project('p1', { remoteIngestPolicy: 'app_preview_only' }),
          run: () => fireEvent.click(screen.getByRole('button', { name: 'Apply to Local Disk' })),
        },
      ],
      [
        'a copy (it picks the copied file)',
        {
          handlers: copyHandlers,
          run: async () => {
            fireEvent.click(screen.getByRole('button', { name: 'Copy File' }));
            await flush();
            fireEvent.click(screen.getByRole('button', { name: 'Copy Context' }));
            await flush();
          },
        },
      ],
      [
        'a restore (it picks the first file)',
        {
          handlers: () => ({ preview_project_restore: () => restorePreview, execute_project_restore: () => ({ message: 'Restored 1 file' }) }),
          run: async () => {
            fireEvent.click(screen.getByRole('button', { name: 'Restore Context' }));
            await flush();
            fireEvent.click(screen.getByRole('button', { name: 'Restore Context Now' }));
            await flush();
          },
        },
      ],
    ])('after %s, the file clicked while its scan ran stays selected and shown', async (_, { handlers, proj, run }) => {
      let disk = new Map<string, string>();
      const view = setup(handlers?.(() => disk) ?? {}, proj);
      disk = view.disk;
      await flush();
      expectShown('AGENTS.md', 'agents');
      const scans = holdAnswers(view.bridge, 'scan_project_context');
      await run();
      await flush();
      expect(scans.held()).toBe(1);
      fireEvent.click(screen.getByRole('treeitem', { name: 'rules/a.md' }));
      await flush();
      expectShown('rules/a.md', 'rule a');
      await scans.release();
      await flush();
      expectShown('rules/a.md', 'rule a');
    });

    it('a live check asked before a delete never puts the deleted file back when it answers after the delete', async () => {
      const { bridge, disk } = setup({
        delete_project_context_file: ({ relativePath }) => {
          disk.delete(relativePath as string);
          return null;
        },
      });
      await flush();
      const scans = holdAnswers(bridge, 'scan_project_context');
      await flush(1500);
      expect(scans.held()).toBe(1);
      fireEvent.click(screen.getByRole('button', { name: 'Delete from Project' }));
      fireEvent.click(within(screen.getByRole('dialog', { name: 'Permanently Delete File' })).getByRole('button', { name: 'Delete Permanently' }));
      await flush();
      expect(scans.held()).toBe(2);
      await scans.release(1);
      await scans.release(0);
      expect(screen.queryByRole('treeitem', { name: 'AGENTS.md' })).toBeNull();
      expect(selectedPath()).toBeUndefined();
      expect(bridge.callsOf('read_project_context_file').map((args) => args.relativePath)).toEqual(['AGENTS.md']);
    });

    it('a re-read of the shown file after a scan keeps it on screen instead of loading it anew', async () => {
      const { bridge } = setup();
      await flush();
      const reads = holdAnswers(bridge, 'read_project_context_file');
      fireEvent.click(screen.getByRole('button', { name: 'Rescan' }));
      await flush();
      expect(reads.held()).toBe(1);
      expect(screen.queryByText('Loading file contents safely...')).toBeNull();
      expectShown('AGENTS.md', 'agents');
      // Typing begun before the re-read answers stays.
      startEditing('typed meanwhile');
      await reads.release();
      expect(editor()).toHaveValue('typed meanwhile');
    });

    const conflict = { relativePath: 'AGENTS.md', baseHash: null, localHash: 'l', remoteHash: 'r', reason: 'divergent_modifications' as const, message: '' };
    it.each<[string, string, (view: ReturnType<typeof setup>) => unknown, () => void]>([
      [
        'a sync opens no conflict dialog',
        'sync_project_to_remote',
        async () => fireEvent.click(screen.getByRole('button', { name: 'Sync to Remote' })),
        () => {
          expect(screen.queryByRole('dialog')).toBeNull();
          expect(screen.queryByText(/Remote conflict detected/)).toBeNull();
        },
      ],
      [
        'a save of a file gone from disk adds nothing to the tree',
        'write_project_context_file',
        async ({ disk }) => {
          startEditing('typed');
          disk.delete('AGENTS.md');
          await flush(1500);
          fireEvent.keyDown(window, { key: 's', ctrlKey: true });
        },
        () => expect(screen.queryByRole('treeitem', { name: 'AGENTS.md' })).toBeNull(),
      ],
    ])('a late answer for a project left meanwhile: %s over the project now shown', async (_, command, act, check) => {
      const view = setup({
        sync_project_to_remote: () => result({ status: 'conflict', conflicts: [conflict] }),
        // Written where the project left keeps it, not in the folder now shown.
        write_project_context_file: ({ relativePath, content }) => fileOf(relativePath as string, content as string),
      });
      await flush();
      const answers = holdAnswers(view.bridge, command);
      await act(view);
      await flush();
      expect(answers.held()).toBe(1);
      view.view.rerender(<ContextExplorerScreen {...view.props} project={project('p2')} />);
      await flush();
      await answers.release();
      check();
    });

    it.each([
      ['while it is stored', false],
      ['when a status read asked before the change answers after it', true],
    ])('the sync policy select shows the chosen policy %s', async (_, readFirst) => {
      let policy: unknown = { type: 'interval', seconds: 120 };
      const { bridge } = setup({
        get_project_sync_status: () => ({ isPaused: false, remainingPauseSeconds: null, syncPolicy: policy }),
        set_project_sync_policy: ({ syncPolicy }) => {
          policy = syncPolicy;
          return null;
        },
      });
      await flush();
      const select = screen.getByRole('combobox', { name: 'Sync policy' });
      const statuses = holdAnswers(bridge, 'get_project_sync_status');
      const writes = holdAnswers(bridge, 'set_project_sync_policy');
      if (readFirst) await flush(5000);
      fireEvent.change(select, { target: { value: 'manual' } });
      await flush();
      expect(select).toHaveValue('manual');
      await writes.release();
      // The read asked after the change answers first, then the one from before it.
      await statuses.release(statuses.held() - 1);
      if (readFirst) await statuses.release(0);
      expect(select).toHaveValue('manual');
    });
  });

  it('shows the disconnected panel for a cloud-only project without storage', async () => {
    installBridge({
      get_active_storage_connection: () => null,
      scan_project_context: () => ({ resources: [] }),
      get_project_context_insight: () => Promise.reject('none'),
      get_project_sync_status: () => ({ isPaused: true, remainingPauseSeconds: -1, syncPolicy: { type: 'manual' } }),
      get_network_state: () => 'online',
    });
    render(
      <AuthProvider>
        <ContextExplorerScreen project={project('cloud', { localPath: null })} onBackToProjects={vi.fn()} onSelectProject={vi.fn()} onNavigateToStorage={vi.fn()} />
      </AuthProvider>,
    );
    await flush();
    expect(screen.getByText('Cloud Storage Connection Required')).toBeInTheDocument();
    expect(screen.queryByRole('tree')).toBeNull();
    expect(screen.getByRole('button', { name: 'Sync to Remote' })).toBeDisabled();
    expect(screen.getByText(/Paused until manually resumed\./)).toBeInTheDocument();
  });
});
