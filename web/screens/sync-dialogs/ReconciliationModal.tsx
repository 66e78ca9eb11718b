import { AlertTriangle, Check, Cloud, FileText, Loader2, Trash2 } from 'lucide-react';
import { useEffect, useState } from 'react';
import { applyRemotePreviewToDisk, ingestRemotePreviewOnly, resolveReconciliationItems, setGlobalIngestPolicy } from '../../bridge/commands';
import { errorText as failureText } from '../shared/errorText';
import { getProjectDisplayName } from '../../bridge/projects';
import type { IngestPolicyOption, PlannedDownload, Project, ReconciliationChoice, ReconciliationResolutionItem, SyncResult } from '../../bridge/types';
import { AlertBanner, Button } from '../../shell/elements';
import { Dialog } from '../shared/Dialog';
import { RadioCard } from '../shared/RadioCard';
import '../shared/workspace.css';

export const DEFAULT_INGEST_POLICY_KEY = 'quillset_default_ingest_policy';

export type ReconciliationMode = 'quick_restore_all' | 'quick_keep_remote_all' | 'custom_per_file' | 'app_preview_only';

export const MODES: Array<{ mode: ReconciliationMode; title: string; description: string }> = [
  { mode: 'quick_restore_all', title: 'Restore Locally (Apply All to Disk)', description: 'Downloads remote updates to local project files on disk. (Recommended)' },
  {
    mode: 'quick_keep_remote_all',
    title: 'Keep Remote Only (Suppress Sync Notifications)',
    description: 'Retains files on cloud storage without downloading locally. The same remote revisions will not prompt you again.',
  },
  {
    mode: 'custom_per_file',
    title: 'Custom Per-File Decisions (Restore, Delete, or Keep Remote)',
    description: 'Choose granular resolutions for each file (including deleting files from both local & cloud).',
  },
  { mode: 'app_preview_only', title: 'Update App Only (Cloud Preview Mode)', description: 'Updates Quillset UI tree and details view only. Local project files on disk remain untouched.' },
];

const CHOICES: Array<{ value: ReconciliationChoice; label: string }> = [
  { value: 'restore_locally', label: 'Restore Locally' },
  { value: 'keep_remote_only', label: 'Keep Remote Only' },
  { value: 'delete_from_both', label: 'Delete from Both' },
  { value: 'decide_later', label: 'Decide Later' },
];

// A file deleted in cloud storage is either deleted here too (moved aside as a
// backup) or kept here and uploaded again; there is nothing to restore.
const DELETION_CHOICES: Array<{ value: ReconciliationChoice; label: string }> = [
  { value: 'keep_local_only', label: 'Keep Local (Upload Again)' },
  { value: 'delete_from_both', label: 'Delete Locally (Keep Backup)' },
  { value: 'decide_later', label: 'Decide Later' },
];

const POLICY_FOR_MODE: Record<ReconciliationMode, IngestPolicyOption> = {
  app_preview_only: 'AppPreviewOnly',
  quick_restore_all: 'ApplyToLocal',
  quick_keep_remote_all: 'PromptAlways',
  custom_per_file: 'PromptAlways',
};

export function resolutionItems(downloads: PlannedDownload[], choiceOf: (path: string) => ReconciliationChoice): ReconciliationResolutionItem[] {
  return downloads.map((download) => ({
    relativePath: download.relativePath,
    choice: choiceOf(download.relativePath),
    ...(download.remoteHash ? { expectedRemoteHash: download.remoteHash } : {}),
    ...(download.remoteVersionId !== null && download.remoteVersionId !== undefined ? { expectedRemoteVersion: download.remoteVersionId } : {}),
  }));
}

// A result that did not apply is a failure, whatever the command answered.
const UNAPPLIED = new Set(['already_syncing', 'conflict', 'failed']);

export interface ReconciliationModalProps {
  project: Project;
  isOpen: boolean;
  downloads: PlannedDownload[];
  // Files deleted in cloud storage that are still here.
  deletions?: string[];
  onClose: () => void;
  onApplied: () => void;
}

const NO_DELETIONS: string[] = [];

