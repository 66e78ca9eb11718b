import {
  Activity,
  Cloud,
  FolderGit2,
  FolderOpen,
  Info,
  Loader2,
  Package,
  RefreshCw,
  Rocket,
  Settings,
  Zap,
} from 'lucide-react';
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { useAnswerGuard } from '../../bridge/answerGuard';
import { getNetworkState, listSyncActivities, revealInFileManager, syncProjectToRemote } from '../../bridge/commands';
import { getErrorMessage } from '../../bridge/invoke';
import { getProjectDisplayName, isPromptAlwaysPolicy } from '../../bridge/projects';
import type { NetworkState, Project, SyncActivity, SyncConflict, SyncResult, TabKey } from '../../bridge/types';
import { useAuth } from '../../context/AuthContext';
import { useSyncSummary } from '../../context/SyncStateContext';
import { AlertBanner, Button, EmptyState, ScreenLayout } from '../../shell/elements';
import { useMounted, useTimers } from '../shared/useTimers';
import { ConflictResolutionModal, heldForReview, ReconciliationModal, type HeldReview, type ReconciliationOutcome } from '../sync-dialogs';
import { activityConflicts, activityPaths, activitySummaryText, downloadRecords, findActivityProject, isReviewActivity, openLinkIds, providerLabel } from './activityText';
import { pendingSummary } from './pendingSummary';
import { NOTHING_STANDS, nothingLeftText, standingConflicts, standingHalts, type StandingHalts } from './standingConflicts';
import { LastSyncedLabel, localTimeOfDay, SyncStatusBadge } from './SyncStatusBadge';
import '../shared/workspace.css';
import './overview.css';

export const METRICS_POLL_MS = 8000;
export const FEEDBACK_CLEAR_MS = 6000;
/** How many of the newest activities the Recent Activity widget shows. */
const RECENT_ACTIVITIES = 5;

export interface DashboardScreenProps {
  projects: Project[];
  openProject: (project: Project) => void;
  goTo: (tab: TabKey) => void;
  openOnboarding: () => void;
  reload: () => void;
}

type HaltedConflict = { project: Project; conflicts: SyncConflict[] };
type HaltedReview = HeldReview & { project: Project };

interface RunBookkeeping {
  remaining: Project[];
  allMode: boolean;
  synced: number;
  total: number;
}

const needsReview = (project: Project, result: SyncResult) => (isPromptAlwaysPolicy(project.remoteIngestPolicy) ? heldForReview(result) : null);

const failureText = (name: string, message: string) => `Sync failed for '${name}': ${message}`;

function runEndText(run: RunBookkeeping): string {
  return run.synced === run.total ? `Successfully synced all ${run.total} projects.` : `Synced ${run.synced} of ${run.total} projects.`;
}

function storageIcon(providerType: string | undefined) {
  if (!providerType) return <Cloud size={20} aria-hidden="true" className="qs-muted" />;
  if (providerType === 'github') return <FolderGit2 size={20} aria-hidden="true" />;
  if (providerType === 'google_drive') return <FolderOpen size={20} aria-hidden="true" />;
  if (providerType === 'dropbox') return <Package size={20} aria-hidden="true" />;
  return <Cloud size={20} aria-hidden="true" />;
}

const DOT_CLASSES: Record<string, string> = { success: 'success', conflict: 'conflict', failed: 'error' };

