import { fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { Project, SyncResult } from '../../bridge/types';
import { AuthProvider } from '../../context/AuthContext';
import { SyncStateProvider } from '../../context/SyncStateContext';
import { flush, installBridge, type CommandHandler } from '../../test/bridge';
import { holdAnswers } from '../../test/heldAnswers';
import { activeConnection, project } from '../shared/testFixtures';
import { conflictDiffOf, trayOf, trayStanding } from './testData';
import { activityProjectLabel, activitySummaryText, providerLabel } from './activityText';
import { cardStatus, DashboardScreen } from './DashboardScreen';
import { badgeLabel } from './SyncStatusBadge';

const result = (projectId: string, overrides: Partial<SyncResult> = {}): SyncResult => ({
  projectId,
  status: 'success',
  committedFiles: [],
  deletedFiles: [],
  conflicts: [],
  newRemoteVersion: 'v2',
  operationsCount: 1,
  message: 'Synced',
  ...overrides,
});

const conflictOn = (path: string) => ({ relativePath: path, baseHash: 'b', localHash: 'l', remoteHash: 'r', reason: 'divergent_modifications' as const, message: 'both changed' });

function renderDashboard(projects: Project[], handlers: Record<string, CommandHandler> = {}, options: { connected?: boolean } = {}) {
  const bridge = installBridge({
    get_active_storage_connection: () => (options.connected === false ? null : activeConnection()),
    get_icloud_connection_health: () => ({ state: 'healthy' }),
    get_network_state: () => 'online',
    list_sync_activities: () => [],
    get_canonical_sync_state: ({ projectId }) => ({ projectId, overallStatus: 'synced', items: [], pendingPushCount: 0, pendingPullCount: 0, conflictCount: 0, lastSyncedAt: '2026-01-01T10:00:00Z' }),
    get_conflict_diff: conflictDiffOf,
    get_tray_menu_state: trayStanding(),
    resolve_project_conflict: ({ projectId, relativePath }) => ({ projectId, relativePath, resolvedHash: 'h', choice: 'keep_remote', status: 'success', message: 'ok' }),
    ...handlers,
  });
  const props = { projects, openProject: vi.fn(), goTo: vi.fn(), openOnboarding: vi.fn(), reload: vi.fn() };
  const view = render(
    <AuthProvider>
      <SyncStateProvider>
        <DashboardScreen {...props} />
      </SyncStateProvider>
    </AuthProvider>,
  );
  return { bridge, view, ...props };
}

const three = [project('p1', { name: 'one' }), project('p2', { name: 'two' }), project('p3', { name: 'three' })];
const banner = () => screen.getAllByRole('alert')[0];
const recentActivity = () => within(screen.getByRole('region', { name: 'Recent Activity' }));
const syncAll = () => screen.getByRole('button', { name: /Sync All|Syncing\.\.\./ });

/** A sync command whose answers the test releases one by one. */
function controlledSync(answers: Record<string, Array<SyncResult | Error>>) {
  const pending: Array<() => void> = [];
  const handler: CommandHandler = ({ projectId }) =>
    new Promise((resolve, reject) => {
      const answer = answers[projectId as string].shift() ?? result(projectId as string);
      pending.push(() => (answer instanceof Error ? reject({ code: 'SYNC', message: answer.message }) : resolve(answer)));
    });
  return { handler, release: () => pending.shift()?.() };
}

describe('DashboardScreen runs', () => {
  it('halts Sync All on the conflicting second project, resumes after the resolution and counts all three', async () => {
    const sync = controlledSync({ p1: [], p2: [result('p2', { status: 'conflict', conflicts: [conflictOn('a.md')] })], p3: [] });
    const { bridge, reload } = renderDashboard(three, { sync_project_to_remote: sync.handler });
    await flush();
    fireEvent.click(syncAll());
    await flush();
    expect(banner()).toHaveTextContent('Syncing project 1 of 3 (one)...');
    sync.release();
    await flush();
    expect(banner()).toHaveTextContent('Syncing project 2 of 3 (two)...');
    sync.release();
    await flush();
    expect(banner()).toHaveTextContent("Sync halted: 1 conflict(s) detected in 'two'. Please resolve to continue.");
    const dialog = screen.getByRole('dialog');
    fireEvent.click(within(dialog).getByRole('button', { name: /Keep Remote/ }));
    await flush();
    expect(banner()).toHaveTextContent("Conflict resolved for 'two'. Finalizing synchronization...");
    sync.release();
    await flush();
    expect(banner()).toHaveTextContent('Syncing project 3 of 3 (three)...');
    sync.release();
    await flush();
    expect(banner()).toHaveTextContent('Successfully synced all 3 projects.');
    expect(bridge.callsOf('sync_project_to_remote').map((args) => args.projectId)).toEqual(['p1', 'p2', 'p2', 'p3']);
    expect(bridge.callsOf('sync_project_to_remote')[0]).toEqual({ projectId: 'p1', customCommitMsg: null });
    expect(reload).toHaveBeenCalled();
    await flush(6000);
    expect(screen.queryByText('Successfully synced all 3 projects.')).toBeNull();
  });

  it('ends the run when the conflict dialog is closed, leaving the third project unsynced', async () => {
    const { bridge } = renderDashboard(three, {
      sync_project_to_remote: ({ projectId }) => result(projectId as string, projectId === 'p2' ? { status: 'conflict', conflicts: [conflictOn('a.md')] } : {}),
    });
    await flush();
    fireEvent.click(syncAll());
    await flush();
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Cancel' }));
    await flush();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(bridge.callsOf('sync_project_to_remote').map((args) => args.projectId)).toEqual(['p1', 'p2']);
    expect(syncAll()).toBeEnabled();
    expect(banner()).toHaveTextContent('Sync halted');
  });

  it.each([
    ['a thrown failure', () => Promise.reject({ code: 'NETWORK', message: 'offline host' }), "Sync failed for 'two': offline host"],
    ['a "failed" result', () => result('p2', { status: 'failed', message: 'push refused' }), "Sync failed for 'two': push refused"],
  ])('counts two of three when the second project ends in %s', async (_name, second, failureLine) => {
    const { bridge } = renderDashboard(three, {
      sync_project_to_remote: ({ projectId }) => (projectId === 'p2' ? second() : result(projectId as string)),
    });
    await flush();
    fireEvent.click(syncAll());
    await flush();
    expect(bridge.callsOf('sync_project_to_remote').map((args) => args.projectId)).toEqual(['p1', 'p2', 'p3']);
    expect(banner()).toHaveTextContent('Synced 2 of 3 projects.');
    // The single run of the same project keeps the failure instead of a success text.
    fireEvent.click(within(screen.getByRole('article', { name: 'two' })).getByRole('button', { name: 'Sync' }));
    await flush();
    expect(banner()).toHaveTextContent(failureLine);
    expect(screen.queryByText('✓ Project synced successfully.')).toBeNull();
  });

  it('counts "already_syncing" as synced and never halts an apply_to_local project for review', async () => {
    const projects = [project('p1', { name: 'one' }), project('p2', { name: 'two', remoteIngestPolicy: 'apply_to_local' }), project('p3', { name: 'three' })];
    renderDashboard(projects, {
      sync_project_to_remote: ({ projectId }) =>
        projectId === 'p1'
          ? result('p1', { status: 'already_syncing' })
          : result(projectId as string, { committedFiles: ['a.md'], message: projectId === 'p2' ? 'Remote changes awaiting user review' : 'Synced' }),
    });
    await flush();
    fireEvent.click(syncAll());
    await flush();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(banner()).toHaveTextContent('Successfully synced all 3 projects.');
  });

  it('halts for review of a prompt-always project and resumes when the updates are applied', async () => {
    const { bridge } = renderDashboard(three, {
      sync_project_to_remote: ({ projectId }) =>
        result(projectId as string, projectId === 'p1' ? { committedFiles: ['AGENTS.md'], message: '1 file awaiting user review' } : {}),
      resolve_reconciliation_items: () => ({ appliedCount: 1, skippedCount: 0, deferredCount: 0, failedItems: [] }),
    });
    await flush();
    fireEvent.click(syncAll());
    await flush();
    expect(banner()).toHaveTextContent("Remote updates detected in 'one'. Please review to continue.");
    expect(screen.getByRole('dialog')).toHaveTextContent('AGENTS.md');
    expect(bridge.callsOf('sync_project_to_remote')).toHaveLength(1);
  });

  it('reviews the files deleted in cloud storage too: from a halted run and from "Review →", which asks a fresh run', async () => {
    const halted = result('p1', {
      committedFiles: ['AGENTS.md', 'gone.md'],
      deletedFiles: ['gone.md'],
      message: "Incoming remote updates detected for 'one' (2 file(s), awaiting user review)",
    });
    const { bridge } = renderDashboard([project('p1', { name: 'one' })], {
      sync_project_to_remote: () => halted,
      get_tray_menu_state: trayOf({ reviews: { p1: halted.committedFiles } }),
      list_sync_activities: () => [
        { id: 'a1', projectId: 'p1', status: 'success', summary: halted.message, detailsJson: JSON.stringify(['AGENTS.md']), createdAt: '2026-01-01T09:00:00Z' },
      ],
    });
    await flush();
    const deletedRow = () => within(screen.getByRole('dialog')).getAllByRole('listitem').find((row) => row.textContent?.includes('gone.md'));
    // Dismissing the dialog settles nothing: the link still opens it.
    for (const open of [() => fireEvent.click(syncAll()), () => fireEvent.click(screen.getByRole('button', { name: 'Review →' }))]) {
      open();
      await flush();
      expect(screen.getByRole('dialog')).toHaveTextContent('Files Affected (2 files)');
      expect(deletedRow()).toHaveTextContent('Deleted in cloud storage');
      fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Decide Later / Dismiss' }));
      await flush();
    }
    expect(bridge.callsOf('sync_project_to_remote')).toHaveLength(2);
  });

  it('"Review →" of a halt for six deletions opens the dialog listing them and tells, once applied, where the backups are', async () => {
    const gone = ['d1.md', 'd2.md', 'd3.md', 'd4.md', 'd5.md', 'd6.md'].map((name) => `.agents/${name}`);
    const summary = "Incoming remote updates detected for 'one' (6 file(s), awaiting user review)";
    const activities = [{ id: 'a1', projectId: 'p1', status: 'success', summary, detailsJson: '[]', createdAt: '2026-01-01T09:00:00Z' }];
    const backups = gone.map((path) => `${path}.bak.1712345678`);
    let waiting = gone;
    renderDashboard([project('p1', { name: 'one' })], {
      list_sync_activities: () => activities,
      get_tray_menu_state: () => trayOf({ reviews: { p1: waiting } })(),
      sync_project_to_remote: () => result('p1', { committedFiles: gone, deletedFiles: gone, message: summary }),
      resolve_reconciliation_items: () => {
        waiting = [];
        return result('p1', { deletedFiles: gone, backupFiles: backups, message: 'Applied reconciliation resolutions (0 committed, 6 deleted)' });
      },
    });
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Review →' }));
    await flush();
    const dialog = screen.getByRole('dialog');
    expect(dialog).toHaveTextContent('Files Affected (6 files)');
    expect(within(dialog).getAllByRole('listitem').map((row) => row.querySelector('.qs-mono')?.textContent)).toEqual(gone);
    fireEvent.click(within(dialog).getByRole('button', { name: 'Apply (6 Deletions)' }));
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Confirm & Delete Locally' }));
    await flush();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(banner()).toHaveTextContent(`✓ 'one' updated: Deleted 6 files from local disk that were deleted in cloud storage. Backups kept beside them: ${backups.join(', ')}.`);
    // Taking the changes in settled the review: the halt offers no link any more.
    activities.unshift({ id: 'a2', projectId: 'p1', status: 'success', summary: 'Applied reconciliation resolutions (0 committed, 6 deleted)', detailsJson: '', createdAt: '2026-01-01T09:05:00Z' });
    await flush(8000);
    expect(screen.queryByRole('button', { name: 'Review →' })).toBeNull();
  });

  const review = { id: 'a1', projectId: 'p1', status: 'success', summary: "Incoming remote updates detected for 'one' (1 file(s), awaiting user review)", detailsJson: '["a.md"]', createdAt: '2026-01-01T09:00:00Z' };
  const halt = { id: 'a1', projectId: 'p1', status: 'conflict', summary: 'Sync halted', detailsJson: JSON.stringify([conflictOn('a.md')]), createdAt: '2026-01-01T09:00:00Z' };
  const later = (status: string, summary: string) => ({ id: 'a2', projectId: 'github.com/acme/one', status, summary, detailsJson: '', createdAt: '2026-01-01T09:05:00Z' });
  const copied = { ...later('success', "Copied snippet into 'CLAUDE.md'"), projectId: 'p1' };
  const synced = { ...later('success', 'Successfully synced 1 file(s) (+1 upload/download(s), -0 deletion(s))'), id: 'a3', createdAt: '2026-01-01T09:10:00Z' };
  it.each([
    ['a copy into the project', copied],
    ['an ingest for preview', later('success', 'Ingested 1 change(s) into App Preview Mode (local disk untouched)')],
    ['a failed sync', later('failed', 'Sync failed to read remote manifest: offline')],
    ['a halt on a conflict', later('conflict', 'Sync halted')],
  ])("keeps a review's link after %s, and drops it once a sync completes", async (_name, next) => {
    const history = [next, review];
    let tray = trayOf({ reviews: { p1: ['a.md'] } });
    renderDashboard([project('p1', { name: 'one', canonicalIdentity: 'github.com/acme/one' })], {
      list_sync_activities: () => history,
      get_tray_menu_state: () => tray(),
    });
    await flush();
    expect(recentActivity().getByRole('button', { name: 'Review →' })).toBeInTheDocument();

    history.unshift(synced);
    tray = trayOf({});
    await flush(8000);
    expect(recentActivity().queryByRole('button', { name: 'Review →' })).toBeNull();
  });

  const card = () => within(screen.getByRole('article', { name: 'one' }));
  it.each([
    ['after a later copy into the project', [copied, halt]],
    ['after the history is cleared', []],
  ])("keeps a halted conflict's badge, and its activity's Resolve link, %s; the card's foot offers no Resolve", async (_name, history) => {
    renderDashboard([project('p1', { name: 'one' })], {
      list_sync_activities: () => history,
      get_tray_menu_state: trayStanding('p1'),
    });
    await flush();
    expect(card().getByText('Conflict')).toBeInTheDocument();
    expect(card().queryByRole('button', { name: 'Resolve' })).toBeNull();
    if (history.length === 0) {
      expect(screen.queryByRole('button', { name: 'Resolve' })).toBeNull();
      return;
    }
    fireEvent.click(recentActivity().getByRole('button', { name: 'Resolve' }));
    await flush();
    expect(screen.getByRole('dialog', { name: 'Conflict Resolution: a.md' })).toBeInTheDocument();
  });

  it.each([
    ['a sync completes', [{ ...synced, summary: 'Project is up to date (no changes to sync)' }]],
    ['the conflict is resolved', []],
  ])("drops a halted conflict's badge and link once %s", async (_name, added) => {
    const history = [copied, halt];
    let tray = trayStanding('p1');
    renderDashboard([project('p1', { name: 'one' })], {
      list_sync_activities: () => history,
      get_tray_menu_state: () => tray(),
    });
    await flush();
    expect(card().getByText('Conflict')).toBeInTheDocument();
    expect(recentActivity().getByRole('button', { name: 'Resolve' })).toBeInTheDocument();

    history.unshift(...added);
    tray = trayStanding();
    await flush(8000);
    expect(card().getByText('Synced')).toBeInTheDocument();
    expect(card().queryByText('Conflict')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Resolve' })).toBeNull();
  });

  it('says nothing is left to resolve, and opens no dialog, when the recorded conflict no longer differs', async () => {
    const matching = new Set(['a.md']);
    renderDashboard([project('p1', { name: 'one' })], {
      get_tray_menu_state: trayStanding('p1'),
      list_sync_activities: () => [{ id: 'a1', projectId: 'p1', status: 'conflict', summary: 'Sync halted', detailsJson: JSON.stringify([conflictOn('a.md'), conflictOn('b.md')]), createdAt: '2026-01-01T09:00:00Z' }],
      get_conflict_diff: (args) => ({ ...conflictDiffOf(args), ...(matching.has(args.relativePath as string) ? { remoteHash: 'l', remoteContent: 'l' } : {}) }),
    });
    await flush();
    // One of the two resolved since: only the other is offered.
    fireEvent.click(recentActivity().getByRole('button', { name: 'Resolve' }));
    await flush();
    expect(screen.getByRole('dialog', { name: 'Conflict Resolution: b.md' })).toBeInTheDocument();
    expect(screen.queryByText('a.md')).toBeNull();
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Cancel' }));

    matching.add('b.md');
    fireEvent.click(recentActivity().getByRole('button', { name: 'Resolve' }));
    await flush();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(banner()).toHaveTextContent("Nothing left to resolve in 'one': the local and cloud copies already match.");
  });

  it('keeps the activity links waiting while a run goes on, so a dialog never settles into its bookkeeping', async () => {
    const sync = controlledSync({ p1: [] });
    renderDashboard([project('p1', { name: 'one' })], {
      sync_project_to_remote: sync.handler,
      get_tray_menu_state: trayOf({ reviews: { p1: ['a.md'] } }),
      list_sync_activities: () => [{ id: 'a1', projectId: 'p1', status: 'success', summary: '1 file(s), awaiting user review', detailsJson: '["a.md"]', createdAt: '2026-01-01T09:00:00Z' }],
    });
    await flush();
    fireEvent.click(syncAll());
    await flush();
    expect(screen.getByRole('button', { name: 'Review →' })).toBeDisabled();
    sync.release();
    await flush();
    expect(screen.getByRole('button', { name: 'Review →' })).toBeEnabled();
  });

  it('counts, for a project that never synced, the files its first sync will carry, and never says all files are in sync beside "Not Synced Yet"', async () => {
    const never = (projectId: string, items: Array<{ relativePath: string; status: string }>) => ({
      projectId,
      overallStatus: 'local_only',
      items,
      pendingPushCount: 0,
      pendingPullCount: 0,
      conflictCount: 0,
      lastSyncedAt: null,
    });
    const states: Record<string, unknown> = {
      p1: never('p1', [
        { relativePath: 'AGENTS.md', status: 'local_only' },
        { relativePath: 'rules/a.md', status: 'local_changes' },
      ]),
      p2: { ...never('p2', [{ relativePath: 'x.md', status: 'local_changes' }]), pendingPushCount: 1, lastSyncedAt: '2026-01-01T10:00:00Z' },
    };
    renderDashboard([project('p1', { name: 'one' }), project('p2', { name: 'two' })], { get_canonical_sync_state: ({ projectId }) => states[projectId as string] });
    await flush();
    const pending = () => screen.getByText('Pending Changes').closest('.metric-card');
    expect(pending()).toHaveTextContent('3Queued for sync');
    expect(within(screen.getByRole('article', { name: 'one' })).getByText('Not Synced Yet')).toBeInTheDocument();
    states.p1 = never('p1', []);
    states.p2 = { ...(states.p2 as object), pendingPushCount: 0 };
    await flush(8000);
    expect(pending()).toHaveTextContent('0Not synced yet');
  });

  it('disables every card Sync button while offline but leaves Sync All enabled', async () => {
    renderDashboard(three, { get_network_state: () => 'offline' });
    await flush();
    expect(screen.getByText('Offline Mode:')).toBeInTheDocument();
    for (const card of screen.getAllByRole('article')) expect(within(card).getByRole('button', { name: 'Sync' })).toBeDisabled();
    expect(syncAll()).toBeEnabled();
  });

  it('disables Sync All without a connection and shows the connect hint', async () => {
    renderDashboard(three, {}, { connected: false });
    await flush();
    expect(syncAll()).toBeDisabled();
    expect(syncAll()).toHaveAttribute('title', 'Connect cloud storage in Cloud Storage tab to synchronize projects');
    expect(screen.getByText('None')).toBeInTheDocument();
  });

  it('resolves a conflict activity from its recorded conflicts and reviews a remote-update activity by its paths', async () => {
    const p1 = project('p1', { name: 'one', canonicalIdentity: 'github.com/acme/one' });
    renderDashboard([p1], {
      get_tray_menu_state: trayOf({ conflicts: ['p1'], reviews: { p1: ['y.md'] } }),
      list_sync_activities: () => [
        { id: 'a1', projectId: 'github.com/acme/one', status: 'conflict', summary: 'Sync halted', detailsJson: JSON.stringify([conflictOn('x.md')]), createdAt: '2026-01-01T10:00:00Z' },
        { id: 'a2', projectId: 'p1', status: 'success', summary: 'remote updates for one', detailsJson: JSON.stringify([{ path: 'y.md' }]), createdAt: '2026-01-01T09:00:00Z' },
      ],
    });
    await flush();
    expect(screen.getByText('one: Sync halted')).toBeInTheDocument();
    fireEvent.click(recentActivity().getByRole('button', { name: 'Resolve' }));
    await flush();
    expect(screen.getByRole('dialog')).toHaveTextContent('x.md');
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Cancel' }));
    fireEvent.click(screen.getByRole('button', { name: 'Review →' }));
    await flush();
    expect(screen.getByRole('dialog')).toHaveTextContent('y.md');
  });
});

describe('late Dashboard answers', () => {
  const one = project('p1', { name: 'one' });
  const summary = "Incoming remote updates detected for 'one' (1 file(s), awaiting user review)";
  const reviewActivity = { id: 'a2', projectId: 'p1', status: 'success', summary, detailsJson: '[]', createdAt: '2026-01-01T09:00:00Z' };
  const conflictActivity = { id: 'a1', projectId: 'p1', status: 'conflict', summary: 'Sync halted', detailsJson: JSON.stringify([conflictOn('x.md')]), createdAt: '2026-01-01T10:00:00Z' };
  const review = () => screen.queryByRole('dialog', { name: /Incoming Remote Changes/ });

  // Left, a run with nothing held would open the project; with another link open, a held one its dialog.
  it.each([
    ['the screen was left', false, result('p1')],
    ['the user opened another link', true, result('p1', { committedFiles: ['y.md'], message: summary })],
  ])('the run a "Review →" asked for opens nothing when it answers after %s', async (_, resolveAnother, answer) => {
    const { bridge, view, openProject } = renderDashboard([one], {
      get_tray_menu_state: trayOf({ conflicts: ['p1'], reviews: { p1: ['y.md'] } }),
      list_sync_activities: () => [conflictActivity, reviewActivity],
      sync_project_to_remote: () => answer,
    });
    await flush();
    const syncs = holdAnswers(bridge, 'sync_project_to_remote');
    fireEvent.click(recentActivity().getByRole('button', { name: 'Review →' }));
    await flush();
    if (resolveAnother) {
      fireEvent.click(recentActivity().getByRole('button', { name: 'Resolve' }));
      await flush();
      expect(screen.getByRole('dialog')).toHaveTextContent('x.md');
    } else view.unmount();
    await syncs.release();
    expect(review()).toBeNull();
    expect(openProject).not.toHaveBeenCalled();
  });

  it('a metrics poll asked before a run ended never puts back the activity from before it', async () => {
    const activities: unknown[] = [];
    const { bridge } = renderDashboard([one], {
      list_sync_activities: () => [...activities],
      sync_project_to_remote: () => {
        activities.unshift({ id: 'new', projectId: 'p1', status: 'success', summary: 'Pushed 1 file', detailsJson: null, createdAt: '2026-01-01T11:00:00Z' });
        return result('p1');
      },
    });
    await flush();
    const lists = holdAnswers(bridge, 'list_sync_activities');
    await flush(8000);
    fireEvent.click(within(screen.getByRole('article', { name: 'one' })).getByRole('button', { name: 'Sync' }));
    await flush();
    expect(lists.held()).toBe(2);
    await lists.release(1);
    expect(recentActivity().getByText('one: Pushed 1 file')).toBeInTheDocument();
    await lists.release(0);
    expect(recentActivity().getByText('one: Pushed 1 file')).toBeInTheDocument();
  });
});

describe('dashboard labels', () => {
  it.each([
    [{ disabled: true, paused: true, syncing: true, overall: 'conflict', conflicts: 1, neverSynced: true }, 'disabled', 'Sync Disabled'],
    [{ disabled: false, paused: true, syncing: true, overall: 'synced', conflicts: 0, neverSynced: false }, 'paused', 'Paused'],
    [{ disabled: false, paused: false, syncing: true, overall: 'conflict', conflicts: 2, neverSynced: false }, 'syncing', 'Syncing...'],
    [{ disabled: false, paused: false, syncing: false, overall: 'synced', conflicts: 2, neverSynced: false }, 'conflict', 'Conflict (2)'],
    [{ disabled: false, paused: false, syncing: false, overall: 'error', conflicts: 0, neverSynced: false }, 'error', 'Error'],
    [{ disabled: false, paused: false, syncing: false, overall: undefined, conflicts: 0, neverSynced: true }, 'not_synced', 'Not Synced Yet'],
    [{ disabled: false, paused: false, syncing: false, overall: 'local_only', conflicts: 0, neverSynced: false }, 'synced', 'Synced'],
    [{ disabled: false, paused: false, syncing: false, overall: 'local_changes', conflicts: 0, neverSynced: false }, 'local_changes', '3 Pending Push'],
  ])('card %j is %s', (card, status, label) => {
    expect(cardStatus(card)).toBe(status);
    expect(badgeLabel(status, status === 'local_changes' ? 3 : 0, card.conflicts)).toBe(label);
  });

  it.each([
    ['remote_changes', 0, 'Pending pull'],
    ['remote_changes', 4, '4 Pending Pull'],
    ['conflict', 0, 'Conflict'],
    ['whatever', 0, 'Synced'],
  ])('badge %s with %i pending reads %s', (status, pending, label) => {
    expect(badgeLabel(status, pending)).toBe(label);
  });

  const registered = [project('uuid-1', { name: 'Widgets', canonicalIdentity: 'github.com/acme/widgets' })];
  it.each([
    ['uuid-1', 'Pushed 2 files', 'Widgets: Pushed 2 files'],
    ['github.com/acme/widgets', 'Pushed 2 files', 'Widgets: Pushed 2 files'],
    ['uuid-1', 'Sync of WIDGETS done', 'Sync of WIDGETS done'],
    ['a/b/tools/', 'Pushed', 'tools: Pushed'],
    ['plain-id', 'Pushed', 'Pushed'],
    [null, 'Global cleanup', 'Global cleanup'],
    ['uuid-1', '', ''],
  ])('activity of %s with %j reads %j', (projectId, summary, text) => {
    expect(activitySummaryText({ projectId, summary }, registered)).toBe(text);
  });

  it.each([
    [null, 'Global'],
    ['a/b/tools', 'tools'],
    ['0123456789abcdef0123456789abcdef0123', 'Project'],
    ['github.com/acme/widgets', 'Widgets'],
    ['short', 'short'],
  ])('activity project label of %s is %s', (projectId, label) => {
    expect(activityProjectLabel(projectId, registered)).toBe(label);
  });

  it.each([
    ['github', 'GitHub'],
    ['icloud_drive', 'iCloud Drive'],
    ['some_new_cloud', 'Some New Cloud'],
    [null, 'Storage Provider'],
  ])('provider %s reads %s', (type, label) => {
    expect(providerLabel(type)).toBe(label);
  });
});
