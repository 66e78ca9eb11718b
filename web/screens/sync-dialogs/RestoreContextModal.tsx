import { AlertTriangle, History, Loader2 } from 'lucide-react';
import { useEffect, useState } from 'react';
import { useAnswerGuard } from '../../bridge/answerGuard';
import { executeProjectRestore, previewProjectRestore } from '../../bridge/commands';
import { errorText as failureText } from '../shared/errorText';
import { getProjectDisplayName } from '../../bridge/projects';
import type { Project, RestoreOptions, RestorePreview, RestoreResult, RestoreStrategy } from '../../bridge/types';
import { useSyncState } from '../../context/SyncStateContext';
import { AlertBanner, Button } from '../../shell/elements';
import { Dialog } from '../shared/Dialog';
import '../shared/workspace.css';

export interface RestoreContextModalProps {
  project: Project;
  isOpen: boolean;
  onClose: () => void;
  onRestoreComplete: (result: RestoreResult) => void;
}

const UNITS = ['B', 'KB', 'MB', 'GB'];

/** "0 B", "1000 B", "1 KB", "1.5 KB"; a GiB and more reads "GB". */
export function restoreSizeText(bytes: number): string {
  if (bytes <= 0) return '0 B';
  const exponent = Math.min(Math.floor(Math.log(bytes) / Math.log(1024)), UNITS.length - 1);
  const value = Math.round((bytes / 1024 ** exponent) * 10) / 10;
  return `${String(value)} ${UNITS[exponent]}`;
}

export const STRATEGY_OPTIONS: Array<{ value: RestoreStrategy; label: string }> = [
  { value: 'backup_local', label: 'Backup local (.bak) & Restore' },
  { value: 'overwrite', label: 'Overwrite local file' },
  { value: 'keep_local', label: 'Keep local (skip remote)' },
];

/** The options sent: every divergent file named, backed up unless the user chose otherwise. */
export function restoreOptions(preview: RestorePreview, strategies: Record<string, RestoreStrategy>): RestoreOptions {
  const chosen = { ...strategies };
  for (const item of preview.items) if (item.status === 'divergent' && !chosen[item.relativePath]) chosen[item.relativePath] = 'backup_local';
  return Object.keys(chosen).length > 0 ? { overwriteDivergent: false, strategies: chosen } : { overwriteDivergent: false };
}

