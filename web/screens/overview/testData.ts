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

/** The tray's answer: what stands of the halts, by project. */
export const trayOf =
  ({ conflicts = [], reviews = {} }: { conflicts?: string[]; reviews?: Record<string, string[]> }) =>
  (): TrayMenuState => {
    const projectIds = [...new Set([...conflicts, ...Object.keys(reviews)])];
    return {
      aggregateState: conflicts.length > 0 ? 'conflict' : 'synced',
      statusLabel: conflicts.length > 0 ? `! ${conflicts.length} conflict(s) detected` : '● All Synced',
      projects: projectIds.map((projectId) => ({
        projectId,
        projectName: projectId,
        state: conflicts.includes(projectId) ? 'conflict' : 'synced',
        pendingChangesCount: 0,
        isPaused: false,
        awaitingReview: reviews[projectId] ?? [],
      })),
    };
  };

/** The tray's answer: the halted conflicts of the given projects stand. */
export const trayStanding = (...projectIds: string[]) => trayOf({ conflicts: projectIds });
