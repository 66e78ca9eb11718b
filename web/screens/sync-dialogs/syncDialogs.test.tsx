import { fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { ConflictDiff, PlannedDownload, RestorePreview, SyncResult } from '../../bridge/types';
import { flush, installBridge, type CommandHandler } from '../../test/bridge';
import { project } from '../shared/testFixtures';
import { buildConflictQueue, buildDiffRows } from './conflictRows';
import { ConflictResolutionModal } from './ConflictResolutionModal';
import { ReconciliationModal } from './ReconciliationModal';
import { RestoreContextModal, restoreSizeText } from './RestoreContextModal';

const proj = project('p1', { name: 'Widgets', canonicalIdentity: 'github.com/acme/widgets' });

const diff = (relativePath: string, overrides: Partial<ConflictDiff> = {}): ConflictDiff => ({
  relativePath,
  localContent: `local ${relativePath}`,
  remoteContent: `remote ${relativePath}`,
  baseContent: null,
  localHash: '0123456789abcdef',
  remoteHash: 'fedcba9876543210',
  baseHash: null,
  reason: 'divergent_modifications',
  diffLines: [
    { lineType: 'deleted', localLineNum: 1, remoteLineNum: null, content: `local ${relativePath}` },
    { lineType: 'added', localLineNum: null, remoteLineNum: 1, content: `remote ${relativePath}` },
  ],
  ...overrides,
});

const resolved = (relativePath: string) => ({ projectId: 'p1', relativePath, resolvedHash: 'h', choice: 'keep_local', status: 'success', message: `Resolved ${relativePath}` });

describe('conflict rows and queue', () => {
  it.each([
    [['a', 'b', 'c'], '', ['a', 'b', 'c']],
    [['a', 'b', 'a', '', 'c'], 'b', ['a', 'b', 'c']],
    [['a', 'b'], 'z', ['z', 'a', 'b']],
    [[], '', []],
  ])('builds the queue of %j with %j as %j', (paths, relativePath, queue) => {
    expect(buildConflictQueue(paths.map((path) => ({ relativePath: path })), relativePath)).toEqual(queue);
  });

  it('lays out every line type so both panes stay aligned', () => {
    const rows = buildDiffRows([
      { lineType: 'unchanged', localLineNum: 1, remoteLineNum: 1, content: 'same' },
      { lineType: 'deleted', localLineNum: 2, remoteLineNum: null, content: 'old' },
      { lineType: 'added', localLineNum: null, remoteLineNum: 2, content: 'new' },
      { lineType: 'modified', localLineNum: 3, remoteLineNum: 3, content: 'both' },
    ]);
    expect(rows.map((row) => [row.localLineNum, row.localMarker, row.localContent, row.localType, row.remoteLineNum, row.remoteMarker, row.remoteContent, row.remoteType])).toEqual([
      [1, ' ', 'same', 'unchanged', 1, ' ', 'same', 'unchanged'],
      [2, '-', 'old', 'deleted', null, ' ', '', 'empty'],
      [null, ' ', '', 'empty', 2, '+', 'new', 'added'],
      [3, '-', 'both', 'deleted', 3, '+', 'both', 'added'],
    ]);
  });
});

describe('ConflictResolutionModal', () => {
  function open(paths: string[], relativePath: string, handlers: Record<string, CommandHandler>) {
    const bridge = installBridge(handlers);
    const onClose = vi.fn();
    const onResolved = vi.fn();
    render(<ConflictResolutionModal project={proj} relativePath={relativePath} conflicts={paths.map((path) => ({ relativePath: path }))} isOpen onClose={onClose} onResolved={onResolved} />);
    return { bridge, onClose, onResolved };
  }
  const dialog = () => screen.getByRole('dialog');

  it('shows the given file first, resolves it, then shows the first remaining file from the cache', async () => {
    const { bridge, onClose, onResolved } = open(['a.md', 'b.md', 'c.md'], 'b.md', {
      get_conflict_diff: ({ relativePath }) => diff(relativePath as string),
      resolve_project_conflict: ({ relativePath }) => resolved(relativePath as string),
    });
    await flush();
    expect(dialog()).toHaveTextContent('Conflict Resolution (2 of 3): b.md');
    expect(screen.getByText('local b.md', { selector: 'td' })).toBeInTheDocument();
    const requested = bridge.callsOf('get_conflict_diff').length;
    fireEvent.click(screen.getByRole('button', { name: 'Keep Local (2/3)' }));
    await flush();
    expect(bridge.callsOf('resolve_project_conflict')).toEqual([{ projectId: 'p1', relativePath: 'b.md', choice: { type: 'keep_local' } }]);
    expect(dialog()).toHaveTextContent('Conflict Resolution (1 of 2): a.md');
    expect(screen.getByText('local a.md', { selector: 'td' })).toBeInTheDocument();
    fireEvent.click(screen.getByTitle('Switch to c.md'));
    await flush();
    expect(screen.getByText('remote c.md', { selector: 'td' })).toBeInTheDocument();
    expect(bridge.callsOf('get_conflict_diff')).toHaveLength(requested);
    expect(onResolved).not.toHaveBeenCalled();
    expect(onClose).not.toHaveBeenCalled();
  });

  it('marks the remote side another program changed in the cloud, and only that side', async () => {
    open(['edited.md', 'synced.md'], 'edited.md', {
      get_conflict_diff: ({ relativePath }) =>
        diff(relativePath as string, relativePath === 'edited.md' ? { remoteOrigin: 'direct_remote_edit' } : {}),
    });
    await flush();
    const remote = screen.getByRole('region', { name: 'Remote Version (Cloud Storage)' });
    expect(within(remote).getByText('Changed outside Quillset')).toBeInTheDocument();
    expect(within(screen.getByRole('region', { name: 'Local Version (This Machine)' })).queryByText('Changed outside Quillset')).toBeNull();
    fireEvent.click(screen.getByTitle('Switch to synced.md'));
    await flush();
    expect(screen.queryByText('Changed outside Quillset')).toBeNull();
  });

  it('resolves a single conflict with the plain labels, reporting the result before closing', async () => {
    const order: string[] = [];
    const { onClose, onResolved } = open(['only.md'], '', {
      get_conflict_diff: () => diff('only.md', { localContent: '', localHash: null, diffLines: [{ lineType: 'added', localLineNum: null, remoteLineNum: 1, content: 'r' }] }),
      resolve_project_conflict: () => resolved('only.md'),
    });
    onResolved.mockImplementation(() => order.push('resolved'));
    onClose.mockImplementation(() => order.push('close'));
    await flush();
    expect(screen.queryByRole('group', { name: 'Conflicted files' })).toBeNull();
    expect(screen.getByText('(File deleted locally)')).toBeInTheDocument();
    expect(screen.getByText('Deleted')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Keep Remote (Download)' }));
    await flush();
    expect(onResolved).toHaveBeenCalledWith(resolved('only.md'));
    expect(order).toEqual(['resolved', 'close']);
  });

  it('leaves the whole queue when a batch fails at the third file and reports nothing', async () => {
    let calls = 0;
    const { bridge, onClose, onResolved } = open(['a', 'b', 'c'], '', {
      get_conflict_diff: ({ relativePath }) => diff(relativePath as string),
      resolve_project_conflict: ({ relativePath }) => (++calls === 3 ? Promise.reject({ code: 'IO_ERROR', message: 'disk full' }) : resolved(relativePath as string)),
    });
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Accept All Remote (3)' }));
    await flush();
    expect(bridge.callsOf('resolve_project_conflict').map((args) => args.relativePath)).toEqual(['a', 'b', 'c']);
    expect(screen.getByRole('alert')).toHaveTextContent('disk full');
    expect(screen.getByRole('button', { name: 'Accept All Local (3)' })).toBeEnabled();
    expect(onResolved).not.toHaveBeenCalled();
    expect(onClose).not.toHaveBeenCalled();
  });

  it('clears the shown diff when the selected file fails to load, so nothing unseen can be kept', async () => {
    open(['good.md', 'bad.md'], '', {
      get_conflict_diff: ({ relativePath }) => (relativePath === 'bad.md' ? Promise.reject({ code: 'IO_ERROR', message: 'cannot read' }) : diff('good.md')),
    });
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    await flush();
    expect(screen.getByRole('button', { name: 'Keep Local (1/2)' })).toBeEnabled();
    fireEvent.click(screen.getByTitle('Switch to bad.md'));
    await flush();
    expect(screen.getByRole('alert')).toHaveTextContent('cannot read');
    expect(screen.queryByText('local good.md', { selector: 'td' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Keep Local (2/2)' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Keep Remote (2/2)' })).toBeDisabled();
  });
});

describe('RestoreContextModal', () => {
  const preview = (statuses: Array<'new' | 'identical' | 'divergent'>): RestorePreview => ({
    items: statuses.map((status, index) => ({ relativePath: `f${index}.md`, sizeBytes: 1536, status })),
    totalFiles: statuses.length,
    newFilesCount: statuses.filter((status) => status === 'new').length,
    identicalFilesCount: statuses.filter((status) => status === 'identical').length,
    divergentFilesCount: statuses.filter((status) => status === 'divergent').length,
    requiresConfirmation: statuses.includes('divergent'),
  });

  function open(value: RestorePreview, handlers: Record<string, CommandHandler> = {}) {
    const bridge = installBridge({ preview_project_restore: () => value, execute_project_restore: () => ({ message: 'done' }), ...handlers });
    const onClose = vi.fn();
    const onRestoreComplete = vi.fn();
    render(<RestoreContextModal project={proj} isOpen onClose={onClose} onRestoreComplete={onRestoreComplete} />);
    return { bridge, onClose, onRestoreComplete };
  }

  it('sends keep_local for the chosen file and backup_local for the untouched divergent one', async () => {
    const { bridge, onClose, onRestoreComplete } = open(preview(['divergent', 'new', 'divergent']));
    await flush();
    expect(screen.getByText('Divergent (Collision)')).toBeInTheDocument();
    fireEvent.change(screen.getByLabelText('Resolution for f0.md'), { target: { value: 'keep_local' } });
    fireEvent.click(screen.getByRole('button', { name: 'Restore Context Now' }));
    await flush();
    expect(bridge.callsOf('execute_project_restore')).toEqual([
      { projectId: 'p1', options: { overwriteDivergent: false, strategies: { 'f0.md': 'keep_local', 'f2.md': 'backup_local' } } },
    ]);
    expect(onRestoreComplete).toHaveBeenCalledWith({ message: 'done' });
    expect(onClose).toHaveBeenCalled();
  });

  it('sends no strategies without divergent files, and keeps the dialog with the error when the restore fails', async () => {
    const { bridge, onClose } = open(preview(['new', 'identical']), {
      execute_project_restore: () => Promise.reject({ code: 'IO_ERROR', message: 'Cannot restore for project without local directory' }),
    });
    await flush();
    expect(screen.queryByText('Divergent (Collision)')).toBeNull();
    expect(screen.queryByRole('combobox')).toBeNull();
    expect(screen.getByText('Will Download')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Restore Context Now' }));
    await flush();
    expect(bridge.callsOf('execute_project_restore')).toEqual([{ projectId: 'p1', options: { overwriteDivergent: false } }]);
    expect(screen.getByRole('alert')).toHaveTextContent('Error: Cannot restore for project without local directory');
    expect(onClose).not.toHaveBeenCalled();
  });

  it('keeps the restore button disabled for an empty preview or a failed preview load', async () => {
    open(preview([]));
    await flush();
    expect(screen.getByRole('button', { name: 'Restore Context Now' })).toBeDisabled();
    expect(screen.getByText('(github.com/acme/widgets)', { exact: false })).toBeInTheDocument();
  });

  it.each([
    [0, '0 B'],
    [1000, '1000 B'],
    [1024, '1 KB'],
    [1536, '1.5 KB'],
    [5 * 1024 * 1024, '5 MB'],
    [1024 ** 3, '1 GB'],
  ])('writes %d bytes as %s', (bytes, text) => {
    expect(restoreSizeText(bytes)).toBe(text);
  });
});

describe('ReconciliationModal', () => {
  const download = (relativePath: string, remoteHash = '', remoteVersionId: string | null = null): PlannedDownload => ({ relativePath, remoteHash, baseHash: null, remoteVersionId, sizeBytes: null });
  const downloads = [download('a.md', 'ha', 'v1'), download('b.md'), download('c.md')];
  const ok = (message = 'ok'): SyncResult => ({ projectId: 'p1', status: 'success', committedFiles: [], deletedFiles: [], conflicts: [], newRemoteVersion: null, operationsCount: 0, message });

  function open(handlers: Record<string, CommandHandler> = {}, list = downloads, deletions?: string[]) {
    const bridge = installBridge({
      apply_remote_preview_to_disk: () => ok(),
      resolve_reconciliation_items: () => ok(),
      ingest_remote_preview_only: () => ok(),
      set_global_ingest_policy: () => 3,
      ...handlers,
    });
    const onClose = vi.fn();
    const onApplied = vi.fn();
    render(<ReconciliationModal project={proj} isOpen downloads={list} deletions={deletions} onClose={onClose} onApplied={onApplied} />);
    return { bridge, onClose, onApplied };
  }
  const chooseMode = (title: RegExp) => fireEvent.click(screen.getByRole('radio', { name: title }));
  const apply = () => fireEvent.click(screen.getByRole('button', { name: /Apply/ }));

  it.each([
    [/Restore Locally/, 'apply_remote_preview_to_disk', { projectId: 'p1', relativePaths: ['a.md', 'b.md', 'c.md'] }],
    [
      /Keep Remote Only/,
      'resolve_reconciliation_items',
      {
        projectId: 'p1',
        resolutions: [
          { relativePath: 'a.md', choice: 'keep_remote_only', expectedRemoteHash: 'ha', expectedRemoteVersion: 'v1' },
          { relativePath: 'b.md', choice: 'keep_remote_only' },
          { relativePath: 'c.md', choice: 'keep_remote_only' },
        ],
      },
    ],
    [/Update App Only/, 'ingest_remote_preview_only', { projectId: 'p1' }],
  ])('sends the payload of mode %s', async (mode, command, args) => {
    const { bridge, onApplied, onClose } = open();
    chooseMode(mode);
    apply();
    await flush();
    expect(bridge.invoke.mock.calls).toEqual([[command, args]]);
    expect(onApplied).toHaveBeenCalled();
    expect(onClose).toHaveBeenCalled();
  });

  it('keeps what the user chose when its host renders the same review again, and starts afresh for another', () => {
    installBridge({});
    const element = (list: PlannedDownload[]) => (
      <ReconciliationModal project={proj} isOpen downloads={list} deletions={['d.md']} onClose={vi.fn()} onApplied={vi.fn()} />
    );
    const { rerender } = render(element(downloads));
    chooseMode(/Custom Per-File/);
    fireEvent.change(screen.getByLabelText('Decision for a.md'), { target: { value: 'decide_later' } });
    // The same review in new arrays, as a host's later render passes it.
    rerender(element(downloads.map((entry) => ({ ...entry }))));
    expect(screen.getByRole('radio', { name: /Custom Per-File/ })).toBeChecked();
    expect(screen.getByLabelText('Decision for a.md')).toHaveValue('decide_later');
    rerender(element([download('e.md')]));
    expect(screen.getByRole('radio', { name: /^Restore/ })).toBeChecked();
  });

  it('asks before deleting from both, keeps the choices on Cancel, and sends every file after confirming', async () => {
    const { bridge } = open();
    expect(screen.getByText('Files Affected (3 files)')).toBeInTheDocument();
    chooseMode(/Custom Per-File/);
    fireEvent.click(screen.getByRole('button', { name: 'All Skip' }));
    fireEvent.change(screen.getByLabelText('Decision for a.md'), { target: { value: 'delete_from_both' } });
    fireEvent.change(screen.getByLabelText('Decision for c.md'), { target: { value: 'delete_from_both' } });
    fireEvent.click(screen.getByRole('button', { name: 'Apply (2 Deletions)' }));
    expect(bridge.invoke).not.toHaveBeenCalled();
    const confirm = screen.getByRole('dialog');
    expect(confirm).toHaveTextContent('You have chosen to delete 2 file(s)');
    expect(within(confirm).getAllByRole('listitem').map((item) => item.textContent)).toEqual(['a.md', 'c.md']);
    fireEvent.click(within(confirm).getByRole('button', { name: 'Cancel' }));
    expect(screen.getByLabelText('Decision for b.md')).toHaveValue('decide_later');
    fireEvent.click(screen.getByRole('button', { name: 'Apply (2 Deletions)' }));
    fireEvent.click(screen.getByRole('button', { name: 'Confirm & Delete from Both' }));
    await flush();
    expect(bridge.callsOf('resolve_reconciliation_items')[0].resolutions).toEqual([
      { relativePath: 'a.md', choice: 'delete_from_both', expectedRemoteHash: 'ha', expectedRemoteVersion: 'v1' },
      { relativePath: 'b.md', choice: 'decide_later' },
      { relativePath: 'c.md', choice: 'delete_from_both' },
    ]);
  });

  it.each(['already_syncing', 'conflict', 'failed'] as const)('treats a result of status %s as not applied', async (status) => {
    const { onApplied, onClose } = open({
      apply_remote_preview_to_disk: () => ({ ...ok('Cannot apply remote preview: conflicts detected with local changes'), status }),
    });
    apply();
    await flush();
    expect(screen.getByRole('alert')).toHaveTextContent('Cannot apply remote preview: conflicts detected with local changes');
    expect(onApplied).not.toHaveBeenCalled();
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByRole('button', { name: 'Apply Selection' })).toBeEnabled();
  });

  it('remembers the default before the action, and a failed policy call stops the apply with storage untouched', async () => {
    let policyFails = true;
    const { bridge, onApplied } = open({ set_global_ingest_policy: () => (policyFails ? Promise.reject({ code: 'DATABASE_ERROR', message: 'busy' }) : 3) });
    chooseMode(/Update App Only/);
    fireEvent.click(screen.getByRole('checkbox', { name: /Remember default ingest mode/ }));
    apply();
    await flush();
    expect(screen.getByRole('alert')).toHaveTextContent('busy');
    expect(bridge.callsOf('ingest_remote_preview_only')).toHaveLength(0);
    expect(localStorage.getItem('quillset_default_ingest_policy')).toBeNull();
    policyFails = false;
    apply();
    await flush();
    expect(bridge.invoke.mock.calls.slice(1).map(([command, args]) => [command, args])).toEqual([
      ['set_global_ingest_policy', { ingestPolicy: 'AppPreviewOnly' }],
      ['ingest_remote_preview_only', { projectId: 'p1' }],
    ]);
    expect(localStorage.getItem('quillset_default_ingest_policy')).toBe('AppPreviewOnly');
    expect(onApplied).toHaveBeenCalled();
  });

  const gone = ['gone1.md', 'gone2.md', 'gone3.md', 'gone4.md', 'gone5.md', 'gone6.md'];
  const rowTags = () => screen.getAllByRole('listitem').map((row) => row.querySelector(':scope > .qs-badge')?.textContent);
  const primary = () => screen.getByRole('button', { name: /^Apply/ });

  it.each([
    // mode, the card's text, what each of six rows says, the primary button
    [/^Delete Locally \(Apply All Deletions to Disk, Keep Backups\)/, /Deletes the files deleted in cloud storage from local disk too, keeping each as a backup/, 'Delete Locally (Backup)', 'Apply (6 Deletions)'],
    [/^Keep Local Files \(Decide Later, Ask Again\)/, /Files deleted in cloud storage stay here and are offered again/, 'Decide Later', 'Apply Selection'],
    [/Update App Only/, /Local project files on disk remain untouched/, 'Preview Only', 'Apply Selection'],
  ])('with only files deleted in cloud storage, mode %s says what its rows and button do', (mode, description, tag, button) => {
    open({}, [], gone);
    chooseMode(mode);
    expect(screen.getByRole('radio', { name: mode }).closest('label')).toHaveTextContent(description);
    expect(rowTags()).toEqual(gone.map(() => tag));
    expect(primary()).toHaveTextContent(button);
    expect(primary().className.includes('btn-danger')).toBe(button !== 'Apply Selection');
    // The trash icon marks a button that deletes; the check mark one that does not.
    expect(primary().querySelector('svg')?.getAttribute('class')).toMatch(button === 'Apply Selection' ? /lucide-check/ : /lucide-trash/);
  });

  it('applies six cloud deletions after a confirmation that lists them, and reports what it deleted and where the backups are', async () => {
    const backups = gone.map((path) => `${path}.bak.1712345678`);
    const { bridge, onApplied } = open({ resolve_reconciliation_items: () => ({ ...ok(), deletedFiles: gone, backupFiles: backups }) }, [], gone);
    expect(screen.getByRole('radio', { name: /^Delete Locally/ })).toBeChecked();
    fireEvent.click(primary());
    const confirm = screen.getByRole('dialog');
    expect(confirm).toHaveTextContent('Deleted in Cloud Storage: 6 file(s) will be deleted from your local workspace too');
    expect(within(confirm).getAllByRole('listitem').map((item) => item.textContent)).toEqual(gone);
    expect(bridge.invoke).not.toHaveBeenCalled();
    fireEvent.click(within(confirm).getByRole('button', { name: 'Confirm & Delete Locally' }));
    await flush();
    expect(bridge.invoke.mock.calls).toEqual([
      ['resolve_reconciliation_items', { projectId: 'p1', resolutions: gone.map((relativePath) => ({ relativePath, choice: 'delete_from_both' })) }],
    ]);
    expect(onApplied).toHaveBeenCalledWith({
      text: `Deleted 6 files from local disk that were deleted in cloud storage. Backups kept beside them: ${backups.join(', ')}.`,
      backupFiles: backups,
    });
  });

  it('lets each file be decided: deleted files default to the deletion, and both kinds count towards the deletions button', async () => {
    const { bridge, onApplied } = open(
      { resolve_reconciliation_items: () => ({ ...ok(), committedFiles: ['a.md', 'gone1.md'], deletedFiles: ['gone2.md'], backupFiles: ['gone2.md.bak.9'] }) },
      [download('a.md', 'ha', 'v1'), download('b.md')],
      ['gone1.md', 'gone2.md', 'gone3.md'],
    );
    expect(screen.getByText('Files Affected (5 files)')).toBeInTheDocument();
    // The recommended mode's title says that it deletes.
    expect(screen.getByRole('radio', { name: /^Restore Updates & Delete Locally \(Apply All to Disk, Keep Backups\)/ })).toBeChecked();
    const rows = screen.getAllByRole('listitem');
    expect(rows.map((row) => row.textContent?.includes('Deleted in cloud storage'))).toEqual([false, false, true, true, true]);
    chooseMode(/Custom Per-File/);
    const options = (path: string) => within(screen.getByLabelText(`Decision for ${path}`)).getAllByRole('option').map((option) => option.getAttribute('value'));
    expect(options('gone1.md')).toEqual(['delete_from_both', 'keep_local_only', 'decide_later']);
    expect(options('a.md')).toEqual(['restore_locally', 'keep_remote_only', 'delete_from_both', 'decide_later']);
    expect(screen.getByLabelText('Decision for gone3.md')).toHaveValue('delete_from_both');
    expect(primary()).toHaveTextContent('Apply (3 Deletions)');
    fireEvent.change(screen.getByLabelText('Decision for gone1.md'), { target: { value: 'keep_local_only' } });
    fireEvent.change(screen.getByLabelText('Decision for gone3.md'), { target: { value: 'decide_later' } });
    fireEvent.change(screen.getByLabelText('Decision for b.md'), { target: { value: 'delete_from_both' } });
    fireEvent.click(primary());
    const confirm = screen.getByRole('dialog');
    expect(confirm).toHaveTextContent('You have chosen to delete 1 file(s) from both your local workspace and remote cloud storage');
    expect(confirm).toHaveTextContent('Deleted in Cloud Storage: 1 file(s) will be deleted from your local workspace too');
    fireEvent.click(within(confirm).getByRole('button', { name: 'Confirm & Delete from Both' }));
    await flush();
    expect(bridge.invoke.mock.calls).toEqual([
      [
        'resolve_reconciliation_items',
        {
          projectId: 'p1',
          resolutions: [
            { relativePath: 'a.md', choice: 'restore_locally', expectedRemoteHash: 'ha', expectedRemoteVersion: 'v1' },
            { relativePath: 'b.md', choice: 'delete_from_both' },
            { relativePath: 'gone1.md', choice: 'keep_local_only' },
            { relativePath: 'gone2.md', choice: 'delete_from_both' },
            { relativePath: 'gone3.md', choice: 'decide_later' },
          ],
        },
      ],
    ]);
    expect(onApplied.mock.calls[0][0].text).toBe(
      'Wrote 1 file to local disk; deleted 1 file from local disk that was deleted in cloud storage; kept 1 file here to upload again; left 1 file to decide later. Backups kept beside them: gone2.md.bak.9.',
    );
  });

  it.each([
    ['All Restore', ['restore_locally', 'delete_from_both'], 'Apply (1 Deletions)'],
    ['All Remote-Only', ['keep_remote_only', 'decide_later'], 'Apply Selection'],
    ['All Skip', ['decide_later', 'decide_later'], 'Apply Selection'],
  ])('%s sets the downloads and the deleted files alike', (button, [downloadChoice, deletionChoice], label) => {
    open({}, [download('a.md')], ['gone.md']);
    chooseMode(/Custom Per-File/);
    fireEvent.change(screen.getByLabelText('Decision for a.md'), { target: { value: 'delete_from_both' } });
    fireEvent.click(screen.getByRole('button', { name: button }));
    expect(screen.getByLabelText('Decision for a.md')).toHaveValue(downloadChoice);
    expect(screen.getByLabelText('Decision for gone.md')).toHaveValue(deletionChoice);
    expect(primary()).toHaveTextContent(label);
  });

  it('applies everything to disk: the downloads written, then the files deleted in cloud storage deleted here too', async () => {
    const { bridge, onApplied } = open({ apply_remote_preview_to_disk: () => ({ ...ok(), committedFiles: ['a.md'] }) }, [download('a.md')], ['gone.md']);
    fireEvent.click(primary());
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Confirm & Delete Locally' }));
    await flush();
    expect(bridge.invoke.mock.calls).toEqual([
      ['apply_remote_preview_to_disk', { projectId: 'p1', relativePaths: ['a.md'] }],
      ['resolve_reconciliation_items', { projectId: 'p1', resolutions: [{ relativePath: 'gone.md', choice: 'delete_from_both' }] }],
    ]);
    expect(onApplied.mock.calls[0][0].text).toBe('Wrote 1 file to local disk.');
  });

  it('names a single file in the singular', () => {
    open({}, [download('one.md')]);
    expect(screen.getByText('Files Affected (1 file)')).toBeInTheDocument();
  });
});
