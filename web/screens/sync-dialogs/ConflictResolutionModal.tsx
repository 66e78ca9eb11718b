import { AlertTriangle, FilePlus2, GitCompare, GitMerge, Loader2, Trash2 } from 'lucide-react';
import { useEffect, useMemo, useRef, useState } from 'react';
import { useAnswerGuard } from '../../bridge/answerGuard';
import { getConflictDiff, resolveProjectConflict } from '../../bridge/commands';
import { errorText as failureText } from '../shared/errorText';
import { getProjectDisplayName } from '../../bridge/projects';
import type { ConflictDiff, ConflictResolutionResult, Project, SyncConflict } from '../../bridge/types';
import { useSyncState } from '../../context/SyncStateContext';
import { AlertBanner, Button } from '../../shell/elements';
import { Dialog } from '../shared/Dialog';
import { buildConflictQueue, buildDiffRows, REASON_BADGES, type DiffRow } from './conflictRows';
import '../shared/workspace.css';

export interface ConflictResolutionModalProps {
  project: Project;
  relativePath: string;
  conflicts?: Pick<SyncConflict, 'relativePath'>[];
  isOpen: boolean;
  onClose: () => void;
  onResolved: (result: ConflictResolutionResult) => void;
}

const REASON_ICONS: Record<string, typeof GitCompare> = {
  divergent_modifications: GitCompare,
  divergent_creations: FilePlus2,
  local_modified_remote_deleted: Trash2,
};

function fileName(path: string): string {
  return path.split('/').pop() || path;
}