export function RestoreContextModal({ project, isOpen, onClose, onRestoreComplete }: RestoreContextModalProps) {
  const { refreshProject } = useSyncState();
  const [isLoadingPreview, setIsLoadingPreview] = useState(false);
  const [isRestoring, setIsRestoring] = useState(false);
  const [errorText, setErrorText] = useState<string | null>(null);
  const [restorePreview, setRestorePreview] = useState<RestorePreview | null>(null);
  const [strategies, setStrategies] = useState<Record<string, RestoreStrategy>>({});
  const previewLoads = useAnswerGuard();

  useEffect(() => {
    const wanted = previewLoads.ask();
    if (!isOpen) return;
    setIsLoadingPreview(true);
    setErrorText(null);
    previewProjectRestore(project.id).then(
      (preview) => {
        if (!wanted()) return;
        setRestorePreview(preview);
        setStrategies(Object.fromEntries(preview.items.filter((item) => item.status === 'divergent').map((item) => [item.relativePath, 'backup_local' as const])));
        setIsLoadingPreview(false);
      },
      (error: unknown) => {
        if (!wanted()) return;
        setErrorText(failureText(error, 'Failed to load restore preview from storage provider'));
        setIsLoadingPreview(false);
      },
    );
  }, [isOpen, project.id, previewLoads]);

  if (!isOpen) return null;

  const restore = async () => {
    if (!restorePreview) return;
    setIsRestoring(true);
    setErrorText(null);
    try {
      const result = await executeProjectRestore(project.id, restoreOptions(restorePreview, strategies));
      onRestoreComplete(result);
      onClose();
    } catch (error) {
      setErrorText(failureText(error, 'Failed to restore context files'));
    } finally {
      setIsRestoring(false);
      // Even a restore that failed part way may have written files.
      void refreshProject(project.id);
    }
  };

  const preview = !isLoadingPreview ? restorePreview : null;
  return (
    <Dialog
      title="Restore AI Context from Cloud"
      icon={<History size={20} aria-hidden="true" className="qs-blue" />}
      subtitle={
        <>
          Project: <strong>{getProjectDisplayName(project)}</strong> ({project.canonicalIdentity || 'Local Only'})
        </>
      }
      onClose={onClose}
      closeDisabled={isRestoring}
      width={820}
      footer={
        <>
          <Button variant="secondary" disabled={isRestoring} onClick={onClose}>
            Cancel
          </Button>
          <Button
            variant="primary"
            disabled={isLoadingPreview || isRestoring || !restorePreview || restorePreview.totalFiles === 0}
            leftIcon={isRestoring ? <Loader2 size={14} aria-hidden="true" className="qs-spin" /> : <History size={14} aria-hidden="true" />}
            onClick={() => void restore()}
          >
            {isRestoring ? 'Restoring Context...' : 'Restore Context Now'}
          </Button>
        </>
      }
    >
      {isLoadingPreview ? (
        <div className="qs-center-note">
          <Loader2 size={18} aria-hidden="true" className="qs-spin" /> Fetching cloud context manifest and comparing local files...
        </div>
      ) : null}
      {errorText ? (
        <AlertBanner variant="error" title="Error:">
          {errorText}
        </AlertBanner>
      ) : null}
      {preview ? (
        <>
          <div className="qs-count-cards">
            <div className="qs-count-card">
              <span className="qs-muted">Total Cloud Files</span>
              <strong>{preview.totalFiles}</strong>
            </div>
            <div className="qs-count-card">
              <span className="qs-muted">New to Local</span>
              <strong className="qs-green">+{preview.newFilesCount}</strong>
            </div>
            <div className="qs-count-card">
              <span className="qs-muted">Already In Sync</span>
              <strong>{preview.identicalFilesCount}</strong>
            </div>
            {preview.divergentFilesCount > 0 ? (
              <div className="qs-count-card qs-count-card-orange">
                <span>
                  <AlertTriangle size={12} aria-hidden="true" /> Divergent (Collision)
                </span>
                <strong>{preview.divergentFilesCount}</strong>
              </div>
            ) : null}
          </div>
          {preview.requiresConfirmation ? (
            <AlertBanner variant="warning" title="Local Files Diverged:">
              {preview.divergentFilesCount} file(s) exist locally with different content. Choose how each file should be handled to prevent silent data loss.
            </AlertBanner>
          ) : null}
          <div className="qs-table-scroll" style={{ maxHeight: 320 }}>
            <table className="qs-table">
              <thead>
                <tr>
                  <th>Context File</th>
                  <th>Size</th>
                  <th>Status</th>
                  <th>Action / Resolution</th>
                </tr>
              </thead>
              <tbody>
                {preview.items.map((item) => (
                  <tr key={item.relativePath}>
                    <td className="qs-mono">{item.relativePath}</td>
                    <td>{restoreSizeText(item.sizeBytes)}</td>
                    <td>
                      {item.status === 'new' ? (
                        <span className="qs-badge qs-badge-green">New</span>
                      ) : item.status === 'identical' ? (
                        <span className="qs-badge">Identical</span>
                      ) : (
                        <span className="qs-badge qs-badge-orange">
                          <AlertTriangle size={10} aria-hidden="true" /> Divergent
                        </span>
                      )}
                    </td>
                    <td>
                      {item.status === 'divergent' ? (
                        <select
                          className="qs-select"
                          aria-label={`Resolution for ${item.relativePath}`}
                          value={strategies[item.relativePath] ?? 'backup_local'}
                          disabled={isRestoring}
                          onChange={(event) => setStrategies((current) => ({ ...current, [item.relativePath]: event.target.value as RestoreStrategy }))}
                        >
                          {STRATEGY_OPTIONS.map((option) => (
                            <option key={option.value} value={option.value}>
                              {option.label}
                            </option>
                          ))}
                        </select>
                      ) : item.status === 'new' ? (
                        <span className="qs-badge qs-badge-blue">Will Download</span>
                      ) : (
                        <span className="qs-badge">Up to date</span>
                      )}
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        </>
      ) : null}
    </Dialog>
  );
}
