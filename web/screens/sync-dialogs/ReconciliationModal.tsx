import { AlertTriangle, Check, Cloud, FileText, Loader2, Trash2 } from 'lucide-react';
import { useState } from 'react';
import { applyRemotePreviewToDisk, ingestRemotePreviewOnly, resolveReconciliationItems, setGlobalIngestPolicy } from '../../bridge/commands';
import { errorText as failureText } from '../shared/errorText';
import { getProjectDisplayName } from '../../bridge/projects';
import type { PlannedDownload, Project, ReconciliationChoice, ReconciliationResolutionItem, SyncResult } from '../../bridge/types';
import { useSyncState } from '../../context/SyncStateContext';
import { AlertBanner, Button } from '../../shell/elements';
import { Dialog } from '../shared/Dialog';
import { useStartAfresh } from '../shared/useStartAfresh';
import { RadioCard } from '../shared/RadioCard';
import {
  DELETION_CHOICES,
  DOWNLOAD_CHOICES,
  effectiveChoice,
  initialChoices,
  modeCards,
  reconciliationOutcome,
  pendingDeletions as deletionsOf,
  POLICY_FOR_MODE,
  resolutionItems,
  SET_ALL,
  type ReconciliationMode,
  type ReconciliationOutcome,
} from './reconciliationChoices';
import '../shared/workspace.css';

export const DEFAULT_INGEST_POLICY_KEY = 'quillset_default_ingest_policy';

// A result that did not apply is a failure, whatever the command answered.
const UNAPPLIED = new Set(['already_syncing', 'conflict', 'failed']);

export interface ReconciliationModalProps {
  project: Project;
  isOpen: boolean;
  downloads: PlannedDownload[];
  // Files deleted in cloud storage that are still here.
  deletions?: string[];
  onClose: () => void;
  /** Called after a successful apply, before `onClose`, with what it did. */
  onApplied: (outcome: ReconciliationOutcome) => void;
}

const NO_DELETIONS: string[] = [];

