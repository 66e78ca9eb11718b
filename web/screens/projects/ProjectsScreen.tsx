import { AlertTriangle, Ban, CheckCircle2, Cloud, Folder, FolderGit2, Monitor, Pause, RefreshCw, Trash2 } from 'lucide-react';
import { useState, type FormEvent, type KeyboardEvent } from 'react';
import { bindLocalFolder, pickProjectDirectory, registerProject, removeProject, revealInFileManager, scanProjectContext } from '../../bridge/commands';
import { errorText as failureText } from '../shared/errorText';
import { getProjectDisplayName, getProjectKind } from '../../bridge/projects';
import type { Project, SyncPolicy } from '../../bridge/types';
import { useOptionalAuth } from '../../context/AuthContext';
import { useSyncState } from '../../context/SyncStateContext';
import { cardStatus } from '../overview/DashboardScreen';
import { badgeLabel } from '../overview/SyncStatusBadge';
import { AlertBanner, Button, EmptyState, ScreenLayout } from '../../shell/elements';
import { Dialog } from '../shared/Dialog';
import { useMounted, useTimers } from '../shared/useTimers';
import '../shared/workspace.css';

export const REFRESH_MIN_MS = 550;
export const REFRESHED_MARK_MS = 3500;

export type PolicyChoice = '15m' | 'immediate' | 'manual';

export const POLICY_CHOICES: Array<{ value: PolicyChoice; label: string; policy: SyncPolicy }> = [
  { value: '15m', label: 'Automatic (15m interval)', policy: { type: 'interval', seconds: 900 } },
  { value: 'immediate', label: 'Immediate (File Watcher)', policy: { type: 'immediate' } },
  { value: 'manual', label: 'Manual Sync Only', policy: { type: 'manual' } },
];

/** The card's policy text: "15m interval", "manual", "immediate". */
/** The policy as the card reads it: a word, not the stored value. */
export function policyText(policy: SyncPolicy | null | undefined): string {
  if (!policy) return 'Manual';
  if (policy.type === 'interval') return `${Math.round(policy.seconds / 60)}m interval`;
  return policy.type.charAt(0).toUpperCase() + policy.type.slice(1);
}

export function matchesProjectFilter(project: Project, filter: string): boolean {
  const needle = filter.trim() === '' ? '' : filter.toLowerCase();
  if (needle === '') return true;
  return [getProjectDisplayName(project), project.localPath ?? '', project.canonicalIdentity ?? ''].some((text) => text.toLowerCase().includes(needle));
}

