import { act, render, renderHook } from '@testing-library/react';
import type { ReactNode } from 'react';
import { describe, expect, it, vi } from 'vitest';
import type { CanonicalSyncState, StorageConnection } from '../bridge/types';
import { flush, installBridge } from '../test/bridge';
import { holdAnswers } from '../test/heldAnswers';
import { AuthProvider, useAuth, useOptionalAuth, type ConnectionContextValue } from './AuthContext';
import { SyncStateProvider, useFileSyncStatus, useSyncState, useSyncSummary, type SyncStateContextValue } from './SyncStateContext';

const github = (id: string): StorageConnection => ({ id, providerType: 'github', accountName: 'me', destinationPath: 'me/ctx', isActive: true });

function renderAuth() {
  const seen: { current?: ConnectionContextValue } = {};
  function Probe() {
    seen.current = useAuth();
    return null;
  }
  render(<AuthProvider><Probe /></AuthProvider>);
  return seen as { current: ConnectionContextValue };
}

describe('AuthProvider', () => {
  it('retries a failed health check once after 2 s and shows no failure when the retry succeeds', async () => {
    let calls = 0;
    const bridge = installBridge({
      get_active_storage_connection: () => github('c1'),
      get_github_connection_health: () => (++calls === 1 ? Promise.reject({ code: 'PROVIDER_ERROR', message: 'timeout' }) : { state: 'healthy', latencyMs: 5 }),
    });
    const auth = renderAuth();
    await flush();
    expect(auth.current.connection?.id).toBe('c1');
    expect(auth.current.health).toBeNull();
    await flush(1999);
    expect(bridge.callsOf('get_github_connection_health')).toHaveLength(1);
    await flush(1);
    expect(auth.current.health).toEqual({ state: 'healthy', latencyMs: 5 });
    expect(auth.current.isAuthError).toBe(false);
    // The periodic check follows, once a minute.
    await flush(60_000);
    expect(bridge.callsOf('get_github_connection_health')).toHaveLength(3);
  });

  it('turns a second failure into the failure record and isAuthError', async () => {
    installBridge({
      get_active_storage_connection: () => github('c1'),
      get_github_connection_health: () => Promise.reject({ code: 'PROVIDER_ERROR', message: 'bad token' }),
    });
    const auth = renderAuth();
    await flush(2000);
    expect(auth.current.health).toEqual({ state: 'error', message: 'Health check failed: bad token' });
    expect(auth.current.isAuthError).toBe(true);
  });

  it('runs one delayed check, for the second of two connections announced within 1.5 s', async () => {
    const bridge = installBridge({ get_active_storage_connection: () => null, get_github_connection_health: () => ({ state: 'healthy' }) });
    const auth = renderAuth();
    await flush();
    act(() => auth.current.notifyAuthSuccess(github('c1')));
    await flush(1000);
    act(() => auth.current.notifyAuthSuccess(github('c2')));
    expect(auth.current.health).toBeNull();
    await flush(1499);
    expect(bridge.callsOf('get_github_connection_health')).toHaveLength(0);
    await flush(1);
    expect(bridge.callsOf('get_github_connection_health')).toEqual([{ connectionId: 'c2' }]);
    expect(auth.current.health).toEqual({ state: 'healthy' });
  });

  it('drops a health answer that arrives after a disconnect or for a replaced connection, and stops checking', async () => {
    const pending: Array<(value: unknown) => void> = [];
    const bridge = installBridge({
      get_active_storage_connection: () => github('c1'),
      get_github_connection_health: () => new Promise((resolve) => pending.push(resolve)),
    });
    const auth = renderAuth();
    await flush();
    act(() => auth.current.notifyDisconnect());
    await act(async () => pending.shift()?.({ state: 'error', message: 'stale' }));
    expect(auth.current.connection).toBeNull();
    expect(auth.current.health).toBeNull();
    await flush(120_000);
    expect(bridge.callsOf('get_github_connection_health')).toHaveLength(1);

    act(() => auth.current.notifyAuthSuccess(github('c2')));
    await flush(1500);
    act(() => auth.current.notifyAuthSuccess({ ...github('c3'), providerType: 'github' }));
    await act(async () => pending.shift()?.({ state: 'disconnected' }));
    expect(auth.current.connection?.id).toBe('c3');
    expect(auth.current.health).toBeNull();
  });

  it('answers unknown providers locally, sends nothing without a connection, and ignores a refresh while one runs', async () => {
    const bridge = installBridge({ get_active_storage_connection: () => ({ ...github('c9'), providerType: 'ftp' }) });
    const auth = renderAuth();
    await flush();
    expect(auth.current.health).toEqual({ state: 'healthy', message: 'Connected', latencyMs: 0 });
    expect(bridge.invoke).toHaveBeenCalledTimes(1);

    let resolveHealth: (value: unknown) => void = () => {};
    bridge.handlers.get_github_connection_health = () => new Promise((resolve) => (resolveHealth = resolve));
    act(() => auth.current.notifyAuthSuccess(github('c1')));
    await flush(1500);
    let refreshed = false;
    await act(async () => {
      await auth.current.refreshHealth().then(() => (refreshed = true));
    });
    expect(refreshed).toBe(true);
    expect(bridge.callsOf('get_github_connection_health')).toHaveLength(1);
    await act(async () => resolveHealth({ state: 'degraded' }));
    expect(auth.current.health).toEqual({ state: 'degraded' });
  });

  it('drops a health answer asked before a re-authentication of the same connection, and checks the renewed one', async () => {
    let health: unknown = { state: 'disconnected' };
    const bridge = installBridge({ get_active_storage_connection: () => github('c1'), get_github_connection_health: () => health });
    const checks = holdAnswers(bridge, 'get_github_connection_health');
    const auth = renderAuth();
    await flush();
    expect(checks.held()).toBe(1);
    health = { state: 'healthy' };
    checks.stop();
    act(() => auth.current.notifyAuthSuccess(github('c1')));
    await flush(1500);
    expect(auth.current.health).toEqual({ state: 'healthy' });
    await checks.release();
    expect(auth.current.health).toEqual({ state: 'healthy' });
    expect(auth.current.isAuthError).toBe(false);
  });

  it('logs a failed start-up load and stays without a connection', async () => {
    installBridge({ get_active_storage_connection: () => Promise.reject({ code: 'DATABASE_ERROR', message: 'SQLite operation failed' }) });
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const auth = renderAuth();
    await flush();
    expect(error).toHaveBeenCalledWith('[AuthContext] Failed to bootstrap storage connection:', expect.anything());
    expect(auth.current.connection).toBeNull();
    expect(auth.current.isAuthError).toBe(false);
  });

  it('useAuth refuses to run outside the provider; useOptionalAuth yields nothing there', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => renderHook(() => useAuth())).toThrow('useAuth must be used inside <AuthProvider>');
    expect(renderHook(() => useOptionalAuth()).result.current).toBeUndefined();
  });
});