export function ConflictResolutionModal({ project, relativePath, conflicts = [], isOpen, onClose, onResolved }: ConflictResolutionModalProps) {
  const { refreshProject } = useSyncState();
  const [conflictQueue, setConflictQueue] = useState<string[]>([]);
  const [selectedPath, setSelectedPath] = useState(relativePath);
  const [shownDiff, setShownDiff] = useState<ConflictDiff | null>(null);
  const [isLoadingDiff, setIsLoadingDiff] = useState(false);
  const [isResolving, setIsResolving] = useState(false);
  const [isBatchResolving, setIsBatchResolving] = useState(false);
  const [errorText, setErrorText] = useState<string | null>(null);
  const diffCache = useRef(new Map<string, ConflictDiff>());
  const inFlight = useRef(new Set<string>());
  const selectedRef = useRef(selectedPath);
  selectedRef.current = selectedPath;
  // Moves on whenever the dialog closes or its queue or project changes; late prefetches are dropped.
  const prefetches = useAnswerGuard();

  const conflictKey = conflicts.map((conflict) => conflict.relativePath).join('\n');
  useEffect(() => {
    if (!isOpen) return;
    const queue = buildConflictQueue(conflicts, relativePath);
    setConflictQueue(queue);
    if (queue.length > 0) setSelectedPath((current) => (queue.includes(current) ? current : queue[0]));
    // The conflict list is read through its key.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [isOpen, relativePath, conflictKey]);

  const queueKey = conflictQueue.join('\n');
  useEffect(() => {
    prefetches.moveOn();
    inFlight.current.clear();
  }, [isOpen, queueKey, project.id, prefetches]);

  useEffect(() => {
    if (!isOpen || conflictQueue.length === 0) return;
    const wanted = prefetches.since();
    for (const path of conflictQueue) {
      if (diffCache.current.has(path) || inFlight.current.has(path)) continue;
      inFlight.current.add(path);
      getConflictDiff(project.id, path).then(
        (diff) => {
          if (!wanted()) return;
          inFlight.current.delete(path);
          diffCache.current.set(path, diff);
        },
        (error: unknown) => {
          if (!wanted()) return;
          inFlight.current.delete(path);
          console.warn(`Failed to prefetch conflict diff for ${path}:`, error);
        },
      );
    }
    // The queue is read through its key.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [isOpen, queueKey, project.id]);

  useEffect(() => {
    if (!isOpen || !selectedPath) return;
    const cached = diffCache.current.get(selectedPath);
    if (cached) {
      setShownDiff(cached);
      setIsLoadingDiff(false);
      setErrorText(null);
      return;
    }
    setIsLoadingDiff(true);
    setErrorText(null);
    const path = selectedPath;
    getConflictDiff(project.id, path).then(
      (diff) => {
        diffCache.current.set(path, diff);
        if (selectedRef.current !== path) return;
        setShownDiff(diff);
        setIsLoadingDiff(false);
      },
      (error: unknown) => {
        if (selectedRef.current !== path) return;
        // No diff stays on display that the user could resolve without seeing it.
        setShownDiff(null);
        setErrorText(failureText(error, 'Failed to load conflict diff'));
        setIsLoadingDiff(false);
      },
    );
  }, [isOpen, selectedPath, project.id]);

  const rows = useMemo(() => buildDiffRows(shownDiff?.diffLines ?? []), [shownDiff]);

  if (!isOpen) return null;

  const busy = isResolving || isBatchResolving;
  const multiple = conflictQueue.length > 1;
  const position = conflictQueue.indexOf(selectedPath) + 1;
  const name = getProjectDisplayName(project);
  const reason = shownDiff?.reason ?? '';
  const ReasonIcon = REASON_ICONS[reason] ?? GitMerge;

  const resolveOne = async (type: 'keep_local' | 'keep_remote') => {
    setIsResolving(true);
    setErrorText(null);
    try {
      const result = await resolveProjectConflict(project.id, selectedPath, { type });
      // Each resolution changes the file's status on every screen.
      void refreshProject(project.id);
      const remaining = conflictQueue.filter((path) => path !== selectedPath);
      setConflictQueue(remaining);
      if (remaining.length > 0) {
        setSelectedPath(remaining[0]);
      } else {
        onResolved(result);
        onClose();
      }
    } catch (error) {
      setErrorText(failureText(error, 'Failed to resolve conflict'));
    } finally {
      setIsResolving(false);
    }
  };

  const resolveAll = async (type: 'keep_local' | 'keep_remote') => {
    if (conflictQueue.length === 0) return;
    setIsBatchResolving(true);
    setErrorText(null);
    let last: ConflictResolutionResult | undefined;
    try {
      for (const path of conflictQueue) last = await resolveProjectConflict(project.id, path, { type });
      setConflictQueue([]);
      onResolved(last as ConflictResolutionResult);
      onClose();
    } catch (error) {
      setErrorText(failureText(error, 'Failed to batch resolve conflicts'));
    } finally {
      setIsBatchResolving(false);
      if (last) void refreshProject(project.id);
    }
  };

  const keepDisabled = busy || isLoadingDiff || !shownDiff;
  const title = (
    <>
      Conflict Resolution{multiple ? ` (${position} of ${conflictQueue.length})` : ''}: <span className="qs-conflict-path">{selectedPath}</span>
    </>
  );

  return (
    <Dialog
      title={title}
      ariaLabel={`Conflict Resolution: ${selectedPath}`}
      icon={<AlertTriangle size={20} aria-hidden="true" className="qs-orange" />}
      subtitle={
        <>
          Project: <strong>{name}</strong> • Concurrently modified on local machine and cloud storage
        </>
      }
      onClose={onClose}
      closeDisabled={busy}
      width="min(95vw, 1040px)"
      className="qs-conflict-dialog"
      bodyClassName="qs-conflict-body"
      footer={
        <>
          <Button variant="secondary" disabled={busy} onClick={onClose} className="qs-footer-left">
            Cancel
          </Button>
          <Button variant="outline" title="Keep local version and force upload to remote" disabled={keepDisabled} onClick={() => void resolveOne('keep_local')}>
            {multiple ? `Keep Local (${position}/${conflictQueue.length})` : 'Keep Local (Upload)'}
          </Button>
          <Button variant="primary" title="Accept remote version and overwrite local file" disabled={keepDisabled} onClick={() => void resolveOne('keep_remote')}>
            {multiple ? `Keep Remote (${position}/${conflictQueue.length})` : 'Keep Remote (Download)'}
          </Button>
        </>
      }
    >
      {multiple ? (
        <div className="qs-row qs-conflict-selector">
          <div className="qs-pills" role="group" aria-label="Conflicted files">
            {conflictQueue.map((path, index) => (
              <button
                key={path}
                type="button"
                className={['qs-pill', path === selectedPath && 'qs-active'].filter(Boolean).join(' ')}
                aria-pressed={path === selectedPath}
                title={`Switch to ${path}`}
                disabled={busy}
                onClick={() => setSelectedPath(path)}
              >
                #{index + 1} {fileName(path)}
              </button>
            ))}
          </div>
          <Button size="sm" variant="outline" title="Accept local version for all conflicted files in one shot" disabled={busy} onClick={() => void resolveAll('keep_local')}>
            {isBatchResolving ? 'Resolving...' : `Accept All Local (${conflictQueue.length})`}
          </Button>
          <Button size="sm" variant="outline" title="Accept remote version for all conflicted files in one shot" disabled={busy} onClick={() => void resolveAll('keep_remote')}>
            {isBatchResolving ? 'Resolving...' : `Accept All Remote (${conflictQueue.length})`}
          </Button>
        </div>
      ) : null}
      <div className="qs-row qs-space-between qs-small">
        <div className="qs-row">
          <span className="qs-muted">Review Diffs:</span>
          <span className="qs-badge qs-badge-orange">
            <ReasonIcon size={12} aria-hidden="true" /> {REASON_BADGES[reason] ?? 'Divergent State'}
          </span>
        </div>
        <div className="qs-row">
          <span className="qs-green">+ Green</span>: Added / Modified Lines <span className="qs-red">- Red</span>: Deleted / Divergent Lines
        </div>
      </div>
      {isLoadingDiff && !shownDiff ? (
        <div className="qs-center-note">
          <Loader2 size={18} aria-hidden="true" className="qs-spin" /> Loading local and remote file states for {selectedPath}...
        </div>
      ) : null}
      {errorText ? <AlertBanner variant="error">{errorText}</AlertBanner> : null}
      {shownDiff ? (
        <div className="qs-diff-panes">
          <DiffPane side="local" diff={shownDiff} rows={rows} />
          <DiffPane side="remote" diff={shownDiff} rows={rows} />
        </div>
      ) : null}
    </Dialog>
  );
}

function DiffPane({ side, diff, rows }: { side: 'local' | 'remote'; diff: ConflictDiff; rows: DiffRow[] }) {
  const local = side === 'local';
  const hash = local ? diff.localHash : diff.remoteHash;
  const text = local ? diff.localContent : diff.remoteContent;
  return (
    <section className="qs-diff-pane" aria-label={local ? 'Local Version (This Machine)' : 'Remote Version (Cloud Storage)'}>
      <div className="qs-diff-head">
        <strong>{local ? 'Local Version (This Machine)' : 'Remote Version (Cloud Storage)'}</strong>
        {!local && diff.remoteOrigin === 'direct_remote_edit' ? (
          <span className="qs-badge qs-badge-orange" title="Another program changed this file in the cloud storage, not Quillset">
            Changed outside Quillset
          </span>
        ) : null}
        <span className="qs-mono qs-muted">{hash ? hash.slice(0, 10) : 'Deleted'}</span>
      </div>
      <div className="qs-diff-scroll">
        {typeof text === 'string' && text !== '' ? (
          <table className="qs-diff-table">
            <tbody>
              {rows.map((row, index) => {
                const type = local ? row.localType : row.remoteType;
                return (
                  <tr key={index} className={`qs-diff-${type}`} data-type={type}>
                    <td className="qs-diff-num">{(local ? row.localLineNum : row.remoteLineNum) ?? ''}</td>
                    <td className="qs-diff-marker">{local ? row.localMarker : row.remoteMarker}</td>
                    <td className="qs-diff-text">{local ? row.localContent : row.remoteContent}</td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        ) : (
          <div className="qs-center-note qs-muted">
            <Trash2 size={16} aria-hidden="true" /> {local ? '(File deleted locally)' : '(File deleted remotely)'}
          </div>
        )}
      </div>
    </section>
  );
}
