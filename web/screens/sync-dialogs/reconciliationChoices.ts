import type { IngestPolicyOption, PlannedDownload, ReconciliationChoice, ReconciliationResolutionItem, SyncResult } from '../../bridge/types';

// What the reconciliation dialog decides, apart from how it is drawn: the choice each
// mode makes for each file, the deletions an apply would make, the requests it
// sends and the sentence that reports what they did. A file deleted in cloud storage
// follows the same modes as a download: applying everything to disk deletes it here
// too (kept as a backup), and it is never restored from a cloud copy that is gone.

export type ReconciliationMode = 'quick_restore_all' | 'quick_keep_remote_all' | 'custom_per_file' | 'app_preview_only';

const RESTORE_DESCRIPTION = 'Downloads remote updates to local project files on disk. (Recommended)';

// With files deleted in cloud storage under review, each title also says what the
// mode does with those: the recommended mode deletes them here.
function titles(hasDownloads: boolean, hasDeletions: boolean): Record<ReconciliationMode, string> {
  const preview = 'Update App Only (Cloud Preview Mode)';
  if (!hasDeletions) {
    return {
      quick_restore_all: 'Restore Locally (Apply All to Disk)',
      quick_keep_remote_all: 'Keep Remote Only (Suppress Sync Notifications)',
      custom_per_file: 'Custom Per-File Decisions (Restore, Delete, or Keep Remote)',
      app_preview_only: preview,
    };
  }
  if (!hasDownloads) {
    return {
      quick_restore_all: 'Delete Locally (Apply All Deletions to Disk, Keep Backups)',
      quick_keep_remote_all: 'Keep Local Files (Decide Later, Ask Again)',
      custom_per_file: 'Custom Per-File Decisions (Delete Locally, Keep Local, or Decide Later)',
      app_preview_only: preview,
    };
  }
  return {
    quick_restore_all: 'Restore Updates & Delete Locally (Apply All to Disk, Keep Backups)',
    quick_keep_remote_all: 'Keep Remote Only (Deleted Files Stay Here, Ask Again)',
    custom_per_file: 'Custom Per-File Decisions (Restore, Delete, Keep Remote, or Keep Local)',
    app_preview_only: preview,
  };
}

export function modeCards(hasDownloads: boolean, hasDeletions: boolean): Array<{ mode: ReconciliationMode; title: string; description: string }> {
  const restoreDescription = !hasDeletions
    ? RESTORE_DESCRIPTION
    : hasDownloads
      ? 'Downloads remote updates to local project files on disk and deletes the files deleted in cloud storage, keeping each as a backup beside it. (Recommended)'
      : 'Deletes the files deleted in cloud storage from local disk too, keeping each as a backup beside it. (Recommended)';
  const keepRemote = 'Retains files on cloud storage without downloading locally. The same remote revisions will not prompt you again.';
  const title = titles(hasDownloads, hasDeletions);
  return [
    { mode: 'quick_restore_all', title: title.quick_restore_all, description: restoreDescription },
    {
      mode: 'quick_keep_remote_all',
      title: title.quick_keep_remote_all,
      description: !hasDeletions
        ? keepRemote
        : hasDownloads
          ? `${keepRemote} Files deleted in cloud storage stay here and are offered again.`
          : 'Files deleted in cloud storage stay here and are offered again.',
    },
    {
      mode: 'custom_per_file',
      title: title.custom_per_file,
      description: !hasDeletions
        ? 'Choose granular resolutions for each file (including deleting files from both local & cloud).'
        : 'Choose granular resolutions for each file (including deleting files here that were deleted in cloud storage).',
    },
    { mode: 'app_preview_only', title: title.app_preview_only, description: 'Updates Quillset UI tree and details view only. Local project files on disk remain untouched.' },
  ];
}

export const DOWNLOAD_CHOICES: Array<{ value: ReconciliationChoice; label: string }> = [
  { value: 'restore_locally', label: 'Restore Locally' },
  { value: 'keep_remote_only', label: 'Keep Remote Only' },
  { value: 'delete_from_both', label: 'Delete from Both' },
  { value: 'decide_later', label: 'Decide Later' },
];

// There is nothing to restore of a file deleted in cloud storage: it is deleted here
// too (moved aside as a backup) or kept here and uploaded again.
export const DELETION_CHOICES: Array<{ value: ReconciliationChoice; label: string }> = [
  { value: 'delete_from_both', label: 'Delete Locally (Keep Backup)' },
  { value: 'keep_local_only', label: 'Keep Local (Upload Again)' },
  { value: 'decide_later', label: 'Decide Later' },
];

export const POLICY_FOR_MODE: Record<ReconciliationMode, IngestPolicyOption> = {
  app_preview_only: 'AppPreviewOnly',
  quick_restore_all: 'ApplyToLocal',
  quick_keep_remote_all: 'PromptAlways',
  custom_per_file: 'PromptAlways',
};

/** The files under review: the incoming downloads and the files deleted in cloud storage. */
export interface ReviewFiles {
  downloads: PlannedDownload[];
  deletions: string[];
}

