import { getConflictDiff, getTrayMenuState } from '../../bridge/commands';
import type { SyncConflict } from '../../bridge/types';

/** What stands of the halts, as the back end tells the tray: the projects whose halted
 * conflicts stand, and by project the paths a halt held back for review that still wait.
 * Both stand until a sync of the project completes; a conflict until it is resolved, a held
 * change until it is taken in. */
export interface StandingHalts {
  conflicts: ReadonlySet<string>;
  reviews: ReadonlyMap<string, string[]>;
}

export const NOTHING_STANDS: StandingHalts = { conflicts: new Set(), reviews: new Map() };

export async function standingHalts(): Promise<StandingHalts> {
  const { projects } = await getTrayMenuState();
  return {
    conflicts: new Set(projects.filter((entry) => entry.state === 'conflict').map((entry) => entry.projectId)),
    reviews: new Map(projects.filter((entry) => entry.awaitingReview.length > 0).map((entry) => [entry.projectId, entry.awaitingReview])),
  };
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
