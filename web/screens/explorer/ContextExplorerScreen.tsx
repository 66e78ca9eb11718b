import { AlertTriangle, ArrowLeft, ArrowDownToLine, ArrowUpFromLine, Cloud, CloudOff, FolderOpen, History, Pause, Play, RefreshCw, Shield } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import {
  applyRemotePreviewToDisk,
  bindLocalFolder,
  deleteProjectContextFile,
  getNetworkState,
  getProjectContextInsight,
  getProjectSyncStatus,
  pauseProjectSync,
  pickProjectDirectory,
  readProjectContextFile,
  resumeProjectSync,
  revealInFileManager,
  scanProjectContext,
  setProjectSyncPolicy,
  syncProjectFromRemote,
  syncProjectToRemote,
  untrackContextPath,
  writeProjectContextFile,
} from '../../bridge/commands';
import { listenContextChanged } from '../../bridge/events';
import { useAnswerGuard, type StillWanted } from '../../bridge/answerGuard';
import { getProjectDisplayName, isAppPreviewOnlyPolicy, toIngestPolicyOption } from '../../bridge/projects';
import type {
  ContextFileContent,
  ContextInsight,
  ConflictResolutionResult,
  CopyFolderResult,
  CopyResourceResult,
  Project,
  ProjectSyncStatus,
  RestoreResult,
  ScannedResource,
  SyncConflict,
  SyncResult,
} from '../../bridge/types';
import { useOptionalAuth } from '../../context/AuthContext';
import { useProjectSyncStatus, useSyncState } from '../../context/SyncStateContext';
import { AlertBanner, Button, EmptyState, ScreenLayout } from '../../shell/elements';
import { Dialog } from '../shared/Dialog';
import { errorText } from '../shared/errorText';
import { useTimers } from '../shared/useTimers';
import { standingHalts } from '../overview/standingConflicts';
import { ConflictResolutionModal, heldForReview, ReconciliationModal, RestoreContextModal, reviewNoticeText, type HeldReview } from '../sync-dialogs';
import { ContextInspector } from './ContextInspector';
import { ContextTree } from './ContextTree';
import { CopyFolderModal } from './CopyFolderModal';
import { CopyToAgentContextModal } from './CopyToAgentContextModal';
import { FileViewer } from './FileViewer';
import { contentChanged, contextListChanged, pauseText, POLICY_OPTIONS, policyFromValue, policyValue } from './liveCheck';
import { syncSummaryText } from '../shared/syncSummary';
import '../shared/workspace.css';

export const LIVE_CHECK_MS = 1500;
/** The tooltip of every control that needs this device's folder of a cloud-only workspace. */
export const NO_FOLDER_REASON = 'This workspace has no local folder on this device. Connect a local folder to use this.';
export const NO_FOLDER_SYNC_REASON = 'Cannot synchronize a cloud-only workspace: connect a local folder on this device first.';
export const STATUS_REFRESH_MS = 5000;

type PendingAction = { type: 'selectResource'; resource: ScannedResource } | { type: 'back' } | { type: 'rescan' };

/** The file a scan's answer selects: the one selected when it lands ("keep"), or one of the
 * action's own (the first, none, or a given path), the latter only while the user has chosen no
 * file since the action began. */
type ScanChoice = 'keep' | 'first' | 'none' | { path: string };

/** How a file is read: with the spinner (a newly selected file), or in place over the text shown
 * (the same file again), where a failure either shows or is only logged. */
type LoadMode = 'select' | 'refresh' | 'live';

export interface ContextExplorerScreenProps {
  project: Project;
  onBackToProjects: () => void;
  onSelectProject: (project: Project) => void;
  onNavigateToStorage: () => void;
}

export function NoProjectPlaceholder({ onGoToProjects }: { onGoToProjects: () => void }) {
  return (
    <ScreenLayout padded maxWidth="wide">
      <h1 className="screen-title">Context Explorer</h1>
      <EmptyState icon={<FolderOpen size={48} aria-hidden="true" />} title="No Project Selected" description="Select or register a project to launch the Context Explorer.">
        <Button variant="primary" onClick={onGoToProjects}>
          Go to Projects
        </Button>
      </EmptyState>
    </ScreenLayout>
  );
}

