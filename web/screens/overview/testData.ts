import type { ConflictDiff, TrayMenuState } from '../../bridge/types';

/** The conflict dialog's diff answer for one file. */
export const conflictDiffOf = ({ relativePath }: Record<string, unknown>): ConflictDiff => ({
  relativePath: relativePath as string,
  localContent: 'l',
  remoteContent: 'r',
  baseContent: null,
  localHash: 'l',
  remoteHash: 'r',
  baseHash: null,
  reason: 'divergent_modifications',
  diffLines: [],
});

/** The tray's answer: the halted conflicts of the given projects stand. */
export const trayStanding =
  (...projectIds: string[]) =>
  (): TrayMenuState => ({
    aggregateState: projectIds.length > 0 ? 'conflict' : 'synced',
    statusLabel: projectIds.length > 0 ? `! ${projectIds.length} conflict(s) detected` : '● All Synced',
    projects: projectIds.map((projectId) => ({ projectId, projectName: projectId, state: 'conflict', pendingChangesCount: 0, isPaused: false })),
  });
