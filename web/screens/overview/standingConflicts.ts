import { getConflictDiff, getTrayMenuState } from '../../bridge/commands';
import type { SyncConflict } from '../../bridge/types';

/** The projects whose halted conflicts stand, as the back end tells the tray: a halt's
 * conflicts stand until a sync of the project completes or they are resolved. */
export async function standingConflictProjects(): Promise<Set<string>> {
  const tray = await getTrayMenuState();
  return new Set(tray.projects.filter((entry) => entry.state === 'conflict').map((entry) => entry.projectId));
}

/** The recorded conflicts that still stand. One resolved since (from the Explorer, say) without
 * a sync after it no longer differs from the cloud copy and is not shown for resolving; a diff
 * that cannot be read stays in, so the dialog can say why. */
export async function standingConflicts(projectId: string, records: SyncConflict[]): Promise<SyncConflict[]> {
  const standing = await Promise.all(
    records.map((record) =>
      getConflictDiff(projectId, record.relativePath).then(
        (diff) => diff.localHash !== diff.remoteHash,
        () => true,
      ),
    ),
  );
  return records.filter((_, index) => standing[index]);
}

export const nothingLeftText = (projectName: string) => `Nothing left to resolve in '${projectName}': the local and cloud copies already match.`;