const state = (projectId: string, extra: Partial<CanonicalSyncState> = {}): CanonicalSyncState => ({
  projectId,
  overallStatus: 'local_changes',
  items: [{ relativePath: 'AGENTS.md', status: 'local_changes' }],
  pendingPushCount: 2,
  pendingPullCount: 1,
  conflictCount: 0,
  lastSyncedAt: null,
  ...extra,
});

function renderSync(projectIds: string[] = []) {
  const seen: { current?: SyncStateContextValue } = {};
  function Probe() {
    seen.current = useSyncState();
    return null;
  }
  const wrapper = ({ children }: { children?: ReactNode }) => <SyncStateProvider initialProjectIds={projectIds}>{children}</SyncStateProvider>;
  render(<Probe />, { wrapper });
  return seen as { current: SyncStateContextValue };
}

describe('SyncStateProvider', () => {
  it('applies the four sync events to the cached entry', async () => {
    const bridge = installBridge({ get_canonical_sync_state: ({ projectId }) => state(projectId as string) });
    const sync = renderSync(['p1']);
    await flush();
    const emit = (eventType: string, payload: object) => act(() => bridge.emit('canonical-sync-event', { eventType, payload }));

    emit('syncStarted', { projectId: 'p1', providerType: 'github' });
    expect(sync.current.syncStates.p1).toMatchObject({ overallStatus: 'syncing', activeProvider: 'github', pendingPushCount: 2 });
    emit('syncConflictDetected', { projectId: 'p1', conflicts: [{}, {}, {}] });
    expect(sync.current.syncStates.p1).toMatchObject({ overallStatus: 'conflict', conflictCount: 3, pendingPushCount: 2, pendingPullCount: 1 });
    emit('syncError', { projectId: 'p2', errorCode: 'PROVIDER_ERROR', errorMessage: 'No storage provider configured' });
    expect(sync.current.syncStates.p2).toMatchObject({ overallStatus: 'error', errorMessage: 'No storage provider configured', items: [], pendingPushCount: 0 });
    emit('syncStarted', { projectId: 'p3', providerType: 'dropbox' });
    expect(sync.current.syncStates.p3).toMatchObject({ overallStatus: 'syncing', conflictCount: 0 });
    bridge.handlers.get_canonical_sync_state = ({ projectId }) => state(projectId as string, { overallStatus: 'synced', pendingPushCount: 0 });
    emit('syncCompleted', { projectId: 'p3', committedCount: 1 });
    await flush();
    expect(sync.current.syncStates.p3).toMatchObject({ overallStatus: 'synced' });
    // An event without a type changes nothing.
    emit('', { projectId: 'p1' });
    expect(sync.current.syncStates.p1.overallStatus).toBe('conflict');
    // The watchdog of p3 was cleared by its completion: no request comes 45 s later.
    const before = bridge.callsOf('get_canonical_sync_state').length;
    await flush(60_000);
    expect(bridge.callsOf('get_canonical_sync_state')).toHaveLength(before);
  });

  it.each([
    ['a sync start', 'syncStarted', { overallStatus: 'syncing' }],
    ['a sync end and the read it asks for', 'syncCompleted', { overallStatus: 'synced', pendingPushCount: 0 }],
  ])('a state read asked before %s and answering after it never puts the older state back', async (_, eventType, after) => {
    let current = state('p1');
    const bridge = installBridge({ get_canonical_sync_state: () => current });
    const sync = renderSync(['p1']);
    await flush();
    const reads = holdAnswers(bridge, 'get_canonical_sync_state');
    act(() => void sync.current.refreshAll(['p1']));
    await flush();
    current = state('p1', { overallStatus: 'synced', pendingPushCount: 0 });
    act(() => bridge.emit('canonical-sync-event', { eventType, payload: { projectId: 'p1', providerType: 'github' } }));
    await flush();
    // The read the event asked for, if any, answers first; then the one from before it.
    while (reads.held() > 1) await reads.release(1);
    await reads.release();
    expect(sync.current.syncStates.p1).toMatchObject(after);
  });

  it('re-arms the watchdog on a second start, which fires once 45 s after it', async () => {
    const bridge = installBridge({ get_canonical_sync_state: ({ projectId }) => state(projectId as string, { overallStatus: 'synced' }) });
    const sync = renderSync();
    await flush();
    const start = () => act(() => bridge.emit('canonical-sync-event', { eventType: 'syncStarted', payload: { projectId: 'p1', providerType: 'github' } }));
    start();
    await flush(30_000);
    start();
    await flush(44_999);
    expect(bridge.callsOf('get_canonical_sync_state')).toHaveLength(0);
    await flush(1);
    expect(bridge.callsOf('get_canonical_sync_state')).toEqual([{ projectId: 'p1' }]);
    expect(sync.current.syncStates.p1.overallStatus).toBe('synced');
    await flush(100_000);
    expect(bridge.callsOf('get_canonical_sync_state')).toHaveLength(1);
  });

  it('shows a pause the service asked for as waiting and holds the watchdog off for its length', async () => {
    const bridge = installBridge({ get_canonical_sync_state: ({ projectId }) => state(projectId as string, { overallStatus: 'synced' }) });
    const sync = renderSync();
    await flush();
    const emit = (eventType: string, payload: object) => act(() => bridge.emit('canonical-sync-event', { eventType, payload }));
    emit('syncStarted', { projectId: 'p1', providerType: 'github' });
    emit('syncProgress', { projectId: 'p1', phase: 'waiting', currentItem: 'rate limit', completed: 0, total: 40 });
    expect(sync.current.syncStates.p1).toMatchObject({ overallStatus: 'syncing', waitingSeconds: 40 });
    await flush(84_999);
    expect(bridge.callsOf('get_canonical_sync_state')).toHaveLength(0);
    emit('syncError', { projectId: 'p1', errorCode: 'PROVIDER_ERROR', errorMessage: 'GitHub API rate limit exceeded; retry after 40 s' });
    expect(sync.current.syncStates.p1.waitingSeconds).toBeUndefined();
  });

  it('refreshes only syncing projects when the window regains focus or visibility changes', async () => {
    const bridge = installBridge({
      get_canonical_sync_state: ({ projectId }) => state(projectId as string, { overallStatus: projectId === 'p1' ? 'syncing' : 'synced' }),
    });
    renderSync(['p1', 'p2']);
    await flush();
    bridge.invoke.mockClear();
    act(() => window.dispatchEvent(new Event('focus')));
    await flush();
    expect(bridge.callsOf('get_canonical_sync_state')).toEqual([{ projectId: 'p1' }]);
    act(() => document.dispatchEvent(new Event('visibilitychange')));
    await flush();
    expect(bridge.callsOf('get_canonical_sync_state')).toHaveLength(2);
  });

  it('refreshAll keeps the entry of a failed request; refreshProject turns a failure into an error state', async () => {
    const bridge = installBridge({ get_canonical_sync_state: ({ projectId }) => state(projectId as string) });
    const sync = renderSync(['p1', 'p2', 'p3']);
    await flush();
    bridge.handlers.get_canonical_sync_state = ({ projectId }) =>
      projectId === 'p2' ? Promise.reject({ code: 'NOT_FOUND', message: 'gone' }) : state(projectId as string, { overallStatus: 'synced' });
    await act(() => sync.current.refreshAll(['p1', 'p2', 'p3']));
    expect(sync.current.syncStates.p1.overallStatus).toBe('synced');
    expect(sync.current.syncStates.p2.overallStatus).toBe('local_changes');
    expect(sync.current.syncStates.p3.overallStatus).toBe('synced');

    bridge.handlers.get_canonical_sync_state = () => Promise.reject({ code: 'NOT_FOUND', message: "Project not found with ID 'p9'" });
    let answer: CanonicalSyncState | undefined;
    await act(async () => {
      answer = await sync.current.refreshProject('p9');
    });
    const expected = { overallStatus: 'error', errorMessage: "Project not found with ID 'p9'", items: [], pendingPushCount: 0, conflictCount: 0 };
    expect(answer).toMatchObject(expected);
    expect(sync.current.syncStates.p9).toMatchObject(expected);
    await act(() => sync.current.refreshProject('p1'));
    expect(sync.current.syncStates.p1).toMatchObject({ overallStatus: 'error', items: [{ relativePath: 'AGENTS.md', status: 'local_changes' }] });
  });

  it('summarises the cache through the hooks, and is inert outside a provider', async () => {
    installBridge({ get_canonical_sync_state: ({ projectId }) => state(projectId as string) });
    const wrapper = ({ children }: { children?: ReactNode }) => <SyncStateProvider initialProjectIds={['p1', 'p2']}>{children}</SyncStateProvider>;
    const { result } = renderHook(() => ({ summary: useSyncSummary(), missing: useFileSyncStatus('p1', 'nope.md'), file: useFileSyncStatus('p1', 'AGENTS.md') }), { wrapper });
    await flush();
    expect(result.current.summary.totalPendingChanges).toBe(6);
    expect(result.current.summary.anySyncing).toBe(false);
    // A file the state does not list appeared after it was read: never "Synced".
    expect(result.current.missing).toMatchObject({ status: 'not_synced', label: 'Not synced yet' });
    expect(result.current.file).toMatchObject({ status: 'local_changes', label: 'Pending push' });

    const outside = renderHook(() => useSyncState()).result.current;
    expect(outside.syncStates).toEqual({});
    await expect(outside.refreshProject('p1')).resolves.toMatchObject({ overallStatus: 'synced', projectId: 'p1' });
  });

  it.each([
    ['no state read yet', undefined, 'checking', 'Checking...'],
    ['a run going on', { overallStatus: 'syncing' }, 'syncing', 'Syncing...'],
    ['a state that failed to load', { overallStatus: 'error' }, 'error', 'Error'],
    ['a state read before the file appeared', { overallStatus: 'synced' }, 'not_synced', 'Not synced yet'],
  ] as const)('gives a file the state does not list, with %s, the status %s', async (_name, overrides, status, label) => {
    installBridge({
      get_canonical_sync_state: ({ projectId }) => (overrides ? state(projectId as string, { ...overrides, items: [] }) : new Promise(() => {})),
    });
    const wrapper = ({ children }: { children?: ReactNode }) => <SyncStateProvider initialProjectIds={['p1']}>{children}</SyncStateProvider>;
    const { result } = renderHook(() => useFileSyncStatus('p1', 'RULES.md'), { wrapper });
    await flush();
    expect(result.current).toMatchObject({ status, label });
  });

  it('reads every known project again when the watcher reports changed files', async () => {
    let hash = 'a';
    const bridge = installBridge({
      get_canonical_sync_state: ({ projectId }) => state(projectId as string, { items: [{ relativePath: 'AGENTS.md', status: hash === 'a' ? 'synced' : 'local_changes' }] }),
    });
    const wrapper = ({ children }: { children?: ReactNode }) => <SyncStateProvider initialProjectIds={['p1', 'p2']}>{children}</SyncStateProvider>;
    const { result } = renderHook(() => useFileSyncStatus('p1', 'AGENTS.md'), { wrapper });
    await flush();
    expect(result.current.label).toBe('Synced');
    hash = 'b';
    bridge.invoke.mockClear();
    act(() => bridge.emit('context-changed', null));
    await flush();
    expect(bridge.callsOf('get_canonical_sync_state')).toEqual([{ projectId: 'p1' }, { projectId: 'p2' }]);
    expect(result.current.label).toBe('Pending push');
  });
});