export function DashboardScreen({ projects, openProject, goTo, openOnboarding, reload }: DashboardScreenProps) {
  const { connection, isAuthError } = useAuth();
  const { syncStates, anySyncing, refreshAll } = useSyncSummary();
  const later = useTimers();
  const mounted = useMounted();

  const [networkState, setNetworkState] = useState<NetworkState>('online');
  const [activities, setActivities] = useState<SyncActivity[]>([]);
  // What the back end tells the tray stands of the halts: conflicts, and changes held for review.
  const [standing, setStanding] = useState<StandingHalts>(NOTHING_STANDS);
  // Conflict and review activities whose link still stands: a link stands on a project's newest
  // activity of its kind, so the newest few shown tell it as the whole history would.
  const openLinks = openLinkIds(activities, projects, standing);
  const [busy, setBusy] = useState(false);
  const [feedback, setFeedback] = useState<string | null>(null);
  const [conflict, setConflictState] = useState<HaltedConflict | null>(null);
  const [review, setReviewState] = useState<HaltedReview | null>(null);
  // The dialogs report success before they close; refs let the close that follows a success be told apart.
  const conflictRef = useRef<HaltedConflict | null>(null);
  const reviewRef = useRef<HaltedReview | null>(null);
  const setConflict = (value: HaltedConflict | null) => {
    conflictRef.current = value;
    setConflictState(value);
  };
  const setReview = (value: HaltedReview | null) => {
    reviewRef.current = value;
    setReviewState(value);
  };
  const [cardSyncing, setCardSyncing] = useState<Set<string>>(new Set());
  const cardGuard = useRef(new Set<string>());
  const [remainingIds, setRemainingIds] = useState<string[]>([]);
  const run = useRef<RunBookkeeping>({ remaining: [], allMode: false, synced: 0, total: 0 });
  // Only the metrics load asked last counts: an older one misses what happened since.
  const metricLoads = useAnswerGuard();
  // An activity link's answer opens its dialog only while the user started nothing newer.
  const links = useAnswerGuard();

  const hasConnection = !!connection && connection.isActive !== false;
  const projectsRef = useRef(projects);
  projectsRef.current = projects;

  const setRemaining = (remaining: Project[]) => {
    run.current.remaining = remaining;
    setRemainingIds(remaining.map((project) => project.id));
  };

  const loadMetrics = useCallback(async () => {
    const wanted = metricLoads.ask();
    try {
      const [state, recent, halts] = await Promise.all([getNetworkState(), listSyncActivities(null, RECENT_ACTIVITIES), standingHalts()]);
      if (!mounted.current || !wanted()) return;
      setNetworkState(state === 'offline' ? 'offline' : 'online');
      setActivities((recent ?? []).slice(0, RECENT_ACTIVITIES));
      setStanding(halts);
      const ids = projectsRef.current.map((project) => project.id);
      if (ids.length > 0) void refreshAll(ids);
    } catch (error) {
      console.error('Failed to load dashboard metrics:', getErrorMessage(error));
    }
  }, [metricLoads, mounted, refreshAll]);

  useEffect(() => {
    void loadMetrics();
    const timer = setInterval(() => void loadMetrics(), METRICS_POLL_MS);
    return () => clearInterval(timer);
  }, [loadMetrics, projects]);

  const connectionId = connection?.id ?? null;
  const seenConnectionId = useRef(connectionId);
  useEffect(() => {
    if (seenConnectionId.current === connectionId) return;
    seenConnectionId.current = connectionId;
    void loadMetrics();
  }, [connectionId, loadMetrics]);

  const showFinal = (text: string) => {
    setFeedback(text);
    later(() => setFeedback((current) => (current === text ? null : current)), FEEDBACK_CLEAR_MS);
  };

  const endRun = (finalText: string | null) => {
    setRemaining([]);
    if (finalText) showFinal(finalText);
    setBusy(false);
    reload();
    void loadMetrics();
  };

  /** Pushes each project in turn; returns false when the run halted for a dialog. */
  const runProjects = async (list: Project[]): Promise<boolean> => {
    const bookkeeping = run.current;
    setBusy(true);
    let lastFailed = false;
    for (let index = 0; index < list.length; index += 1) {
      const project = list[index];
      const name = getProjectDisplayName(project);
      setFeedback(
        bookkeeping.allMode ? `Syncing project ${bookkeeping.total - (list.length - index) + 1} of ${bookkeeping.total} (${name})...` : `Syncing ${name}...`,
      );
      lastFailed = false;
      try {
        const result = await syncProjectToRemote(project.id, null);
        if (result.status === 'conflict' && (result.conflicts?.length ?? 0) > 0) {
          setRemaining(list.slice(index + 1));
          setConflict({ project, conflicts: result.conflicts });
          setFeedback(
            bookkeeping.allMode
              ? `Sync halted: ${result.conflicts.length} conflict(s) detected in '${name}'. Please resolve to continue.`
              : `Sync halted: ${result.conflicts.length} conflict(s) detected with remote.`,
          );
          setBusy(false);
          return false;
        }
        const held = needsReview(project, result);
        if (held) {
          setRemaining(list.slice(index + 1));
          setReview({ project, ...held });
          setFeedback(`Remote updates detected in '${name}'. Please review to continue.`);
          setBusy(false);
          return false;
        }
        if (result.status === 'failed') {
          lastFailed = true;
          setFeedback(failureText(name, result.message));
        } else {
          bookkeeping.synced += 1;
        }
      } catch (error) {
        console.error(`Failed to sync project ${project.id}:`, getErrorMessage(error));
        lastFailed = true;
        setFeedback(failureText(name, getErrorMessage(error)));
      }
    }
    endRun(bookkeeping.allMode ? runEndText(bookkeeping) : lastFailed ? null : '✓ Project synced successfully.');
    return true;
  };

  const startRun = (list: Project[], allMode: boolean) => {
    links.moveOn();
    run.current = { remaining: [], allMode, synced: 0, total: list.length };
    setRemaining([]);
    return runProjects(list);
  };

  const syncCard = async (project: Project) => {
    if (cardGuard.current.has(project.id)) return;
    cardGuard.current.add(project.id);
    setCardSyncing(new Set(cardGuard.current));
    try {
      await startRun([project], false);
    } finally {
      cardGuard.current.delete(project.id);
      if (mounted.current) setCardSyncing(new Set(cardGuard.current));
    }
  };

  const closeDialogs = () => {
    if (!conflictRef.current && !reviewRef.current) return;
    setConflict(null);
    setReview(null);
    setRemaining([]);
    setBusy(false);
  };

  const onConflictResolved = async () => {
    const halted = conflictRef.current;
    const bookkeeping = run.current;
    const remaining = bookkeeping.remaining;
    setConflict(null);
    if (!halted) {
      reload();
      void loadMetrics();
      return;
    }
    const { project } = halted;
    const name = getProjectDisplayName(project);
    setBusy(true);
    setFeedback(`Conflict resolved for '${name}'. Finalizing synchronization...`);
    let synced = false;
    try {
      const result = await syncProjectToRemote(project.id, null);
      if (result.status === 'conflict' && (result.conflicts?.length ?? 0) > 0) {
        setConflict({ project, conflicts: result.conflicts });
        setBusy(false);
        return;
      }
      if (result.status === 'failed') {
        setFeedback(failureText(name, result.message));
      } else {
        bookkeeping.synced += 1;
        synced = true;
      }
    } catch (error) {
      console.error(`Failed to push resolved sync for ${project.id}:`, getErrorMessage(error));
      setFeedback(failureText(name, getErrorMessage(error)));
    }
    if (remaining.length > 0) {
      await runProjects(remaining);
      return;
    }
    endRun(bookkeeping.allMode ? runEndText(bookkeeping) : synced ? `✓ '${name}' resolved and synced successfully.` : null);
  };

  const onReviewApplied = async (outcome: ReconciliationOutcome) => {
    const halted = reviewRef.current;
    const bookkeeping = run.current;
    const remaining = bookkeeping.remaining;
    setReview(null);
    if (!halted) {
      reload();
      void loadMetrics();
      return;
    }
    const name = getProjectDisplayName(halted.project);
    setBusy(true);
    setFeedback(`Applied remote updates for '${name}'. Finalizing synchronization...`);
    bookkeeping.synced += 1;
    reload();
    void loadMetrics();
    if (remaining.length > 0) {
      await runProjects(remaining);
      return;
    }
    setRemaining([]);
    if (bookkeeping.allMode) showFinal(runEndText(bookkeeping));
    // What the review wrote, deleted and backed up stays until the next message replaces it.
    else setFeedback(`✓ '${name}' updated: ${outcome.text}`);
    setBusy(false);
  };

  // A link of the activity widget starts no run (the links wait while one goes on):
  // what its dialog settles is that project alone.
  const startSingle = () => {
    run.current = { remaining: [], allMode: false, synced: 0, total: 1 };
    const wanted = links.ask();
    return () => wanted() && mounted.current;
  };

  // A fresh run tells what waits now, deletions in cloud storage included (the
  // activity lists its downloads only); the recorded paths serve when it cannot run.
  const reviewActivity = async (activity: SyncActivity, project: Project) => {
    const paths = activityPaths(activity.detailsJson);
    const wanted = startSingle();
    try {
      const result = await syncProjectToRemote(project.id, null);
      // Left, or moved on to another link or a run: the answer opens nothing.
      if (!wanted()) return;
      if (result.status === 'failed') throw new Error(result.message);
      const held = heldForReview(result);
      if ((result.conflicts?.length ?? 0) > 0) setConflict({ project, conflicts: result.conflicts });
      else if (held) setReview({ project, ...held });
      else openProject(project);
    } catch (error) {
      console.error('Failed to review activity:', getErrorMessage(error));
      if (!wanted()) return;
      if (paths.length > 0) setReview({ project, downloads: downloadRecords(paths, null), deletions: [] });
      else openProject(project);
    }
  };

  const resolveActivity = async (activity: SyncActivity, project: Project) => {
    const records = activityConflicts(activity.detailsJson);
    if (records.length === 0) {
      openProject(project);
      return;
    }
    const wanted = startSingle();
    const left = await standingConflicts(project.id, records);
    if (!wanted()) return;
    if (left.length > 0) setConflict({ project, conflicts: left });
    else showFinal(nothingLeftText(getProjectDisplayName(project)));
  };

  const reveal = async (project: Project) => {
    try {
      await revealInFileManager(project.localPath as string, null);
    } catch (error) {
      console.error('Failed to reveal project directory:', getErrorMessage(error));
    }
  };

  const syncAllBusy = busy || anySyncing;
  const pendingChanges = pendingSummary(projects, syncStates);
  const provider = connection?.providerType;

  return (
    <ScreenLayout padded maxWidth="wide" className="dashboard-screen">
      <header className="qs-screen-head qs-head-row">
        <div>
          <h1 className="screen-title">Developer Context Dashboard</h1>
          <p className="qs-muted">Manage, monitor, and synchronize AI coding instructions across all registered projects.</p>
        </div>
        <div className="qs-row">
          <Button variant="primary" onClick={() => goTo('projects')}>
            + Add Project
          </Button>
          <Button
            variant="secondary"
            leftIcon={<RefreshCw size={14} aria-hidden="true" className={syncAllBusy ? 'qs-spin' : undefined} />}
            disabled={syncAllBusy || projects.length === 0 || !hasConnection}
            title={!hasConnection ? 'Connect cloud storage in Cloud Storage tab to synchronize projects' : syncAllBusy ? 'Synchronization in progress...' : undefined}
            onClick={() => void startRun(projects, true)}
          >
            {syncAllBusy ? 'Syncing...' : 'Sync All'}
          </Button>
          <Button variant="secondary" leftIcon={<Rocket size={14} aria-hidden="true" />} title="Launch Onboarding Wizard" onClick={openOnboarding}>
            Setup Wizard
          </Button>
          <Button variant="ghost" iconOnly icon={<Settings size={16} aria-hidden="true" />} aria-label="Application Settings" title="Settings" onClick={() => goTo('settings')} />
        </div>
      </header>

      {feedback ? (
        <AlertBanner variant="info" className="qs-gap-top">
          {feedback}
        </AlertBanner>
      ) : null}
      {networkState === 'offline' ? (
        <AlertBanner variant="warning" title="Offline Mode:" className="qs-gap-top">
          Network is unreachable. Changes are safely queued locally and will sync once reconnected.
        </AlertBanner>
      ) : null}
      {isAuthError ? (
        <AlertBanner variant="error" title="Storage Provider Authentication Expired:" className="qs-gap-top">
          {providerLabel(provider)} connection failed. Please re-authenticate to resume syncing.{' '}
          <Button variant="primary" size="sm" onClick={() => goTo('storage')}>
            {`Reconnect ${providerLabel(provider)} →`}
          </Button>
        </AlertBanner>
      ) : null}

      <div className="dashboard-metrics">
        <MetricCard label="Tracked Projects" value={String(projects.length)} subtext="Click to manage projects →" icon={<FolderGit2 size={20} aria-hidden="true" />} onClick={() => goTo('projects')} />
        <MetricCard
          label="Cloud Storage"
          value={provider ? provider.replace('_', ' ').toUpperCase() : 'None'}
          subtext={isAuthError ? '⚠️ Reconnect Required' : connection ? 'Connected & Active' : 'Connect Provider →'}
          icon={storageIcon(provider)}
          onClick={() => goTo('storage')}
        />
        <MetricCard
          label="Pending Changes"
          value={String(pendingChanges.count)}
          subtext={pendingChanges.subtext}
          icon={<RefreshCw size={20} aria-hidden="true" />}
        />
        <MetricCard
          label="System Health"
          value={networkState === 'offline' ? 'Offline' : 'Online'}
          subtext="WAL SQLite & Native Watcher →"
          icon={<Activity size={20} aria-hidden="true" />}
          onClick={() => goTo('diagnostics')}
        />
      </div>

      <div className="dashboard-columns">
        <section className="dashboard-projects" aria-label="Projects Overview">
          <div className="qs-list-head">
            <h2 className="qs-section-title">Projects Overview</h2>
            <Button variant="link" onClick={() => goTo('projects')}>{`Manage Projects (${projects.length}) →`}</Button>
          </div>
          {projects.length === 0 ? (
            <EmptyState
              icon={<FolderGit2 size={40} aria-hidden="true" />}
              title="No Tracked Projects Yet"
              description="Track your first development repository to begin inspecting and synchronizing AI instructions across your workstations."
            >
              <Button variant="primary" onClick={() => goTo('projects')}>
                + Track First Project
              </Button>
              <Button variant="secondary" onClick={openOnboarding}>
                Launch Setup Wizard
              </Button>
            </EmptyState>
          ) : (
            <div className="qs-project-grid">
              {projects.map((project) => {
                const state = syncStates[project.id];
                const pending = (state?.pendingPushCount ?? 0) + (state?.pendingPullCount ?? 0);
                const conflicts = state?.conflictCount ?? 0;
                const paused = !!project.pausedUntil && new Date(project.pausedUntil).getTime() > Date.now();
                const disabled = project.syncEnabled === false;
                const syncing = state?.overallStatus === 'syncing' || cardSyncing.has(project.id) || (busy && remainingIds.includes(project.id));
                const halted = standing.conflicts.has(project.id);
                const card = cardStatus({ disabled, paused, syncing, overall: state?.overallStatus, conflicts, halted, neverSynced: !state?.lastSyncedAt });
                const status = card === 'syncing' && state?.waitingSeconds !== undefined ? 'waiting' : card;
                const blocked = !project.localPath && !hasConnection;
                const name = getProjectDisplayName(project);
                return (
                  <article
                    key={project.id}
                    className={`dashboard-project-card${blocked ? ' blocked' : ''}`}
                    aria-label={name}
                    onClick={() => (blocked ? undefined : openProject(project))}
                  >
                    <div className="qs-row qs-between">
                      <div className="qs-row">
                        <FolderGit2 size={18} aria-hidden="true" />
                        <div>
                          <div className="dashboard-project-name">{name}</div>
                          <div className="qs-muted">{project.canonicalIdentity ?? 'Local Workspace'}</div>
                        </div>
                      </div>
                      <SyncStatusBadge status={status} pendingCount={pending} conflictCount={conflicts} showIcon={false} />
                    </div>
                    <div className="dashboard-project-body">
                      <div>
                        Path:{' '}
                        {project.localPath ? <span title={project.localPath}>{project.localPath}</span> : <em>Cloud Only</em>}
                      </div>
                      <div>
                        Last Sync: <LastSyncedLabel time={state?.lastSyncedAt} prefix="" />
                      </div>
                    </div>
                    <div className="qs-row" onClick={(event) => event.stopPropagation()}>
                      <Button
                        variant="primary"
                        size="sm"
                        disabled={blocked}
                        title={blocked ? 'Connect cloud storage in Cloud Storage tab to view this remote workspace' : undefined}
                        onClick={() => openProject(project)}
                      >
                        Context Explorer →
                      </Button>
                      <Button
                        variant="secondary"
                        size="sm"
                        leftIcon={syncing ? <Loader2 size={12} aria-hidden="true" className="qs-spin" /> : undefined}
                        disabled={!hasConnection || busy || networkState === 'offline' || disabled || paused || syncing}
                        title={
                          !hasConnection
                            ? 'Connect cloud storage in Cloud Storage tab to synchronize'
                            : syncing
                              ? 'Synchronization in progress...'
                              : 'Sync this project to remote storage'
                        }
                        onClick={() => void syncCard(project)}
                      >
                        {syncing ? 'Syncing...' : 'Sync'}
                      </Button>
                      {project.localPath ? (
                        <Button
                          variant="ghost"
                          size="sm"
                          iconOnly
                          icon={<FolderOpen size={14} aria-hidden="true" />}
                          aria-label="Reveal project in OS file manager"
                          title="Reveal in File Manager"
                          onClick={() => void reveal(project)}
                        />
                      ) : null}
                    </div>
                  </article>
                );
              })}
            </div>
          )}
        </section>

        <aside className="dashboard-side">
          <section className="dashboard-widget" aria-label="Recent Activity">
            <div className="qs-list-head">
              <h2 className="qs-section-title">Recent Activity</h2>
              <Button variant="link" onClick={() => goTo('activity')}>
                View All →
              </Button>
            </div>
            {activities.length === 0 ? (
              <p className="qs-muted">No recent synchronization activity recorded yet.</p>
            ) : (
              <ul className="dashboard-activity-list">
                {activities.map((activity) => {
                  const project = findActivityProject(projects, activity.projectId);
                  const summary = activitySummaryText(activity, projects);
                  const linked = openLinks.has(activity.id);
                  return (
                    <li key={activity.id} className="dashboard-activity-line">
                      <span className={`activity-dot ${DOT_CLASSES[activity.status] ?? 'neutral'}`} aria-hidden="true" />
                      <span className="qs-grow">
                        {summary}
                        <span className="qs-muted"> {localTimeOfDay(activity.createdAt) ?? ''}</span>
                      </span>
                      {project && linked && activity.status === 'conflict' ? (
                        <Button
                          variant="link"
                          size="xs"
                          leftIcon={<Zap size={12} aria-hidden="true" />}
                          disabled={busy}
                          title={busy ? 'Synchronization in progress...' : undefined}
                          onClick={() => void resolveActivity(activity, project)}
                        >
                          Resolve
                        </Button>
                      ) : project && linked && isReviewActivity(activity) ? (
                        <Button variant="link" size="xs" disabled={busy} title={busy ? 'Synchronization in progress...' : undefined} onClick={() => void reviewActivity(activity, project)}>
                          Review →
                        </Button>
                      ) : null}
                    </li>
                  );
                })}
              </ul>
            )}
          </section>
          <section className="dashboard-widget" aria-label="AI Context Guidelines">
            <h2 className="qs-section-title qs-row">
              <Info size={14} aria-hidden="true" /> AI Context Guidelines
            </h2>
            <ul className="dashboard-tips">
              <li>
                <strong>.agents/</strong> instructions apply across all compatible AI coding tools and agents.
              </li>
              <li>
                <strong>Secrets Protected:</strong> <code>.env</code>, <code>.pem</code>, and token files are auto-excluded from cloud manifests.
              </li>
              <li>
                Use <strong>Cross-Context Copy</strong> inside Context Explorer to port rules between Cursor, Claude, and Copilot.
              </li>
            </ul>
          </section>
        </aside>
      </div>

      {conflict && conflict.conflicts.length > 0 ? (
        <ConflictResolutionModal
          project={conflict.project}
          relativePath={conflict.conflicts[0]?.relativePath ?? ''}
          conflicts={conflict.conflicts}
          isOpen
          onClose={closeDialogs}
          onResolved={() => void onConflictResolved()}
        />
      ) : null}
      {review && review.downloads.length + review.deletions.length > 0 ? (
        <ReconciliationModal
          project={review.project}
          isOpen
          downloads={review.downloads}
          deletions={review.deletions}
          onClose={closeDialogs}
          onApplied={(outcome) => void onReviewApplied(outcome)}
        />
      ) : null}
    </ScreenLayout>
  );
}

export function cardStatus(card: {
  disabled: boolean;
  paused: boolean;
  syncing: boolean;
  overall: string | undefined;
  conflicts: number;
  /** A halt's conflicts stand, as the back end tells the tray. */
  halted?: boolean;
  neverSynced: boolean;
}): string {
  if (card.disabled) return 'disabled';
  if (card.paused) return 'paused';
  if (card.syncing) return 'syncing';
  if (card.overall === 'conflict' || card.conflicts > 0 || card.halted) return 'conflict';
  if (card.overall === 'error') return 'error';
  if (card.neverSynced) return 'not_synced';
  if (card.overall === 'local_only') return 'synced';
  return card.overall ?? 'synced';
}

function MetricCard({ label, value, subtext, icon, onClick }: { label: string; value: string; subtext: string; icon: ReactNode; onClick?: () => void }) {
  const body = (
    <>
      <span className="metric-icon">{icon}</span>
      <span className="metric-label">{label}</span>
      <span className="metric-value">{value}</span>
      <span className="metric-subtext">{subtext}</span>
    </>
  );
  return onClick ? (
    <button type="button" className="metric-card" onClick={onClick}>
      {body}
    </button>
  ) : (
    <div className="metric-card">{body}</div>
  );
}