export function ReconciliationModal({ project, isOpen, downloads, deletions = NO_DELETIONS, onClose, onApplied }: ReconciliationModalProps) {
  const { refreshProject } = useSyncState();
  const [selectedMode, setSelectedMode] = useState<ReconciliationMode>('quick_restore_all');
  const [fileChoices, setFileChoices] = useState<Record<string, ReconciliationChoice>>({});
  const [rememberDefault, setRememberDefault] = useState(false);
  const [isApplying, setIsApplying] = useState(false);
  const [errorText, setErrorText] = useState<string | null>(null);
  const [showDeleteConfirm, setShowDeleteConfirm] = useState(false);

  // Another review starts afresh, judged by what it holds: a host that renders the same review
  // again keeps what the user chose.
  useStartAfresh(JSON.stringify([isOpen, downloads, deletions]), () => {
    setFileChoices(initialChoices({ downloads, deletions }));
    setSelectedMode('quick_restore_all');
    setErrorText(null);
    setShowDeleteConfirm(false);
  });

  if (!isOpen) return null;

  const reviewed = { downloads, deletions };
  const deletedInCloud = new Set(deletions);
  const choiceOf = (path: string): ReconciliationChoice => effectiveChoice('custom_per_file', path, deletedInCloud.has(path), fileChoices) as ReconciliationChoice;
  const pending = deletionsOf(selectedMode, reviewed, fileChoices);
  const name = getProjectDisplayName(project);
  const fileCount = downloads.length + deletions.length;

  const setAll = (which: keyof typeof SET_ALL) =>
    setFileChoices((current) => ({
      ...current,
      ...Object.fromEntries(downloads.map((download) => [download.relativePath, SET_ALL[which].download])),
      ...Object.fromEntries(deletions.map((path) => [path, SET_ALL[which].deletion])),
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
      const results = await runMode();
      // What was written or deleted changed every status the screens show for the project.
      if (results.length > 0) void refreshProject(project.id);
      const unapplied = results.find((result) => UNAPPLIED.has(result.status));
      if (unapplied) {
        setErrorText(unapplied.message || 'Failed to process reconciliation items');
        return;
      }
      onApplied(reconciliationOutcome(selectedMode, reviewed, fileChoices, results));
      onClose();
    } catch (error) {
      setErrorText(failureText(error, 'Failed to process reconciliation items'));
    } finally {
      setIsApplying(false);
    }
  };

  const onPrimary = () => {
    if (pending.all.length > 0) setShowDeleteConfirm(true);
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
              {pending.fromBoth.length > 0 ? 'Confirm & Delete from Both' : 'Confirm & Delete Locally'}
            </Button>
          </>
        }
      >
        {pending.fromBoth.length > 0 ? (
          <>
            <AlertBanner variant="warning" title="Permanent Deletion Warning">
              You have chosen to delete <strong>{pending.fromBoth.length} file(s)</strong> from both your local workspace and remote cloud storage (e.g. GitHub).
            </AlertBanner>
            <p>The following paths will be deleted from remote storage:</p>
            <ul className="qs-path-list qs-red" style={{ maxHeight: 150 }}>
              {pending.fromBoth.map((path) => (
                <li key={path} className="qs-mono">
                  {path}
                </li>
              ))}
            </ul>
            <p className="qs-muted">Note: Remote version history (Git commits) will record the file removal, but the file will no longer be tracked in the active tree.</p>
          </>
        ) : null}
        {pending.here.length > 0 ? (
          <>
            <AlertBanner variant="warning" title="Deleted in Cloud Storage:">
              <strong>{pending.here.length} file(s)</strong> will be deleted from your local workspace too. Each is moved aside as a backup beside it (its name followed by
              .bak and the time), never erased.
            </AlertBanner>
            <p>The following local files will be moved aside:</p>
            <ul className="qs-path-list qs-red" style={{ maxHeight: 150 }}>
              {pending.here.map((path) => (
                <li key={path} className="qs-mono">
                  {path}
                </li>
              ))}
            </ul>
          </>
        ) : null}
      </Dialog>
    );
  }

  const TAGS: Record<ReconciliationChoice, { text: string; className: string }> = {
    restore_locally: { text: 'Restore to Disk', className: 'qs-badge-blue' },
    keep_remote_only: { text: 'Remote Only', className: 'qs-badge-orange' },
    delete_from_both: { text: 'Delete from Both', className: 'qs-badge-red' },
    keep_local_only: { text: 'Keep Local', className: '' },
    apply_move_or_rename: { text: 'Move', className: '' },
    decide_later: { text: 'Decide Later', className: '' },
  };
  // Outside the custom list, each row tells what the chosen mode does with it.
  const tagFor = (path: string, deletedHere: boolean) => {
    const choice = effectiveChoice(selectedMode, path, deletedHere, fileChoices);
    if (choice === null) return <span className="qs-badge qs-badge-blue">Preview Only</span>;
    const tag = deletedHere && choice === 'delete_from_both' ? { text: 'Delete Locally (Backup)', className: 'qs-badge-red' } : TAGS[choice];
    return <span className={`qs-badge ${tag.className}`}>{tag.text}</span>;
  };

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
          {(deletedHere ? DELETION_CHOICES : DOWNLOAD_CHOICES).map((choice) => (
            <option key={choice.value} value={choice.value}>
              {choice.label}
            </option>
          ))}
        </select>
      ) : (
        tagFor(path, deletedHere)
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
            variant={pending.all.length > 0 ? 'danger' : 'primary'}
            style={{ minWidth: 140 }}
            disabled={isApplying}
            leftIcon={
              isApplying ? (
                <Loader2 size={14} aria-hidden="true" className="qs-spin" />
              ) : pending.all.length > 0 ? (
                <Trash2 size={14} aria-hidden="true" />
              ) : (
                <Check size={14} aria-hidden="true" />
              )
            }
            onClick={onPrimary}
          >
            {pending.all.length > 0 ? `Apply (${pending.all.length} Deletions)` : 'Apply Selection'}
          </Button>
        </>
      }
    >
      <p className="qs-muted">
        Remote updates were found for <strong>{name}</strong>. Choose how you want to reconcile these changes:
      </p>
      {errorText ? <AlertBanner variant="error">{errorText}</AlertBanner> : null}
      <div className="qs-stack" role="radiogroup" aria-label="Reconciliation mode">
        {modeCards(downloads.length > 0, deletions.length > 0).map((entry) => (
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
            <Button size="xs" onClick={() => setAll('restore')}>
              All Restore
            </Button>
            <Button size="xs" onClick={() => setAll('remote')}>
              All Remote-Only
            </Button>
            <Button size="xs" onClick={() => setAll('skip')}>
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