export function ContextExplorerScreen({ project, onBackToProjects, onSelectProject, onNavigateToStorage }: ContextExplorerScreenProps) {
  const auth = useOptionalAuth();
  const isStorageConnected = auth ? !!auth.connection && auth.connection.isActive !== false : true;
  const isCloudOnly = !project.localPath;
  const { isSyncing: isProjectSyncing } = useProjectSyncStatus(project.id);
  const { refreshProject } = useSyncState();
  const later = useTimers();

  const [resources, setResourcesState] = useState<ScannedResource[]>([]);
  const [selectedResource, setSelectedState] = useState<ScannedResource | null>(null);
  const [fileContent, setFileContent] = useState<ContextFileContent | null>(null);
  const [fileLoadError, setFileLoadError] = useState<string | null>(null);
  const [insight, setInsight] = useState<ContextInsight | null>(null);
  const [isScanning, setIsScanning] = useState(false);
  const [isLoadingFile, setIsLoadingFile] = useState(false);
  const [isLoadingInsight, setIsLoadingInsight] = useState(false);
  const [isSaving, setIsSaving] = useState(false);
  const [editedContent, setEditedState] = useState('');
  const [isDirty, setDirtyState] = useState(false);
  const [pendingAction, setPendingAction] = useState<PendingAction | null>(null);
  const [showDetails, setShowDetails] = useState(true);
  const [syncStatus, setSyncStatus] = useState<ProjectSyncStatus | null>(null);
  const [networkState, setNetworkState] = useState('online');
  const [isSyncBusy, setIsSyncBusy] = useState(false);
  const [successMessage, setSuccessMessage] = useState<string | null>(null);
  const [actionError, setActionError] = useState<string | null>(null);
  const [untrackTarget, setUntrackTarget] = useState<string | null>(null);
  const [deleteTarget, setDeleteTarget] = useState<string | null>(null);
  const [isMutating, setIsMutating] = useState(false);
  const [copySource, setCopySource] = useState<ScannedResource | null>(null);
  const [selectionSnippet, setSelectionSnippet] = useState<string | null>(null);
  const [showCopyDialog, setShowCopyDialog] = useState(false);
  const [copyFolderPath, setCopyFolderPath] = useState('');
  const [showCopyFolderDialog, setShowCopyFolderDialog] = useState(false);
  const [showRestoreDialog, setShowRestoreDialog] = useState(false);
  const [heldReview, setHeldReview] = useState<HeldReview>({ downloads: [], deletions: [] });
  const [reviewNotice, setReviewNotice] = useState<string | null>(null);
  // Files whose incoming change waits for the user's review: held by a run here, or as the back end says of every run.
  const [heldHere, setHeldHere] = useState<string[]>([]);
  const [heldStanding, setHeldStanding] = useState<string[]>([]);
  const [showReconciliation, setShowReconciliation] = useState(false);
  const [conflicts, setConflicts] = useState<SyncConflict[]>([]);
  const [conflictPath, setConflictPath] = useState<string | null>(null);
  const [pauseMenuOpen, setPauseMenuOpen] = useState(false);
  // The policy the user chose, shown while it is being stored.
  const [policyChoice, setPolicyChoice] = useState<string | null>(null);
  // A save that found the file changed on disk since it was loaded: the back end's reason, shown while the user chooses.
  const [diskChange, setDiskChange] = useState<{ relativePath: string; reason: string } | null>(null);

  // Read by answers that arrive later: each is applied only to the project and file still shown.
  const projectIdRef = useRef(project.id);
  projectIdRef.current = project.id;
  const resourcesRef = useRef(resources);
  const selectedRef = useRef(selectedResource);
  // The project the selection was made in: edits kept through a rescan belong to that project only.
  const selectionProjectRef = useRef(project.id);
  const dirtyRef = useRef(isDirty);
  const editedRef = useRef(editedContent);
  const fileContentRef = useRef(fileContent);
  fileContentRef.current = fileContent;
  const fileLoads = useAnswerGuard();
  const insightLoads = useAnswerGuard();
  // Only the scan asked last sets the list; a live check waits while an action's scan runs.
  const scans = useAnswerGuard();
  const actionScans = useRef(0);
  // Moves on at every file the user chooses: an action picks a file of its own only before that.
  const choices = useAnswerGuard();
  const statusLoads = useAnswerGuard();
  const policyChoices = useAnswerGuard();
  const syncInFlight = useRef(false);
  const liveCheckRunning = useRef(false);

  const setResources = (next: ScannedResource[] | ((previous: ScannedResource[]) => ScannedResource[])) => {
    resourcesRef.current = typeof next === 'function' ? next(resourcesRef.current) : next;
    setResourcesState(resourcesRef.current);
  };
  const setSelected = (resource: ScannedResource | null) => {
    selectedRef.current = resource;
    selectionProjectRef.current = projectIdRef.current;
    setSelectedState(resource);
  };
  const setEdited = (text: string, dirty: boolean) => {
    editedRef.current = text;
    dirtyRef.current = dirty;
    setEditedState(text);
    setDirtyState(dirty);
  };
  const isStillSelected = (projectId: string, relativePath: string) => projectIdRef.current === projectId && selectedRef.current?.relativePath === relativePath;
  const listed = (relativePath: string | undefined) => resourcesRef.current.some((resource) => resource.relativePath === relativePath);
  /** Unsaved typing in a file of this project that a scan no longer lists: it stays until the user saves or discards it. */
  const holdsEditsOfGoneFile = (projectId: string) => dirtyRef.current && !!selectedRef.current && selectionProjectRef.current === projectId && !listed(selectedRef.current.relativePath);

  const ingestPolicyOption = toIngestPolicyOption(project.remoteIngestPolicy);
  const name = getProjectDisplayName(project);
  const isPaused = !!syncStatus?.isPaused;

  const showSuccess = (message: string, clearAfterMs?: number) => {
    setSuccessMessage(message);
    if (clearAfterMs) later(() => setSuccessMessage(null), clearAfterMs);
  };

  const clearSelection = () => {
    fileLoads.moveOn();
    insightLoads.moveOn();
    setSelected(null);
    setFileContent(null);
    setInsight(null);
    setEdited('', false);
  };

  const loadFile = async (projectId: string, resource: ScannedResource, mode: LoadMode = 'select') => {
    const wanted = fileLoads.ask();
    const current = () => wanted() && isStillSelected(projectId, resource.relativePath);
    // Read again in place, the text stays on screen (and its scroll position) until the new one is in.
    const inPlace = mode !== 'select';
    if (!inPlace) {
      setIsLoadingFile(true);
      setFileLoadError(null);
    }
    try {
      const loaded = await readProjectContextFile(projectId, resource.relativePath);
      // Typing begun while the shown file was read again stays.
      if (!current() || (inPlace && dirtyRef.current)) return;
      setFileContent(loaded);
      setEdited(loaded.content, false);
      if (mode === 'refresh') setFileLoadError(null);
    } catch (error) {
      if (!current() || (inPlace && dirtyRef.current)) return;
      if (mode === 'live') {
        console.error('Failed to reload updated file content:', error);
        return;
      }
      setFileLoadError(errorText(error, 'Failed to load context file'));
      setFileContent(null);
      setEdited('', false);
    } finally {
      if (wanted()) setIsLoadingFile(false);
    }
  };

  const loadInsight = async (projectId: string, resource: ScannedResource, inPlace = false) => {
    const wanted = insightLoads.ask();
    const current = () => wanted() && isStillSelected(projectId, resource.relativePath);
    if (!inPlace) setIsLoadingInsight(true);
    try {
      const loaded = await getProjectContextInsight(projectId, resource.relativePath);
      if (current()) setInsight(loaded);
    } catch (error) {
      if (!current()) return;
      console.warn('Failed to load insight:', error);
      setInsight(null);
    } finally {
      if (wanted()) setIsLoadingInsight(false);
    }
  };

  const selectFile = (resource: ScannedResource) => {
    setSelected(resource);
    void loadFile(projectIdRef.current, resource);
    void loadInsight(projectIdRef.current, resource);
  };

  /** A file the user chose: whatever an action under way would pick instead no longer counts. */
  const chooseFile = (resource: ScannedResource) => {
    choices.moveOn();
    selectFile(resource);
  };

  /** The selected file once more, as a scan lists it now: read again in place, not as a new selection. */
  const refreshShown = (projectId: string, resource: ScannedResource) => {
    setSelected(resource);
    void loadFile(projectId, resource, 'refresh');
    void loadInsight(projectId, resource, true);
  };

  const scanAndSelect = async (choice: ScanChoice = 'keep', untouched: StillWanted = choices.since()) => {
    const projectId = projectIdRef.current;
    const wanted = scans.ask();
    actionScans.current += 1;
    setIsScanning(true);
    try {
      const result = await scanProjectContext(projectId);
      if (projectIdRef.current !== projectId || !wanted()) return;
      const list = result.resources;
      const listed = (relativePath: string | undefined) => list.find((resource) => resource.relativePath === relativePath);
      // Drawn at once, not after the next frame: the list is what the screen waits for.
      flushSync(() => {
        setResources(list);
        const selected = selectionProjectRef.current === projectId ? selectedRef.current : null;
        const edited = dirtyRef.current ? listed(selected?.relativePath) : undefined;
        if (edited) {
          // A rescan never drops unsaved edits: their file stays selected and only its details reload.
          setSelected(edited);
          void loadInsight(projectId, edited, true);
        } else if (holdsEditsOfGoneFile(projectId)) {
          // Deleted, renamed or removed by a sync while typed in: the text stays, the file is shown as gone.
        } else {
          // What the user chose while this ran stands over the action's own pick.
          const own = untouched() ? choice : 'keep';
          const target =
            own === 'none' ? undefined : own === 'keep' ? (listed(selected?.relativePath) ?? list[0]) : own === 'first' ? list[0] : (listed(own.path) ?? list[0]);
          if (!target) clearSelection();
          else if (target.relativePath === selected?.relativePath) refreshShown(projectId, target);
          else selectFile(target);
        }
        setIsScanning(false);
      });
    } catch (error) {
      console.error('Failed to scan project context:', error);
    } finally {
      actionScans.current -= 1;
      if (projectIdRef.current === projectId && wanted()) setIsScanning(false);
    }
  };

  const liveCheck = async () => {
    // An action's scan under way brings the list up to date itself.
    if (liveCheckRunning.current || actionScans.current > 0) return;
    liveCheckRunning.current = true;
    const projectId = projectIdRef.current;
    const wanted = scans.ask();
    try {
      const result = await scanProjectContext(projectId);
      if (projectIdRef.current !== projectId || !wanted()) return;
      const previous = resourcesRef.current;
      const next = result.resources;
      if (!contextListChanged(previous, next)) return;
      setResources(next);
      // What changed on disk changes the files' sync status: the inspector reads it again.
      void refreshProject(projectId);
      const selected = selectedRef.current;
      if (!selected) {
        if (next.length > 0) selectFile(next[0]);
        return;
      }
      const current = next.find((resource) => resource.relativePath === selected.relativePath);
      if (!current) {
        if (holdsEditsOfGoneFile(projectId)) return;
        if (next.length > 0) selectFile(next[0]);
        else clearSelection();
        return;
      }
      setSelected(current);
      const before = previous.find((resource) => resource.relativePath === current.relativePath);
      if (!contentChanged(before, current)) return;
      void loadInsight(projectId, current, true);
      if (!dirtyRef.current) await loadFile(projectId, current, 'live');
    } catch (error) {
      console.error('Live context observer check failed:', error);
    } finally {
      liveCheckRunning.current = false;
    }
  };

  const refreshSyncStatus = async () => {
    const projectId = projectIdRef.current;
    const wanted = statusLoads.ask();
    const current = () => wanted() && projectIdRef.current === projectId;
    try {
      const [status, network] = await Promise.all([getProjectSyncStatus(projectId), getNetworkState()]);
      if (!current()) return;
      setSyncStatus(status);
      setNetworkState(network);
    } catch (error) {
      console.error('Failed to load sync status:', error);
    }
    try {
      const { reviews } = await standingHalts();
      if (current()) setHeldStanding(reviews.get(projectId) ?? []);
    } catch (error) {
      console.warn('Failed to read the reviews that wait:', error);
    }
  };

  const latest = useRef({ liveCheck, refreshSyncStatus, scanAndSelect });
  latest.current = { liveCheck, refreshSyncStatus, scanAndSelect };

  useEffect(() => {
    // The scan first: the tree waits on it, and the back end answers in the order asked.
    void latest.current.scanAndSelect('first');
    void latest.current.refreshSyncStatus();
    const statusTimer = setInterval(() => void latest.current.refreshSyncStatus(), STATUS_REFRESH_MS);
    const liveTimer = setInterval(() => void latest.current.liveCheck(), LIVE_CHECK_MS);
    const check = () => void latest.current.liveCheck();
    const unlisten = listenContextChanged(check);
    window.addEventListener('focus', check);
    document.addEventListener('visibilitychange', check);
    return () => {
      clearInterval(statusTimer);
      clearInterval(liveTimer);
      unlisten();
      window.removeEventListener('focus', check);
      document.removeEventListener('visibilitychange', check);
    };
  }, [project.id]);

  // ----- Editing -----

  const onContentChange = (text: string) => setEdited(text, text !== (fileContent?.content ?? ''));
  const discardChanges = () => setEdited(fileContent?.content ?? '', false);
  /** The viewer's Discard: a file that is gone is left as well, as a clean one would have been. */
  const discardEdits = () => {
    const gone = holdsEditsOfGoneFile(projectIdRef.current);
    discardChanges();
    if (!gone) return;
    const first = resourcesRef.current[0];
    if (first) selectFile(first);
    else clearSelection();
  };

  /** Saves the edits over the file as it was loaded; `overwrite` writes over whatever the disk holds now. */
  const saveFile = useCallback(async (overwrite = false): Promise<boolean> => {
    const selected = selectedRef.current;
    if (!selected || !dirtyRef.current) return false;
    const projectId = projectIdRef.current;
    const sent = editedRef.current;
    const loaded = fileContentRef.current;
    // A file that is gone is written again: there is nothing on disk left to protect.
    const gone = !listed(selected.relativePath);
    const expectedHash = !overwrite && !gone && loaded?.relativePath === selected.relativePath ? loaded.contentHash : null;
    setIsSaving(true);
    setActionError(null);
    setDiskChange(null);
    try {
      const saved = await writeProjectContextFile(projectId, selected.relativePath, sent, expectedHash);
      // The save of a project left meanwhile changes nothing of the list shown now.
      if (projectIdRef.current === projectId) setResources((list) => {
        const updated = { contentHash: saved.contentHash, sizeBytes: saved.sizeBytes };
        if (gone && !list.some((entry) => entry.relativePath === selected.relativePath)) return [...list, { ...selected, ...updated }];
        return list.map((entry) => (entry.relativePath === saved.relativePath || entry.relativePath === selected.relativePath ? { ...entry, ...updated } : entry));
      });
      // The saved file's sync status changed with it: the inspector reads it again now.
      void refreshProject(projectId);
      if (isStillSelected(projectId, selected.relativePath)) {
        setFileContent(saved);
        // Typing that went on during the save is kept as a new unsaved change.
        if (editedRef.current === sent) setEdited(saved.content, false);
        else setEdited(editedRef.current, editedRef.current !== saved.content);
      }
      return true;
    } catch (error) {
      if (projectIdRef.current !== projectId) return false;
      if ((error as { code?: unknown } | null)?.code === 'CONFLICT_ERROR') {
        // Changed by another program since it was loaded: the user decides, nothing is written unasked.
        setDiskChange({ relativePath: selected.relativePath, reason: errorText(error, 'The file changed on disk since it was opened.') });
        return false;
      }
      setActionError(errorText(error, 'Failed to save file'));
      console.error('Failed to save context file:', error);
      return false;
    } finally {
      setIsSaving(false);
    }
    // Everything else read here comes through refs.
  }, [refreshProject]);

  const reloadFromDisk = async () => {
    const target = diskChange;
    setDiskChange(null);
    const selected = selectedRef.current;
    if (!target || selected?.relativePath !== target.relativePath) return;
    const projectId = projectIdRef.current;
    try {
      const loaded = await readProjectContextFile(projectId, target.relativePath);
      if (!isStillSelected(projectId, target.relativePath)) return;
      setFileContent(loaded);
      setEdited(loaded.content, false);
      setResources((list) => list.map((entry) => (entry.relativePath === target.relativePath ? { ...entry, contentHash: loaded.contentHash, sizeBytes: loaded.sizeBytes } : entry)));
    } catch (error) {
      setActionError(errorText(error, 'Failed to load context file'));
    }
  };

  const carryOut = (action: PendingAction) => {
    if (action.type === 'selectResource') chooseFile(action.resource);
    else if (action.type === 'back') onBackToProjects();
    else void scanAndSelect('first');
  };

  const guarded = (action: PendingAction, run: () => void) => {
    if (dirtyRef.current) setPendingAction(action);
    else run();
  };

  const onSelectResource = (resource: ScannedResource) => {
    if (resource.relativePath === selectedRef.current?.relativePath) return;
    guarded({ type: 'selectResource', resource }, () => chooseFile(resource));
  };

  const resolvePending = async (choice: 'keep' | 'discard' | 'save') => {
    const action = pendingAction;
    if (choice === 'keep' || !action) {
      setPendingAction(null);
      return;
    }
    if (choice === 'discard') {
      discardChanges();
      setPendingAction(null);
      carryOut(action);
      return;
    }
    const saved = await saveFile();
    setPendingAction(null);
    // A failed save keeps the editor and its buffer; the held action is dropped.
    if (saved) carryOut(action);
  };

  // ----- Sync controls -----

  /** Whether an answer still concerns the project shown: one for a project left shows nothing here. */
  const stillOnProject = () => {
    const projectId = projectIdRef.current;
    return () => projectIdRef.current === projectId;
  };

  /** A change of the project's sync settings: a status read already under way tells what was before it. */
  const changeSyncSettings = async (change: () => Promise<unknown>, success: string, fallback: string) => {
    statusLoads.moveOn();
    const here = stillOnProject();
    try {
      await change();
      setPauseMenuOpen(false);
      await refreshSyncStatus();
      if (here()) showSuccess(success);
    } catch (error) {
      if (here()) setActionError(errorText(error, fallback));
    }
  };

  const changePolicy = async (value: string) => {
    // The select shows the user's choice while it is stored, not the policy from before.
    const mine = policyChoices.ask();
    setPolicyChoice(value);
    await changeSyncSettings(() => setProjectSyncPolicy(project.id, policyFromValue(value)), 'Sync policy updated successfully', 'Failed to update sync policy');
    if (mine()) setPolicyChoice(null);
  };

  const pause = (durationSeconds: number | null) =>
    changeSyncSettings(
      () => pauseProjectSync(project.id, durationSeconds),
      `Synchronization paused for ${durationSeconds === null ? 'until manually resumed' : `${Math.round(durationSeconds / 60)} minutes`}`,
      'Failed to pause synchronization',
    );

  const resume = () => changeSyncSettings(() => resumeProjectSync(project.id), 'Synchronization resumed', 'Failed to resume synchronization');

  const openConflicts = (result: SyncResult) => {
    setConflicts(result.conflicts);
    setConflictPath(result.conflicts[0].relativePath);
    showSuccess(`⚡ Remote conflict detected on ${result.conflicts.length} file(s). Resolution required.`);
  };

  const runSync = async (direction: 'push' | 'pull') => {
    if (syncInFlight.current) return;
    syncInFlight.current = true;
    setIsSyncBusy(true);
    setActionError(null);
    const fallback = direction === 'push' ? 'Failed to sync to remote' : 'Failed to sync from remote';
    const here = stillOnProject();
    try {
      const result = direction === 'push' ? await syncProjectToRemote(project.id, null) : await syncProjectFromRemote(project.id);
      void refreshProject(project.id);
      // The outcome of a project left meanwhile opens no dialog over another project's files.
      if (!here()) return;
      const held = heldForReview(result);
      if (result.status === 'already_syncing') showSuccess('✓ Synchronization in progress', 3000);
      else if (result.status === 'conflict' && result.conflicts.length > 0) openConflicts(result);
      else if (result.status === 'failed') setActionError(result.message || fallback);
      else if (held) {
        // Held back for the user: a notice that asks for action, never a success.
        setHeldReview(held);
        setHeldHere([...held.downloads.map((download) => download.relativePath), ...held.deletions]);
        setReviewNotice(reviewNoticeText(held));
        setShowReconciliation(true);
      } else {
        setConflicts([]);
        setConflictPath(null);
        setHeldHere([]);
        showSuccess(`✓ ${syncSummaryText(result.message)}`, 4000);
      }
      await scanAndSelect('keep');
    } catch (error) {
      if (here()) setActionError(errorText(error, fallback));
    } finally {
      setIsSyncBusy(false);
      syncInFlight.current = false;
    }
  };

  const applyPreview = async () => {
    setIsSyncBusy(true);
    setActionError(null);
    const here = stillOnProject();
    try {
      const result = await applyRemotePreviewToDisk(project.id, null);
      void refreshProject(project.id);
      if (!here()) return;
      if (result.status === 'already_syncing') showSuccess('✓ Synchronization in progress', 3000);
      else if (result.status === 'conflict' && result.conflicts.length > 0) openConflicts(result);
      else if (result.status === 'failed') setActionError(result.message || 'Failed to apply remote preview');
      else showSuccess('✓ Applied remote preview changes to local disk', 4000);
      await scanAndSelect('keep');
    } catch (error) {
      if (here()) setActionError(errorText(error, 'Failed to apply remote preview'));
    } finally {
      setIsSyncBusy(false);
    }
  };

  const connectLocalFolder = async () => {
    const untouched = choices.since();
    try {
      const picked = await pickProjectDirectory(null);
      if (!picked) return;
      const bound = await bindLocalFolder(project.id, picked);
      onSelectProject(bound);
      await scanAndSelect('first', untouched);
    } catch (error) {
      setActionError(errorText(error, 'Failed to connect local folder'));
    }
  };

  const reveal = (relativePath: string | null) => {
    if (!project.localPath) return;
    revealInFileManager(project.localPath, relativePath).catch((error: unknown) => console.error('Failed to reveal path in file manager:', error));
  };

  // ----- Copying, untracking, deleting -----

  const openCopy = (relativePath?: string) => {
    const source = (relativePath ? resourcesRef.current.find((resource) => resource.relativePath === relativePath) : undefined) ?? selectedRef.current;
    if (source && source.relativePath !== selectedRef.current?.relativePath) {
      // Selecting the source would replace unsaved edits: ask first, as a click on the file does.
      if (dirtyRef.current) {
        setPendingAction({ type: 'selectResource', resource: source });
        return;
      }
      chooseFile(source);
    }
    setCopySource(source);
    setSelectionSnippet(null);
    setShowCopyDialog(true);
  };

  const openCopySnippet = (text: string) => {
    setCopySource(selectedRef.current);
    setSelectionSnippet(text);
    setShowCopyDialog(true);
  };

  const onCopied = (result: CopyResourceResult) => {
    showSuccess(`✓ Successfully copied context to ${result.destinationPath}`, 4000);
    void scanAndSelect({ path: result.destinationPath });
  };

  const onFolderCopied = (result: CopyFolderResult) => {
    const target = result.targetProjectPath || result.targetFolder;
    showSuccess(`✓ Successfully copied folder '${result.sourceFolder}' (${result.filesCopied} file${result.filesCopied === 1 ? '' : 's'}) to ${target}`, 5000);
    void scanAndSelect('first');
  };

  const confirmUntrack = async () => {
    if (!untrackTarget) return;
    const path = untrackTarget;
    const untouched = choices.since();
    setIsMutating(true);
    setActionError(null);
    try {
      await untrackContextPath(project.id, path);
      setUntrackTarget(null);
      const wasSelected = selectedRef.current?.relativePath === path;
      if (wasSelected) setEdited(editedRef.current, false);
      await scanAndSelect('first', untouched);
    } catch (error) {
      setActionError(errorText(error, 'Failed to untrack file'));
      console.error('Failed to untrack context file:', error);
    } finally {
      setIsMutating(false);
    }
  };

  const confirmDelete = async () => {
    if (!deleteTarget) return;
    const path = deleteTarget;
    const untouched = choices.since();
    setIsMutating(true);
    setActionError(null);
    try {
      await deleteProjectContextFile(project.id, path, true);
      setDeleteTarget(null);
      const wasSelected = selectedRef.current?.relativePath === path;
      if (wasSelected) setEdited(editedRef.current, false);
      await scanAndSelect(wasSelected ? 'none' : 'first', untouched);
      // A scan that failed leaves the deleted file unselected all the same.
      if (wasSelected && untouched() && selectedRef.current?.relativePath === path) clearSelection();
    } catch (error) {
      setActionError(errorText(error, 'Failed to delete file from disk'));
      console.error('Failed to delete context file:', error);
    } finally {
      setIsMutating(false);
    }
  };

  // ----- Drawing -----

  const goneFromDisk = isDirty && !!selectedResource && !resources.some((resource) => resource.relativePath === selectedResource.relativePath);
  const syncDisabled = !isStorageConnected || isCloudOnly || isSyncBusy || isProjectSyncing || isPaused || networkState === 'offline';
  const syncing = isSyncBusy || isProjectSyncing;
  const syncTitle = (idle: string) =>
    !isStorageConnected
      ? 'Cloud storage is not connected. Connect in Cloud Storage tab to synchronize.'
      : isCloudOnly
        ? NO_FOLDER_SYNC_REASON
        : syncing
          ? 'Synchronization in progress...'
          : idle;
  const noFolderReason = isCloudOnly ? NO_FOLDER_REASON : undefined;
  const currentPolicy = policyChoice ?? policyValue(syncStatus?.syncPolicy ?? project.syncPolicy);
  const conflictOpen = conflictPath !== null || conflicts.length > 0;

  return (
    <ScreenLayout scrollable={false} className="qs-explorer" style={{ padding: '16px 24px', height: '100%' }}>
      <header className="qs-explorer-head">
        <div className="qs-row qs-grow">
          <Button variant="ghost" size="sm" title="Back to all projects" leftIcon={<ArrowLeft size={14} aria-hidden="true" />} onClick={() => guarded({ type: 'back' }, onBackToProjects)}>
            {' Projects'}
          </Button>
          <h1 className="screen-title qs-explorer-title">{name}</h1>
          {isCloudOnly ? (
            <span className="qs-badge qs-badge-blue">
              <Cloud size={12} aria-hidden="true" /> Cloud Only
            </span>
          ) : null}
          {project.canonicalIdentity ? <span className="qs-badge qs-mono">{project.canonicalIdentity}</span> : null}
          {project.localPath ? (
            <span className="qs-badge qs-mono" style={{ maxWidth: 260 }} title={project.localPath}>
              {/* A flex badge cannot end its own text in an ellipsis: the text box inside it does. */}
              <span className="qs-ellipsis">{project.localPath}</span>
            </span>
          ) : (
            <button type="button" className="qs-link-button" onClick={() => void connectLocalFolder()}>
              + Connect Local Folder
            </button>
          )}
        </div>
        <div className="qs-row">
          {!isStorageConnected ? (
            <Button variant="primary" size="sm" onClick={onNavigateToStorage}>
              {' Connect Storage'}
            </Button>
          ) : null}
          <select
            className="qs-select"
            style={{ minWidth: 160 }}
            aria-label="Sync policy"
            value={currentPolicy}
            disabled={!isStorageConnected}
            title={!isStorageConnected ? 'Cloud storage is not connected. Connect in Cloud Storage tab to configure sync policy.' : undefined}
            onChange={(event) => void changePolicy(event.target.value)}
          >
            {POLICY_OPTIONS.some(([value]) => value === currentPolicy) ? null : <option value={currentPolicy}>{currentPolicy}</option>}
            {POLICY_OPTIONS.map(([value, label]) => (
              <option key={value} value={value}>
                {label}
              </option>
            ))}
          </select>
          {isPaused ? (
            <Button
              size="sm"
              leftIcon={<Play size={14} aria-hidden="true" />}
              disabled={!isStorageConnected}
              title={isStorageConnected ? 'Resume synchronization' : 'Cloud storage is not connected.'}
              onClick={() => void resume()}
            >
              {' Resume Sync'}
            </Button>
          ) : (
            <div className="qs-menu-anchor">
              <Button
                size="sm"
                leftIcon={<Pause size={14} aria-hidden="true" />}
                aria-haspopup="menu"
                aria-expanded={pauseMenuOpen}
                disabled={!isStorageConnected}
                title={isStorageConnected ? 'Pause synchronization' : 'Cloud storage is not connected. Connect in Cloud Storage tab to synchronize.'}
                onClick={() => setPauseMenuOpen((open) => !open)}
              >
                {' Pause Sync ▾'}
              </Button>
              {pauseMenuOpen && isStorageConnected ? (
                <div role="menu" className="qs-menu" aria-label="Pause synchronization">
                  <button type="button" role="menuitem" onClick={() => void pause(900)}>
                    Pause for 15 minutes
                  </button>
                  <button type="button" role="menuitem" onClick={() => void pause(3600)}>
                    Pause for 1 hour
                  </button>
                  <button type="button" role="menuitem" onClick={() => void pause(null)}>
                    Pause until manually resumed
                  </button>
                </div>
              ) : null}
            </div>
          )}
          <Button
            size="sm"
            leftIcon={<History size={14} aria-hidden="true" />}
            disabled={!isStorageConnected || isCloudOnly}
            title={
              !isStorageConnected
                ? 'Cloud storage is not connected. Connect in Cloud Storage tab to restore context.'
                : (noFolderReason ?? 'Restore AI context from remote cloud storage')
            }
            onClick={() => setShowRestoreDialog(true)}
          >
            {' Restore Context'}
          </Button>
          <Button
            size="sm"
            leftIcon={<ArrowDownToLine size={14} aria-hidden="true" className={syncing ? 'qs-bounce' : undefined} />}
            disabled={syncDisabled}
            title={syncTitle('Sync changes from remote storage to local files')}
            onClick={() => void runSync('pull')}
          >
            {syncing ? 'Syncing...' : 'Sync from Remote'}
          </Button>
          <Button
            variant="primary"
            size="sm"
            leftIcon={<ArrowUpFromLine size={14} aria-hidden="true" className={syncing ? 'qs-bounce' : undefined} />}
            disabled={syncDisabled}
            title={syncTitle('Push local pending changes to remote storage')}
            onClick={() => void runSync('push')}
          >
            {syncing ? 'Syncing...' : 'Sync to Remote'}
          </Button>
          <Button
            size="sm"
            title="Rescan project context rules"
            aria-busy={isScanning || undefined}
            leftIcon={<RefreshCw size={14} aria-hidden="true" className={isScanning ? 'qs-spin' : undefined} />}
            onClick={() => guarded({ type: 'rescan' }, () => void scanAndSelect('keep'))}
          >
            {isScanning ? 'Scanning...' : 'Rescan'}
          </Button>
          <Button
            size="sm"
            title={noFolderReason ?? 'Open project folder in OS file manager'}
            disabled={isCloudOnly}
            leftIcon={<FolderOpen size={14} aria-hidden="true" />}
            onClick={() => reveal(null)}
          >
            {' Open Folder'}
          </Button>
          <Button size="sm" title="Toggle metadata inspector" aria-pressed={showDetails} className={showDetails ? 'qs-active' : undefined} onClick={() => setShowDetails((shown) => !shown)}>
            {showDetails ? 'Hide Details' : 'Show Details'}
          </Button>
        </div>
      </header>

      <div className="qs-banners">
        {networkState === 'offline' ? (
          <AlertBanner variant="warning" title="Network Offline:">
            Remote synchronization is temporarily suspended. Local context edits are safely queued in SQLite and will synchronize upon reconnection.
          </AlertBanner>
        ) : null}
        {isPaused ? (
          <AlertBanner variant="info" title="Synchronization Paused:">
            <span className="qs-row qs-space-between">
              <span>{pauseText(syncStatus?.remainingPauseSeconds)} Local edits remain safely buffered.</span>
              <Button variant="primary" size="xs" onClick={() => void resume()}>
                Resume Sync
              </Button>
            </span>
          </AlertBanner>
        ) : null}
        {isAppPreviewOnlyPolicy(ingestPolicyOption) ? (
          <AlertBanner variant="info" title="App Preview Mode Active:">
            <span className="qs-row qs-space-between">
              <span> Incoming remote changes are cached in Quillset preview. Local disk files remain untouched until explicitly applied.</span>
              <Button variant="primary" size="xs" isLoading={isSyncBusy} onClick={() => void applyPreview()}>
                Apply to Local Disk
              </Button>
            </span>
          </AlertBanner>
        ) : null}
        {goneFromDisk && selectedResource ? (
          <AlertBanner variant="warning" title="File no longer on disk:">
            <span className="qs-row qs-space-between">
              <span>
                {' '}
                <strong>{selectedResource.relativePath}</strong> was deleted or moved outside the editor. Your unsaved text is kept: Save writes the file again, Discard drops the text.
              </span>
              <span className="qs-row">
                <Button variant="primary" size="xs" isLoading={isSaving} loadingText="Saving..." title="Write your text to this file again" onClick={() => void saveFile()}>
                  Save
                </Button>
                <Button size="xs" disabled={isSaving} title="Drop your unsaved text" onClick={discardEdits}>
                  Discard
                </Button>
              </span>
            </span>
          </AlertBanner>
        ) : null}
        {reviewNotice ? (
          <AlertBanner variant="warning" title="Review needed:" onClose={() => setReviewNotice(null)}>
            {reviewNotice}
          </AlertBanner>
        ) : null}
        {successMessage ? (
          <AlertBanner variant="success" onClose={() => setSuccessMessage(null)}>
            {successMessage}
          </AlertBanner>
        ) : null}
        {actionError ? (
          <AlertBanner variant="error" onClose={() => setActionError(null)}>
            {actionError}
          </AlertBanner>
        ) : null}
      </div>

      {isCloudOnly && !isStorageConnected ? (
        <div className="qs-disconnected">
          <span className="qs-disconnected-icon">
            <CloudOff size={28} aria-hidden="true" />
          </span>
          <h2>Cloud Storage Connection Required</h2>
          <p className="qs-muted">
            This workspace (<strong>{name}</strong>) is cloud-only. Its context files reside in your cloud provider and cannot be displayed without an active storage connection.
          </p>
          <div className="qs-row">
            <Button variant="primary" leftIcon={<Cloud size={14} aria-hidden="true" />} onClick={onNavigateToStorage}>
              {' Connect Cloud Storage'}
            </Button>
            <Button leftIcon={<FolderOpen size={14} aria-hidden="true" />} onClick={() => void connectLocalFolder()}>
              {' Connect Local Folder'}
            </Button>
            <Button variant="link" onClick={onBackToProjects}>
              Back to Projects
            </Button>
          </div>
        </div>
      ) : (
        <>
          {isCloudOnly ? (
            <AlertBanner variant="info" title="Cloud-Only Workspace:">
              <span className="qs-row qs-space-between">
                <span> Viewing synced context files directly from your cloud provider. Connect a local folder on this computer to enable local editing and bidirectional synchronization.</span>
                <Button size="xs" onClick={() => void connectLocalFolder()}>
                  Connect Local Folder
                </Button>
              </span>
            </AlertBanner>
          ) : null}
          <div className="qs-explorer-panes">
            <ContextTree
              resources={resources}
              selectedResource={selectedResource}
              onSelectResource={onSelectResource}
              onCopyFolder={(folderPath) => {
                setCopyFolderPath(folderPath);
                setShowCopyFolderDialog(true);
              }}
              onCopyFile={(resource) => openCopy(resource.relativePath)}
              isLoading={isScanning}
            />
            <FileViewer
              resource={selectedResource}
              fileContent={fileContent}
              isLoading={isLoadingFile}
              errorMessage={fileLoadError}
              onRevealInFileManager={reveal}
              onCopyToAgentContext={() => openCopy()}
              onCopySelectionToContext={openCopySnippet}
              isDirty={isDirty}
              editedContent={editedContent}
              onContentChange={onContentChange}
              onSaveFile={() => void saveFile()}
              onDiscardChanges={discardEdits}
              isSaving={isSaving}
              noFolderReason={noFolderReason}
            />
            {showDetails ? (
              <ContextInspector
                projectId={project.id}
                resource={selectedResource}
                awaitingReview={!!selectedResource && (heldHere.includes(selectedResource.relativePath) || heldStanding.includes(selectedResource.relativePath))}
                fileContent={fileContent}
                insight={insight}
                isLoadingInsight={isLoadingInsight}
                projectPath={project.localPath}
                onRevealInFileManager={reveal}
                onUntrackPath={setUntrackTarget}
                onDeletePath={setDeleteTarget}
                onCopyToAgentContext={openCopy}
                onCopySelectionToContext={(text) => openCopySnippet(text ?? '')}
                noFolderReason={noFolderReason}
              />
            ) : null}
          </div>
        </>
      )}

      {pendingAction && selectedResource ? (
        <Dialog
          title="Unsaved Changes"
          icon={<AlertTriangle size={20} aria-hidden="true" className="qs-orange" />}
          onClose={() => void resolvePending('keep')}
          closeDisabled={isSaving}
          width={460}
          footer={
            <>
              <Button disabled={isSaving} onClick={() => void resolvePending('keep')}>
                Keep Editing
              </Button>
              <Button variant="danger" disabled={isSaving} onClick={() => void resolvePending('discard')}>
                Discard Changes
              </Button>
              <Button variant="primary" disabled={isSaving} onClick={() => void resolvePending('save')}>
                Save Changes
              </Button>
            </>
          }
        >
          <p>
            You have unsaved changes in <strong>{selectedResource.relativePath}</strong>.
          </p>
          <p>Do you want to save your modifications before leaving?</p>
        </Dialog>
      ) : null}

      {diskChange ? (
        <Dialog
          title="File Changed on Disk"
          icon={<AlertTriangle size={20} aria-hidden="true" className="qs-orange" />}
          onClose={() => setDiskChange(null)}
          closeDisabled={isSaving}
          width={500}
          footer={
            <>
              <Button disabled={isSaving} onClick={() => setDiskChange(null)}>
                Keep Editing
              </Button>
              <Button disabled={isSaving} onClick={() => void reloadFromDisk()}>
                Reload from Disk
              </Button>
              <Button variant="danger" isLoading={isSaving} loadingText="Saving..." onClick={() => void saveFile(true)}>
                Overwrite
              </Button>
            </>
          }
        >
          <p>{diskChange.reason}</p>
          <p>
            <em>Reload from Disk</em> shows the version on disk and drops your unsaved edits; <em>Overwrite</em> replaces it with your edits; <em>Keep Editing</em> leaves
            both as they are.
          </p>
        </Dialog>
      ) : null}

      {untrackTarget ? (
        <Dialog
          title="Remove from Quillset"
          icon={<Shield size={20} aria-hidden="true" className="qs-orange" />}
          onClose={() => setUntrackTarget(null)}
          closeDisabled={isMutating}
          width={460}
          footer={
            <>
              <Button disabled={isMutating} onClick={() => setUntrackTarget(null)}>
                Cancel
              </Button>
              <Button variant="primary" isLoading={isMutating} loadingText="Removing..." onClick={() => void confirmUntrack()}>
                Remove from Quillset
              </Button>
            </>
          }
        >
          <p>
            Stop tracking <strong>{untrackTarget}</strong> in Quillset?
          </p>
          <p className="qs-muted qs-small">
            The physical file will <strong>remain untouched on your computer</strong>. It will simply no longer be synchronized across machines or agents.
          </p>
        </Dialog>
      ) : null}

      {deleteTarget ? (
        <Dialog
          title="Permanently Delete File"
          icon={<AlertTriangle size={20} aria-hidden="true" className="qs-red" />}
          onClose={() => setDeleteTarget(null)}
          closeDisabled={isMutating}
          width={480}
          footer={
            <>
              <Button disabled={isMutating} onClick={() => setDeleteTarget(null)}>
                Cancel
              </Button>
              <Button variant="danger" isLoading={isMutating} loadingText="Deleting..." onClick={() => void confirmDelete()}>
                Delete Permanently
              </Button>
            </>
          }
        >
          <p className="qs-red">Are you sure you want to permanently delete this context file from your project?</p>
          <div className="qs-mono-box">{project.localPath ? `${project.localPath}/${deleteTarget}` : deleteTarget}</div>
          <p className="qs-small">
            <AlertTriangle size={12} aria-hidden="true" className="qs-orange" /> <strong>This action cannot be undone.</strong> The file will be physically removed from your local storage
            disk and marked for remote deletion.
          </p>
        </Dialog>
      ) : null}

      <CopyToAgentContextModal
        isOpen={showCopyDialog}
        projectId={project.id}
        isCloudOnly={isCloudOnly}
        sourceResource={copySource ?? selectedResource}
        sourceFileContent={fileContent}
        selectionSnippet={selectionSnippet}
        existingResources={resources}
        onClose={() => {
          setShowCopyDialog(false);
          setSelectionSnippet(null);
          setCopySource(null);
        }}
        onSuccess={onCopied}
      />
      <CopyFolderModal
        isOpen={showCopyFolderDialog}
        sourceProjectId={project.id}
        sourceProjectName={project.name || undefined}
        sourceFolderPath={copyFolderPath}
        onClose={() => setShowCopyFolderDialog(false)}
        onSuccess={onFolderCopied}
      />
      <RestoreContextModal
        project={project}
        isOpen={showRestoreDialog}
        onClose={() => setShowRestoreDialog(false)}
        onRestoreComplete={(result: RestoreResult) => {
          showSuccess(`✓ ${result.message}`, 4000);
          void scanAndSelect('first');
        }}
      />
      {showReconciliation ? (
        <ReconciliationModal
          project={project}
          isOpen={showReconciliation}
          downloads={heldReview.downloads}
          deletions={heldReview.deletions}
          onClose={() => {
            setShowReconciliation(false);
            setHeldReview({ downloads: [], deletions: [] });
          }}
          onApplied={(outcome) => {
            setReviewNotice(null);
            setHeldHere([]);
            void refreshSyncStatus();
            // A message that names backups stays until it is closed: it tells where they are.
            showSuccess(`✓ ${outcome.text}`, outcome.backupFiles.length > 0 ? undefined : 4000);
            void scanAndSelect('keep');
          }}
        />
      ) : null}
      {conflictOpen ? (
        <ConflictResolutionModal
          project={project}
          relativePath={conflictPath ?? conflicts[0]?.relativePath ?? ''}
          conflicts={conflicts}
          isOpen={conflictOpen}
          onClose={() => {
            setConflictPath(null);
            setConflicts([]);
          }}
          onResolved={(result: ConflictResolutionResult) => {
            showSuccess(`✓ ${result.message}`, 4000);
            setConflictPath(null);
            setConflicts([]);
            void scanAndSelect({ path: result.relativePath });
          }}
        />
      ) : null}
    </ScreenLayout>
  );
}