/** Every file starts on what the recommended mode (apply all to disk) does with it. */
export function initialChoices({ downloads, deletions }: ReviewFiles): Record<string, ReconciliationChoice> {
  return {
    ...Object.fromEntries(deletions.map((path) => [path, 'delete_from_both' as const])),
    ...Object.fromEntries(downloads.map((download) => [download.relativePath, 'restore_locally' as const])),
  };
}

/** The choices the buttons above the custom list set, for downloads and for deletions. */
export const SET_ALL: Record<'restore' | 'remote' | 'skip', { download: ReconciliationChoice; deletion: ReconciliationChoice }> = {
  restore: { download: 'restore_locally', deletion: 'delete_from_both' },
  remote: { download: 'keep_remote_only', deletion: 'decide_later' },
  skip: { download: 'decide_later', deletion: 'decide_later' },
};

/** What an apply in `mode` does with the file; none in preview mode, which leaves the disk alone. */
export function effectiveChoice(mode: ReconciliationMode, path: string, deletedInCloud: boolean, choices: Record<string, ReconciliationChoice>): ReconciliationChoice | null {
  switch (mode) {
    case 'quick_restore_all':
      return deletedInCloud ? 'delete_from_both' : 'restore_locally';
    case 'quick_keep_remote_all':
      return deletedInCloud ? 'decide_later' : 'keep_remote_only';
    case 'custom_per_file':
      return choices[path] ?? (deletedInCloud ? 'delete_from_both' : 'restore_locally');
    default:
      return null;
  }
}

/** The files an apply would delete: from both sides (downloads), or here only (files deleted in cloud storage). */
export function pendingDeletions(mode: ReconciliationMode, files: ReviewFiles, choices: Record<string, ReconciliationChoice>) {
  const deleting = (path: string, deletedInCloud: boolean) => effectiveChoice(mode, path, deletedInCloud, choices) === 'delete_from_both';
  const fromBoth = files.downloads.map((download) => download.relativePath).filter((path) => deleting(path, false));
  const here = files.deletions.filter((path) => deleting(path, true));
  return { fromBoth, here, all: [...fromBoth, ...here] };
}

export function resolutionItems(downloads: PlannedDownload[], choiceOf: (path: string) => ReconciliationChoice): ReconciliationResolutionItem[] {
  return downloads.map((download) => ({
    relativePath: download.relativePath,
    choice: choiceOf(download.relativePath),
    ...(download.remoteHash ? { expectedRemoteHash: download.remoteHash } : {}),
    ...(download.remoteVersionId !== null && download.remoteVersionId !== undefined ? { expectedRemoteVersion: download.remoteVersionId } : {}),
  }));
}

const files = (count: number) => `${count} ${count === 1 ? 'file' : 'files'}`;

/** What an apply did, for the screen that opened the dialog to tell. */
export interface ReconciliationOutcome {
  text: string;
  backupFiles: string[];
}

/** One sentence of what an apply did, read from the results it got back: the files
 * written, deleted on both sides or here, kept, left for later, and where the backups are. */
export function reconciliationOutcome(mode: ReconciliationMode, reviewed: ReviewFiles, choices: Record<string, ReconciliationChoice>, results: SyncResult[]): ReconciliationOutcome {
  if (mode === 'app_preview_only') return { text: 'Updated the preview in Quillset; local files on disk are untouched.', backupFiles: [] };
  const committed = new Set(results.flatMap((result) => result.committedFiles ?? []));
  const deleted = new Set(results.flatMap((result) => result.deletedFiles ?? []));
  const backups = results.flatMap((result) => result.backupFiles ?? []);
  const deletedInCloud = new Set(reviewed.deletions);
  const paths = [...reviewed.downloads.map((download) => download.relativePath), ...reviewed.deletions];
  const count = (choice: ReconciliationChoice, done: Set<string> | null) =>
    paths.filter((path) => effectiveChoice(mode, path, deletedInCloud.has(path), choices) === choice && (done === null || done.has(path)));
  const written = count('restore_locally', committed).length;
  const deletedHere = count('delete_from_both', deleted).filter((path) => deletedInCloud.has(path)).length;
  const deletedBoth = count('delete_from_both', deleted).filter((path) => !deletedInCloud.has(path)).length;
  const keptLocal = count('keep_local_only', committed).length;
  const remoteOnly = count('keep_remote_only', committed).length;
  const later = count('decide_later', null).length;
  const parts = [
    written > 0 ? `wrote ${files(written)} to local disk` : null,
    deletedBoth > 0 ? `deleted ${files(deletedBoth)} from local disk and cloud storage` : null,
    deletedHere > 0 ? `deleted ${files(deletedHere)} from local disk that ${deletedHere === 1 ? 'was' : 'were'} deleted in cloud storage` : null,
    keptLocal > 0 ? `kept ${files(keptLocal)} here to upload again` : null,
    remoteOnly > 0 ? `kept ${files(remoteOnly)} in cloud storage only` : null,
    later > 0 ? `left ${files(later)} to decide later` : null,
  ].filter((part): part is string => part !== null);
  const sentence = parts.length === 0 ? 'Nothing was changed' : parts.join('; ');
  const text = `${sentence[0].toUpperCase()}${sentence.slice(1)}.`;
  return { text: backups.length === 0 ? text : `${text} Backups kept beside them: ${backups.join(', ')}.`, backupFiles: backups };
}
