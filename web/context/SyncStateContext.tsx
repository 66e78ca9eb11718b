import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useAnswerGuard } from '../bridge/answerGuard';
import { getCanonicalSyncState } from '../bridge/commands';
import { listenCanonicalSyncEvents, listenContextChanged } from '../bridge/events';
import { getErrorMessage } from '../bridge/invoke';
import type { CanonicalSyncEvent, CanonicalSyncItem, CanonicalSyncState, CanonicalSyncStatus } from '../bridge/types';

export const SYNC_WATCHDOG_MS = 45_000;

export const SYNC_STATUS_LABELS: Record<CanonicalSyncStatus, string> = {
  local_only: 'Local only',
  synced: 'Synced',
  local_changes: 'Pending push',
  remote_changes: 'Pending pull',
  syncing: 'Syncing...',
  conflict: 'Conflict',
  error: 'Error',
  offline: 'Offline',
};

export function emptySyncState(projectId: string): CanonicalSyncState {
  return { projectId, overallStatus: 'synced', items: [], pendingPushCount: 0, pendingPullCount: 0, conflictCount: 0, lastSyncedAt: null };
}

export type SyncStates = Record<string, CanonicalSyncState>;

export interface SyncStateContextValue {
  syncStates: SyncStates;
  refreshProject: (projectId: string) => Promise<CanonicalSyncState>;
  refreshAll: (projectIds: string[]) => Promise<void>;
}

const SyncStateContext = createContext<SyncStateContextValue | undefined>(undefined);

const INERT: SyncStateContextValue = {
  syncStates: {},
  refreshProject: async (projectId) => emptySyncState(projectId),
  refreshAll: async () => {},
};

function labelOf(status: string): string {
  return SYNC_STATUS_LABELS[status as CanonicalSyncStatus] ?? FILE_STATUS_LABELS[status as FileOnlyStatus] ?? status;
}

/** What a file's status is while the cached state cannot tell: the project's state has
 * not loaded yet, or it was read before the file appeared. Neither is a claim of "Synced". */
export type FileOnlyStatus = 'checking' | 'not_synced';
export const FILE_STATUS_LABELS: Record<FileOnlyStatus, string> = {
  checking: 'Checking...',
  not_synced: 'Not synced yet',
};

