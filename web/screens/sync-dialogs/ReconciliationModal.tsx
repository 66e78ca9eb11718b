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
  onClose: () => void;
  onApplied: () => void;
}

export function ReconciliationModal({ project, isOpen, downloads, onClose, onApplied }: ReconciliationModalProps) {
  const [selectedMode, setSelectedMode] = useState<ReconciliationMode>('quick_restore_all');
  const [fileChoices, setFileChoices] = useState<Record<string, ReconciliationChoice>>({});
  const [rememberDefault, setRememberDefault] = useState(false);
  const [isApplying, setIsApplying] = useState(false);
  const [errorText, setErrorText] = useState<string | null>(null);
  const [showDeleteConfirm, setShowDeleteConfirm] = useState(false);

  useEffect(() => {
    setFileChoices(Object.fromEntries(downloads.map((download) => [download.relativePath, 'restore_locally' as const])));
    setSelectedMode('quick_restore_all');
    setErrorText(null);
    setShowDeleteConfirm(false);
  }, [downloads, isOpen]);

  if (!isOpen) return null;

  const choiceOf = (path: string): ReconciliationChoice => fileChoices[path] ?? 'restore_locally';
  const pendingDeletions = selectedMode === 'custom_per_file' ? Object.keys(fileChoices).filter((path) => fileChoices[path] === 'delete_from_both') : [];
  const name = getProjectDisplayName(project);

  const setAll = (choice: ReconciliationChoice) => setFileChoices(Object.fromEntries(downloads.map((download) => [download.relativePath, choice])));

  const runMode = async (): Promise<SyncResult | null> => {
    switch (selectedMode) {
      case 'app_preview_only':
        return ingestRemotePreviewOnly(project.id);
      case 'quick_restore_all':
        return downloads.length === 0 ? null : applyRemotePreviewToDisk(project.id, downloads.map((download) => download.relativePath));
      case 'quick_keep_remote_all':
        return resolveReconciliationItems(project.id, resolutionItems(downloads, () => 'keep_remote_only'));
      default:
        return resolveReconciliationItems(project.id, resolutionItems(downloads, choiceOf));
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
      const result = await runMode();
      if (result && UNAPPLIED.has(result.status)) {
        setErrorText(result.message || 'Failed to process reconciliation items');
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
          Files Affected ({downloads.length} {downloads.length === 1 ? 'file' : 'files'})
        </strong>
        {selectedMode === 'custom_per_file' ? (
          <div className="qs-row">
            <Button size="xs" onClick={() => setAll('restore_locally')}>
              All Restore
            </Button>
            <Button size="xs" onClick={() => setAll('keep_remote_only')}>
              All Remote-Only
            </Button>
            <Button size="xs" onClick={() => setAll('decide_later')}>
              All Skip
            </Button>
          </div>
        ) : null}
      </div>
      <ul className="qs-path-list" style={{ maxHeight: 220 }}>
        {downloads.map((download) => (
          <li key={download.relativePath} className="qs-row qs-space-between qs-nowrap">
            <span className="qs-row qs-nowrap qs-grow">
              <FileText size={12} aria-hidden="true" />
              <span className="qs-mono qs-ellipsis" title={download.relativePath}>
                {download.relativePath}
              </span>
            </span>
            {selectedMode === 'custom_per_file' ? (
              <select
                className="qs-select"
                style={{ width: 170 }}
                aria-label={`Decision for ${download.relativePath}`}
                value={choiceOf(download.relativePath)}
                onChange={(event) => setFileChoices((current) => ({ ...current, [download.relativePath]: event.target.value as ReconciliationChoice }))}
              >
                {CHOICES.map((choice) => (
                  <option key={choice.value} value={choice.value}>
                    {choice.label}
                  </option>
                ))}
              </select>
            ) : (
              tagFor(selectedMode)
            )}
          </li>
        ))}
      </ul>
      <label className="qs-boxed-check">
        <input type="checkbox" checked={rememberDefault} onChange={(event) => setRememberDefault(event.target.checked)} /> Remember default ingest mode globally in Settings
      </label>
    </Dialog>
  );
}