export interface ProjectsScreenProps {
  projects: Project[];
  openProject: (project: Project) => void;
  reload: () => void | Promise<void>;
  isDiscovering: boolean;
  startDiscovery: (connectionId?: string | null) => Promise<void> | void;
}

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export function ProjectsScreen({ projects, openProject, reload, isDiscovering, startDiscovery }: ProjectsScreenProps) {
  const auth = useOptionalAuth();
  const connection = auth?.connection ?? null;
  const hasActiveConnection = !!connection && connection.isActive !== false;
  const later = useTimers();
  const mounted = useMounted();

  const [pathText, setPathText] = useState('');
  const [policyChoice, setPolicyChoice] = useState<PolicyChoice>('15m');
  const [registering, setRegistering] = useState(false);
  const [refreshing, setRefreshing] = useState(false);
  const [refreshed, setRefreshed] = useState(false);
  const [filterText, setFilterText] = useState('');
  const [errorText, setErrorText] = useState<string | null>(null);
  const [projectToRemove, setProjectToRemove] = useState<Project | null>(null);
  const [removing, setRemoving] = useState(false);
  const [removalError, setRemovalError] = useState<string | null>(null);

  const browse = async () => {
    try {
      const picked = await pickProjectDirectory(pathText.trim() === '' ? null : pathText.trim());
      if (picked) {
        setPathText(picked);
        setErrorText(null);
      }
    } catch (error) {
      setErrorText(failureText(error, 'Failed to open native directory picker'));
    }
  };

  const submit = async (event?: FormEvent) => {
    event?.preventDefault();
    const localPath = pathText.trim();
    if (localPath === '' || registering) return;
    setRegistering(true);
    setErrorText(null);
    try {
      const policy = POLICY_CHOICES.find((choice) => choice.value === policyChoice)?.policy ?? POLICY_CHOICES[0].policy;
      const project = await registerProject(localPath, connection?.id ?? null, policy);
      setPathText('');
      void reload();
      // A user who went elsewhere meanwhile is not taken to the new project.
      if (mounted.current) openProject(project);
    } catch (error) {
      setErrorText(failureText(error, 'Failed to register project'));
    } finally {
      setRegistering(false);
    }
  };

  const refresh = async () => {
    setRefreshing(true);
    setErrorText(null);
    const minimum = wait(REFRESH_MIN_MS);
    await Promise.allSettled(projects.filter((project) => project.localPath).map((project) => scanProjectContext(project.id)));
    await reload();
    await minimum;
    setRefreshed(true);
    setRefreshing(false);
    later(() => setRefreshed(false), REFRESHED_MARK_MS);
  };

  const discover = () => {
    setErrorText(null);
    void startDiscovery(connection?.id ?? null);
  };

  const connectFolder = async (project: Project) => {
    try {
      const picked = await pickProjectDirectory(null);
      if (!picked) return;
      await bindLocalFolder(project.id, picked);
      void reload();
    } catch (error) {
      setErrorText(failureText(error, 'Failed to bind local folder'));
    }
  };

  const reveal = (project: Project) => {
    if (!project.localPath) return;
    revealInFileManager(project.localPath, null).catch((error: unknown) => console.error('Failed to reveal project:', error));
  };

  const closeRemoval = () => {
    setProjectToRemove(null);
    setRemovalError(null);
  };

  const confirmRemoval = async () => {
    if (!projectToRemove) return;
    setRemoving(true);
    setRemovalError(null);
    try {
      await removeProject(projectToRemove.id);
      closeRemoval();
      void reload();
    } catch (error) {
      setRemovalError(failureText(error, 'Failed to remove project'));
    } finally {
      setRemoving(false);
    }
  };

  const shown = projects.filter((project) => matchesProjectFilter(project, filterText));
  const refreshLabel = refreshing ? 'Refreshing...' : refreshed ? 'Refreshed ✓' : 'Refresh';

  return (
    <ScreenLayout padded maxWidth="wide" className="projects-screen">
      <header className="qs-screen-head">
        <h1 className="screen-title">AI Context Workspace</h1>
        <p className="qs-muted">
          Inspect, manage, and synchronize AI coding instructions, Cursor rules, skills, and prompts across all your local development projects.
        </p>
      </header>

      <form className="qs-register-form" onSubmit={(event) => void submit(event)}>
        <input
          className="qs-input qs-grow"
          type="text"
          value={pathText}
          placeholder="Enter absolute project directory path (e.g. /home/user/my-app)..."
          aria-label="Project directory path"
          disabled={registering}
          onChange={(event) => setPathText(event.target.value)}
        />
        <Button variant="outline" aria-label="Browse folder" disabled={registering} onClick={() => void browse()}>
          Browse...
        </Button>
        <Button variant="primary" type="submit" disabled={registering || pathText.trim() === ''}>
          {registering ? 'Registering...' : '+ Track Project'}
        </Button>
        <select
          className="qs-select"
          style={{ minWidth: 200 }}
          aria-label="Sync policy"
          value={policyChoice}
          onChange={(event) => setPolicyChoice(event.target.value as PolicyChoice)}
        >
          {POLICY_CHOICES.map((choice) => (
            <option key={choice.value} value={choice.value}>
              {choice.label}
            </option>
          ))}
        </select>
      </form>

      {errorText ? (
        <AlertBanner variant="error" className="qs-gap-top">
          {errorText}
        </AlertBanner>
      ) : null}

      <div className="qs-list-head">
        <h2 className="qs-section-title">Registered Projects ({projects.length})</h2>
        <div className="qs-row">
          {projects.length > 3 ? (
            <input
              className="qs-input"
              type="search"
              placeholder="Filter projects..."
              aria-label="Filter projects"
              value={filterText}
              onChange={(event) => setFilterText(event.target.value)}
            />
          ) : null}
          <Button
            variant="secondary"
            size="sm"
            leftIcon={<Cloud size={14} aria-hidden="true" />}
            aria-label="Discover remote workspaces"
            title={hasActiveConnection ? 'Discover workspaces from connected storage' : 'Connect cloud storage in Cloud Storage tab to discover remote workspaces'}
            disabled={isDiscovering || !hasActiveConnection}
            onClick={discover}
          >
            {isDiscovering ? 'Discovering...' : 'Discover Remote'}
          </Button>
          <Button
            variant="secondary"
            size="sm"
            leftIcon={<RefreshCw size={14} aria-hidden="true" className={refreshing ? 'qs-spin' : undefined} />}
            aria-label="Refresh and reconcile local projects"
            title="Rescan local project directories and reconcile local database state"
            disabled={refreshing}
            onClick={() => void refresh()}
          >
            {refreshLabel}
          </Button>
        </div>
      </div>

      {projects.length === 0 ? (
        <EmptyState
          icon={<FolderGit2 size={40} aria-hidden="true" className="qs-blue" />}
          title="No Projects Registered Yet"
          description="Track your first repository or development folder using the form above to start inspecting and synchronizing your AI context."
        />
      ) : shown.length === 0 ? (
        <p className="qs-muted">No projects match &quot;{filterText}&quot;.</p>
      ) : (
        <div className="qs-project-grid">
          {shown.map((project) => (
            <ProjectCard
              key={project.id}
              project={project}
              blocked={getProjectKind(project) === 'CLOUD_ONLY' && !hasActiveConnection}
              onOpen={() => openProject(project)}
              onConnectFolder={() => void connectFolder(project)}
              onReveal={() => reveal(project)}
              onRemove={() => setProjectToRemove(project)}
            />
          ))}
        </div>
      )}

      {projectToRemove ? (
        <Dialog
          title="Remove Project from Quillset?"
          icon={<AlertTriangle size={20} aria-hidden="true" className="qs-orange" />}
          onClose={closeRemoval}
          closeDisabled={removing}
          width={480}
          footer={
            <>
              <Button variant="secondary" disabled={removing} onClick={closeRemoval}>
                Cancel
              </Button>
              <Button variant="danger" disabled={removing} onClick={() => void confirmRemoval()}>
                {removing ? 'Removing...' : 'Remove Project'}
              </Button>
            </>
          }
        >
          <p>
            Are you sure you want to stop tracking <strong>{getProjectDisplayName(projectToRemove)}</strong>?
          </p>
          {projectToRemove.localPath ? <div className="qs-mono-box">{projectToRemove.localPath}</div> : null}
          <p className="qs-safe-line">
            <CheckCircle2 size={14} aria-hidden="true" className="qs-green" /> <strong>Safe Operation:</strong> Your files remain completely untouched. This only
            removes project tracking and synchronization from Quillset.
          </p>
          {removalError ? <AlertBanner variant="error">{removalError}</AlertBanner> : null}
        </Dialog>
      ) : null}
    </ScreenLayout>
  );
}