export function SyncStateProvider({ children, initialProjectIds = [] }: { children: ReactNode; initialProjectIds?: string[] }) {
  const [syncStates, setSyncStates] = useState<SyncStates>({});
  const statesRef = useRef(syncStates);
  statesRef.current = syncStates;
  const watchdogs = useRef(new Map<string, ReturnType<typeof setTimeout>>());
  // By project: only the read asked last is shown, and a sync event makes every read asked before it late.
  const reads = useAnswerGuard();

  const refreshProject = useCallback(async (projectId: string) => {
    const wanted = reads.ask(projectId);
    try {
      const state = await getCanonicalSyncState(projectId);
      if (wanted()) setSyncStates((previous) => ({ ...previous, [projectId]: state }));
      return state;
    } catch (error) {
      const errorMessage = getErrorMessage(error);
      const toError = (state: CanonicalSyncState | undefined): CanonicalSyncState => ({
        ...(state ?? emptySyncState(projectId)),
        overallStatus: 'error',
        errorMessage,
      });
      if (wanted()) setSyncStates((previous) => ({ ...previous, [projectId]: toError(previous[projectId]) }));
      return toError(statesRef.current[projectId]);
    }
  }, [reads]);

  const refreshAll = useCallback(async (projectIds: string[]) => {
    if (projectIds.length === 0) return;
    const wanted = projectIds.map((projectId) => reads.ask(projectId));
    const answers = await Promise.allSettled(projectIds.map((projectId) => getCanonicalSyncState(projectId)));
    const updates: SyncStates = {};
    answers.forEach((answer, index) => {
      if (answer.status === 'fulfilled' && wanted[index]()) updates[projectIds[index]] = answer.value;
    });
    if (Object.keys(updates).length > 0) setSyncStates((previous) => ({ ...previous, ...updates }));
  }, [reads]);

  const clearWatchdog = useCallback((projectId: string) => {
    const timer = watchdogs.current.get(projectId);
    if (timer !== undefined) clearTimeout(timer);
    watchdogs.current.delete(projectId);
  }, []);

  const armWatchdog = useCallback(
    (projectId: string, extraMs = 0) => {
      clearWatchdog(projectId);
      watchdogs.current.set(
        projectId,
        setTimeout(() => {
          watchdogs.current.delete(projectId);
          void refreshProject(projectId);
        }, SYNC_WATCHDOG_MS + extraMs),
      );
    },
    [clearWatchdog, refreshProject],
  );

  const projectKey = initialProjectIds.join('\n');
  const projectKeyRef = useRef(projectKey);
  projectKeyRef.current = projectKey;
  useEffect(() => {
    if (projectKey !== '') void refreshAll(projectKey.split('\n'));
  }, [projectKey, refreshAll]);

  // Files changed on disk change what each file's status is: every known project is read again.
  useEffect(() => {
    const refreshKnown = () => {
      const ids = new Set([...Object.keys(statesRef.current), ...(projectKeyRef.current === '' ? [] : projectKeyRef.current.split('\n'))]);
      void refreshAll([...ids]);
    };
    return listenContextChanged(refreshKnown);
  }, [refreshAll]);

  useEffect(() => {
    const update = (projectId: string, change: (state: CanonicalSyncState) => CanonicalSyncState) => {
      reads.moveOn(projectId);
      setSyncStates((previous) => ({ ...previous, [projectId]: change(previous[projectId] ?? emptySyncState(projectId)) }));
    };

    const onEvent = (event: CanonicalSyncEvent) => {
      if (!event || typeof event !== 'object' || !event.eventType) return;
      const projectId = (event.payload as { projectId?: unknown } | undefined)?.projectId;
      if (typeof projectId !== 'string') return;
      switch (event.eventType) {
        case 'syncStarted':
          armWatchdog(projectId);
          update(projectId, (state) => ({
            ...state,
            overallStatus: 'syncing',
            activeProvider: event.payload.providerType,
            errorMessage: undefined,
            waitingSeconds: undefined,
          }));
          break;
        case 'syncProgress': {
          // The service asked the sync to pause: it waits, it does not hang.
          const seconds = Number(event.payload.total);
          if (event.payload.phase !== 'waiting' || !Number.isFinite(seconds)) break;
          armWatchdog(projectId, seconds * 1000);
          update(projectId, (state) => ({ ...state, overallStatus: 'syncing', waitingSeconds: seconds }));
          break;
        }
        case 'syncCompleted':
          clearWatchdog(projectId);
          void refreshProject(projectId);
          break;
        case 'syncConflictDetected':
          clearWatchdog(projectId);
          update(projectId, (state) => ({
            ...state,
            overallStatus: 'conflict',
            conflictCount: Array.isArray(event.payload.conflicts) ? event.payload.conflicts.length : 0,
          }));
          break;
        case 'syncError':
          clearWatchdog(projectId);
          update(projectId, (state) => ({ ...state, overallStatus: 'error', errorMessage: event.payload.errorMessage, waitingSeconds: undefined }));
          break;
        default:
          break;
      }
    };
    const unlisten = listenCanonicalSyncEvents(onEvent);

    const repairSyncing = () => {
      for (const state of Object.values(statesRef.current)) {
        if (state.overallStatus === 'syncing') void refreshProject(state.projectId);
      }
    };
    window.addEventListener('focus', repairSyncing);
    document.addEventListener('visibilitychange', repairSyncing);

    const timers = watchdogs.current;
    return () => {
      unlisten();
      window.removeEventListener('focus', repairSyncing);
      document.removeEventListener('visibilitychange', repairSyncing);
      for (const timer of timers.values()) clearTimeout(timer);
      timers.clear();
    };
  }, [armWatchdog, clearWatchdog, refreshProject, reads]);

  const value = useMemo(() => ({ syncStates, refreshProject, refreshAll }), [syncStates, refreshProject, refreshAll]);
  return <SyncStateContext.Provider value={value}>{children}</SyncStateContext.Provider>;
}

export function useSyncState(): SyncStateContextValue {
  return useContext(SyncStateContext) ?? INERT;
}

export function useProjectSyncStatus(projectId: string) {
  const { syncStates } = useSyncState();
  const state = syncStates[projectId] ?? emptySyncState(projectId);
  const status = state.overallStatus;
  return { state, status, label: labelOf(status), isSyncing: status === 'syncing' };
}

// A run in progress or a failed read speaks for every file; otherwise a file the
// project's state does not list appeared after it was read.
function unlistedFileStatus(state: CanonicalSyncState | undefined): CanonicalSyncStatus | FileOnlyStatus {
  if (!state) return 'checking';
  return state.overallStatus === 'syncing' || state.overallStatus === 'error' ? state.overallStatus : 'not_synced';
}

export function useFileSyncStatus(projectId: string, relativePath: string) {
  const { syncStates } = useSyncState();
  const state = syncStates[projectId];
  const item: CanonicalSyncItem | undefined = state?.items?.find((candidate) => candidate.relativePath === relativePath);
  const status: CanonicalSyncStatus | FileOnlyStatus = item?.status ?? unlistedFileStatus(state);
  return { item, status, label: labelOf(status) };
}

export function useSyncSummary() {
  const { syncStates, refreshAll } = useSyncState();
  const entries = Object.values(syncStates);
  const totalPendingChanges = entries.reduce((sum, state) => sum + (state.pendingPushCount ?? 0) + (state.pendingPullCount ?? 0), 0);
  const anySyncing = entries.some((state) => state.overallStatus === 'syncing');
  return { syncStates, totalPendingChanges, anySyncing, refreshAll };
}