export function ReconciliationModal({ project, isOpen, downloads, deletions = NO_DELETIONS, onClose, onApplied }: ReconciliationModalProps) {
  const [selectedMode, setSelectedMode] = useState<ReconciliationMode>('quick_restore_all');
  const [fileChoices, setFileChoices] = useState<Record<string, ReconciliationChoice>>({});
  const [rememberDefault, setRememberDefault] = useState(false);
  const [isApplying, setIsApplying] = useState(false);
  const [errorText, setErrorText] = useState<string | null>(null);
  const [showDeleteConfirm, setShowDeleteConfirm] = useState(false);

  useEffect(() => {
    setFileChoices({
      ...Object.fromEntries(deletions.map((path) => [path, 'decide_later' as const])),
      ...Object.fromEntries(downloads.map((download) => [download.relativePath, 'restore_locally' as const])),
    });
    setSelectedMode('quick_restore_all');
    setErrorText(null);
    setShowDeleteConfirm(false);
  }, [downloads, deletions, isOpen]);

  if (!isOpen) return null;

  const deletedInCloud = new Set(deletions);
  const choiceOf = (path: string): ReconciliationChoice => fileChoices[path] ?? (deletedInCloud.has(path) ? 'decide_later' : 'restore_locally');
  // Only a deletion that reaches cloud storage asks for confirmation; a file deleted there already is kept here as a backup.
  const pendingDeletions =
    selectedMode === 'custom_per_file' ? downloads.map((download) => download.relativePath).filter((path) => choiceOf(path) === 'delete_from_both') : [];
  const name = getProjectDisplayName(project);
  const fileCount = downloads.length + deletions.length;

  const setAll = (choice: ReconciliationChoice) =>
    setFileChoices((current) => ({
      ...current,
      ...Object.fromEntries(downloads.map((download) => [download.relativePath, choice])),
      ...(choice === 'decide_later' ? Object.fromEntries(deletions.map((path) => [path, choice])) : {}),
    }));

  const deletionItems = (choiceFor: (path: string) => ReconciliationChoice): ReconciliationResolutionItem[] =>
    deletions.map((relativePath) => ({ relativePath, choice: choiceFor(relativePath) }));

  // Each step's result, in order; none for a step with nothing to do.
  const runMode = async (): Promise<SyncResult[]> => {
    switch (selectedMode) {
      case 'app_preview_only':
        return [await ingestRemotePreviewOnly(project.id)];
      case 'quick_restore_all': {
        const results: SyncResult[] = [];
        if (downloads.length > 0) results.push(await applyRemotePreviewToDisk(project.id, downloads.map((download) => download.relativePath)));
        const removals = deletionItems(() => 'delete_from_both');
        if (removals.length > 0 && !results.some((result) => UNAPPLIED.has(result.status))) results.push(await resolveReconciliationItems(project.id, removals));
        return results;
      }
      case 'quick_keep_remote_all':
        return downloads.length === 0 ? [] : [await resolveReconciliationItems(project.id, resolutionItems(downloads, () => 'keep_remote_only'))];
      default:
        return [await resolveReconciliationItems(project.id, [...resolutionItems(downloads, choiceOf), ...deletionItems(choiceOf)])];
    }
  };

  const apply = async () => {
    setIsApplying(true);
    setErrorText(null);
    setShowDeleteConfirm(false);
    try {
      if (rememberDefault) {
        const option = POLICY_FOR_MODE[selectedMode];
        await setGlobalIngestPolicy(option);
        try {
          localStorage.setItem(DEFAULT_INGEST_POLICY_KEY, option);
        } catch {
          // The remembered default is a convenience; the policy itself is set.
        }
      }
      const unapplied = (await runMode()).find((result) => UNAPPLIED.has(result.status));
      if (unapplied) {
        setErrorText(unapplied.message || 'Failed to process reconciliation items');
        return;
      }
      onApplied();
      onClose();
    } catch (error) {
      setErrorText(failureText(error, 'Failed to process reconciliation items'));
    } finally {
      setIsApplying(false);
    }
  };

  const onPrimary = () => {
    if (pendingDeletions.length > 0) setShowDeleteConfirm(true);
    else void apply();
  };

  if (showDeleteConfirm) {
    return (
      <Dialog
        title="Confirm Destructive Deletion"
        icon={<AlertTriangle size={20} aria-hidden="true" className="qs-red" />}
        onClose={() => setShowDeleteConfirm(false)}
        closeDisabled={isApplying}
        width={560}
        footer={
          <>
            <Button variant="secondary" disabled={isApplying} onClick={() => setShowDeleteConfirm(false)}>
              Cancel
            </Button>
            <Button variant="danger" isLoading={isApplying} onClick={() => void apply()}>
              Confirm &amp; Delete from Both
            </Button>
          </>
        }
      >
        <AlertBanner variant="warning" title="Permanent Deletion Warning">
          You have chosen to delete <strong>{pendingDeletions.length} file(s)</strong> from both your local workspace and remote cloud storage (e.g. GitHub).
        </AlertBanner>
        <p>The following paths will be deleted from remote storage:</p>
        <ul className="qs-path-list qs-red" style={{ maxHeight: 150 }}>
          {pendingDeletions.map((path) => (
            <li key={path} className="qs-mono">
              {path}
            </li>
          ))}
        </ul>
        <p className="qs-muted">Note: Remote version history (Git commits) will record the file removal, but the file will no longer be tracked in the active tree.</p>
      </Dialog>
    );
  }

  const tagFor = (mode: ReconciliationMode) =>
    mode === 'quick_keep_remote_all' ? (
      <span className="qs-badge qs-badge-orange">Remote Only</span>
    ) : mode === 'app_preview_only' ? (
      <span className="qs-badge qs-badge-blue">Preview Only</span>
    ) : (
      <span className="qs-badge qs-badge-blue">Restore to Disk</span>
    );

  const deletionTag = (mode: ReconciliationMode) =>
    mode === 'quick_restore_all' ? (
      <span className="qs-badge qs-badge-orange">Delete Locally (Backup)</span>
    ) : mode === 'app_preview_only' ? (
      <span className="qs-badge qs-badge-blue">Preview Only</span>
    ) : (
      <span className="qs-badge">Decide Later</span>
    );

  const fileRow = (path: string, deletedHere: boolean) => (
    <li key={path} className="qs-row qs-space-between qs-nowrap">
      <span className="qs-row qs-nowrap qs-grow">
        {deletedHere ? <Trash2 size={12} aria-hidden="true" /> : <FileText size={12} aria-hidden="true" />}
        <span className="qs-mono qs-ellipsis" title={path}>
          {path}
        </span>
        {deletedHere ? <span className="qs-badge qs-badge-orange">Deleted in cloud storage</span> : null}
      </span>
      {selectedMode === 'custom_per_file' ? (
        <select
          className="qs-select"
          style={{ width: 170 }}
          aria-label={`Decision for ${path}`}
          value={choiceOf(path)}
          onChange={(event) => setFileChoices((current) => ({ ...current, [path]: event.target.value as ReconciliationChoice }))}
        >
          {(deletedHere ? DELETION_CHOICES : CHOICES).map((choice) => (
            <option key={choice.value} value={choice.value}>
              {choice.label}
            </option>
          ))}
        </select>
      ) : deletedHere ? (
        deletionTag(selectedMode)
      ) : (
        tagFor(selectedMode)
      )}
    </li>
  );

  return (
    <Dialog
      title={`Incoming Remote Changes & Reconciliation — ${name}`}
      icon={<Cloud size={20} aria-hidden="true" className="qs-blue" />}
      onClose={onClose}
      closeDisabled={isApplying}
      width={720}
      footer={
        <>
          <Button variant="secondary" disabled={isApplying} onClick={onClose}>
            Decide Later / Dismiss
          </Button>
          <Button
            variant={pendingDeletions.length > 0 ? 'danger' : 'primary'}
            style={{ minWidth: 140 }}
            disabled={isApplying}
            leftIcon={
              isApplying ? (
                <Loader2 size={14} aria-hidden="true" className="qs-spin" />
              ) : pendingDeletions.length > 0 ? (
                <Trash2 size={14} aria-hidden="true" />
              ) : (
                <Check size={14} aria-hidden="true" />
              )
            }
            onClick={onPrimary}
          >
            {pendingDeletions.length > 0 ? `Apply (${pendingDeletions.length} Deletions)` : 'Apply Selection'}
          </Button>
        </>
      }
    >
      <p className="qs-muted">
        Remote updates were found for <strong>{name}</strong>. Choose how you want to reconcile these changes:
      </p>
      {errorText ? <AlertBanner variant="error">{errorText}</AlertBanner> : null}
      <div className="qs-stack" role="radiogroup" aria-label="Reconciliation mode">
        {MODES.map((entry) => (
          <RadioCard
            key={entry.mode}
            name="reconciliation-mode"
            checked={selectedMode === entry.mode}
            onSelect={() => setSelectedMode(entry.mode)}
            title={entry.title}
            description={entry.description}
          />
        ))}
      </div>
      <div className="qs-row qs-space-between">
        <strong>
          Files Affected ({fileCount} {fileCount === 1 ? 'file' : 'files'})
        </strong>
        {selectedMode === 'custom_per_file' ? (
          <div className="qs-row">
            {/* Both choices apply to downloads only: a file deleted in cloud storage has nothing to restore or keep remote. */}
            <Button size="xs" disabled={downloads.length === 0} onClick={() => setAll('restore_locally')}>
              All Restore
            </Button>
            <Button size="xs" disabled={downloads.length === 0} onClick={() => setAll('keep_remote_only')}>
              All Remote-Only
            </Button>
            <Button size="xs" onClick={() => setAll('decide_later')}>
              All Skip
            </Button>
          </div>
        ) : null}
      </div>
      <ul className="qs-path-list" style={{ maxHeight: 220 }}>
        {downloads.map((download) => fileRow(download.relativePath, false))}
        {deletions.map((path) => fileRow(path, true))}
      </ul>
      <label className="qs-boxed-check">
        <input type="checkbox" checked={rememberDefault} onChange={(event) => setRememberDefault(event.target.checked)} /> Remember default ingest mode globally in Settings
      </label>
    </Dialog>
  );
}
