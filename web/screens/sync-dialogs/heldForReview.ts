import type { PlannedDownload, SyncResult } from '../../bridge/types';

// What a run under prompt_always held back for the user: the incoming
// downloads, and apart from them the files deleted in cloud storage.
export interface HeldReview {
  downloads: PlannedDownload[];
  deletions: string[];
}

export function heldForReview(result: SyncResult): HeldReview | null {
  const held = result.committedFiles ?? [];
  if (held.length === 0 || !(result.message ?? '').includes('awaiting user review')) return null;
  const deleted = new Set(result.deletedFiles ?? []);
  const remoteVersionId = result.newRemoteVersion ?? null;
  return {
    downloads: held.filter((path) => !deleted.has(path)).map((relativePath) => ({ relativePath, remoteHash: '', baseHash: null, remoteVersionId, sizeBytes: null })),
    deletions: held.filter((path) => deleted.has(path)),
  };
}

export const reviewNoticeText = (review: HeldReview) =>
  `${review.downloads.length + review.deletions.length} incoming change(s) await your review before this project syncs.`;
