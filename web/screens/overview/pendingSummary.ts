import type { CanonicalSyncState, Project } from '../../bridge/types';

const WAITING = new Set(['local_only', 'local_changes', 'remote_changes']);

/** The Dashboard's "Pending Changes" figure over the registered projects, in agreement
 * with their cards: a project that never synced counts every file its first sync will
 * carry, and its card's "Not Synced Yet" is never beside "All files in sync". */
export function pendingSummary(projects: Project[], syncStates: Record<string, CanonicalSyncState>): { count: number; subtext: string } {
  let count = 0;
  let neverSynced = false;
  for (const project of projects) {
    const state = syncStates[project.id];
    if (!state?.lastSyncedAt) {
      neverSynced = true;
      count += (state?.items ?? []).filter((item) => WAITING.has(item.status)).length;
    } else {
      count += (state.pendingPushCount ?? 0) + (state.pendingPullCount ?? 0);
    }
  }
  return { count, subtext: count > 0 ? 'Queued for sync' : neverSynced ? 'Not synced yet' : 'All files in sync' };
}