interface ProjectCardProps {
  project: Project;
  blocked: boolean;
  onOpen: () => void;
  onConnectFolder: () => void;
  onReveal: () => void;
  onRemove: () => void;
}

function KindBadge({ project }: { project: Project }) {
  const kind = getProjectKind(project);
  if (kind === 'CLOUD_ONLY')
    return (
      <span className="qs-badge qs-badge-blue">
        <Cloud size={12} aria-hidden="true" /> Cloud Only
      </span>
    );
  if (kind === 'LOCAL_AND_CLOUD') return <BothSidesBadge project={project} />;
  return (
    <span className="qs-badge">
      <Monitor size={12} aria-hidden="true" /> Local Only
    </span>
  );
}

// A project kept on both sides says "Synced" only while the Dashboard would: otherwise
// it names the same state and count as the Dashboard's card.
function BothSidesBadge({ project }: { project: Project }) {
  const { syncStates } = useSyncState();
  const state = syncStates[project.id];
  const status = state
    ? cardStatus({
        disabled: project.syncEnabled === false,
        paused: isFuture(project.pausedUntil),
        syncing: state.overallStatus === 'syncing',
        overall: state.overallStatus,
        conflicts: state.conflictCount ?? 0,
        neverSynced: !state.lastSyncedAt,
      })
    : 'synced';
  const text = status === 'synced' ? 'Synced' : badgeLabel(status, (state?.pendingPushCount ?? 0) + (state?.pendingPullCount ?? 0), state?.conflictCount ?? 0);
  return (
    <span className={`qs-badge ${status === 'synced' ? 'qs-badge-green' : 'qs-badge-orange'}`}>
      <Cloud size={12} aria-hidden="true" />+<Monitor size={12} aria-hidden="true" /> {text}
    </span>
  );
}

function isFuture(value: string | null | undefined): boolean {
  if (!value) return false;
  const time = Date.parse(value);
  return Number.isFinite(time) && time > Date.now();
}

function ProjectCard({ project, blocked, onOpen, onConnectFolder, onReveal, onRemove }: ProjectCardProps) {
  const name = getProjectDisplayName(project);
  const cloudOnly = getProjectKind(project) === 'CLOUD_ONLY';
  const open = () => {
    if (!blocked) onOpen();
  };
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.target !== event.currentTarget) return;
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      open();
    }
  };
  // Foot buttons act on their own and never open the project.
  const own = (action: () => void) => (event: React.MouseEvent) => {
    event.stopPropagation();
    action();
  };
  return (
    <div
      role="button"
      tabIndex={blocked ? -1 : 0}
      aria-disabled={blocked || undefined}
      aria-label={`Open ${name}`}
      className={['qs-project-card', blocked && 'qs-blocked'].filter(Boolean).join(' ')}
      onClick={open}
      onKeyDown={onKeyDown}
    >
      <div className="qs-card-head">
        {cloudOnly ? <Cloud size={18} aria-hidden="true" className="qs-blue" /> : <FolderGit2 size={18} aria-hidden="true" className="qs-blue" />}
        <h3 className="qs-card-title">{name}</h3>
        <KindBadge project={project} />
        {project.canonicalIdentity ? (
          <span className="qs-badge qs-mono" title="Git Canonical Identity">
            {project.canonicalIdentity}
          </span>
        ) : null}
      </div>
      <div className="qs-card-body">
        <div>
          <span className="qs-muted">Path:</span>{' '}
          {project.localPath ? (
            <span className="qs-mono" title={project.localPath}>
              {project.localPath}
            </span>
          ) : (
            <em>Not connected to local folder</em>
          )}
        </div>
        <div>
          <span className="qs-muted">Sync Policy:</span> {policyText(project.syncPolicy)}
          {isFuture(project.pausedUntil) ? (
            <span className="qs-badge qs-badge-orange">
              <Pause size={12} aria-hidden="true" /> Paused
            </span>
          ) : null}
          {project.syncEnabled === false ? (
            <span className="qs-badge qs-badge-red">
              <Ban size={12} aria-hidden="true" /> Sync Disabled
            </span>
          ) : null}
        </div>
      </div>
      <div className="qs-card-foot">
        <Button
          variant="primary"
          size="sm"
          disabled={blocked}
          title={blocked ? 'Connect cloud storage in Cloud Storage tab to view this remote workspace' : undefined}
          onClick={own(open)}
        >
          Context Explorer →
        </Button>
        {cloudOnly ? (
          <Button variant="outline" size="sm" title="Connect to a local folder on this computer" onClick={own(onConnectFolder)}>
            Connect Folder
          </Button>
        ) : null}
        {project.localPath ? (
          <Button
            variant="ghost"
            size="sm"
            icon={<Folder size={14} aria-hidden="true" />}
            title="Reveal project in OS file manager"
            aria-label="Reveal project in OS file manager"
            onClick={own(onReveal)}
          />
        ) : null}
        <Button
          variant="ghost"
          size="sm"
          icon={<Trash2 size={14} aria-hidden="true" />}
          title="Remove project from Quillset"
          aria-label={`Remove project ${name}`}
          onClick={own(onRemove)}
        />
      </div>
    </div>
  );
}
