import { AlertTriangle, History, RefreshCw, Search, Trash2 } from 'lucide-react';
import { useCallback, useEffect, useState } from 'react';
import { useAnswerGuard } from '../../bridge/answerGuard';
import { clearSyncActivities, listProjects, listSyncActivities } from '../../bridge/commands';
import { getErrorMessage } from '../../bridge/invoke';
import { getProjectDisplayName } from '../../bridge/projects';
import type { Project, SyncActivity, SyncConflict } from '../../bridge/types';
import { AlertBanner, Button, EmptyState, ScreenLayout } from '../../shell/elements';
import { Dialog } from '../shared/Dialog';
import { useMounted } from '../shared/useTimers';
import { ConflictResolutionModal } from '../sync-dialogs';
import { activityConflicts, activityProjectLabel, findActivityProject, openLinkIds } from './activityText';
import { NOTHING_STANDS, nothingLeftText, standingConflicts, standingHalts, type StandingHalts } from './standingConflicts';
import { syncSummaryText } from '../shared/syncSummary';
import '../shared/workspace.css';
import './overview.css';

export const ACTIVITY_LIMIT = 100;
export const NO_CONFLICT_DETAILS = 'No conflict details were recorded for this activity.';

type StatusFilter = 'all' | 'success' | 'conflict' | 'failed' | 'in_progress';

const STATUS_BADGES: Record<string, { label: string; className: string }> = {
  success: { label: 'Success', className: 'qs-badge-green' },
  conflict: { label: 'Conflict', className: 'qs-badge-orange' },
  failed: { label: 'Failed', className: 'qs-badge-red' },
  in_progress: { label: 'In Progress', className: 'qs-badge-blue' },
};

/** The records that pass the status filter and the search, in their order. */
export function visibleActivities(activities: SyncActivity[], statusFilter: StatusFilter, searchText: string): SyncActivity[] {
  const needle = searchText.toLowerCase();
  const searching = searchText.trim() !== '';
  return activities.filter(
    (activity) =>
      (statusFilter === 'all' || activity.status === statusFilter) &&
      (!searching || (activity.summary ?? '').toLowerCase().includes(needle) || activity.id.toLowerCase().includes(needle)),
  );
}

function localDateTime(value: string): string {
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? value : date.toLocaleString();
}

export function ActivityScreen({ onNavigateToDiagnostics }: { onNavigateToDiagnostics?: () => void }) {
  const mounted = useMounted();
  const [activities, setActivities] = useState<SyncActivity[]>([]);
  const [projectList, setProjectList] = useState<Project[]>([]);
  // What the back end tells the tray stands of the halts.
  const [standing, setStanding] = useState<StandingHalts>(NOTHING_STANDS);
  const [projectFilter, setProjectFilter] = useState('all');
  const [statusFilter, setStatusFilter] = useState<StatusFilter>('all');
  const [searchText, setSearchText] = useState('');
  const [isLoading, setIsLoading] = useState(true);
  const [showClearConfirm, setShowClearConfirm] = useState(false);
  const [banner, setBanner] = useState<{ type: 'success' | 'error'; text: string } | null>(null);
  const [conflictProject, setConflictProject] = useState<Project | null>(null);
  const [conflictList, setConflictList] = useState<SyncConflict[]>([]);
  // Only the load asked last counts (an older one is for another filter, or from before a clear).
  const loads = useAnswerGuard();
  const resolutions = useAnswerGuard();

  const load = useCallback(async () => {
    const wanted = loads.ask();
    const current = () => mounted.current && wanted();
    setIsLoading(true);
    try {
      const [projects, records, halts] = await Promise.all([
        listProjects(),
        listSyncActivities(projectFilter === 'all' ? null : projectFilter, ACTIVITY_LIMIT),
        standingHalts(),
      ]);
      if (!current()) return;
      setProjectList(projects);
      setActivities(records);
      setStanding(halts);
    } catch (error) {
      console.error('Failed to load activity logs:', getErrorMessage(error));
      if (current()) setBanner({ type: 'error', text: 'Failed to load activity log.' });
    } finally {
      if (current()) setIsLoading(false);
    }
  }, [loads, mounted, projectFilter]);

  useEffect(() => {
    void load();
  }, [load]);

  const clearAll = async () => {
    try {
      await clearSyncActivities();
      loads.moveOn();
      setIsLoading(false);
      setActivities([]);
      setShowClearConfirm(false);
      setBanner({ type: 'success', text: 'Activity history cleared successfully.' });
    } catch (error) {
      console.error('Failed to clear activities:', getErrorMessage(error));
      setBanner({ type: 'error', text: 'Failed to clear activity history.' });
    }
  };

  const resolve = async (activity: SyncActivity, project: Project) => {
    const wanted = resolutions.ask();
    const conflicts = activityConflicts(activity.detailsJson);
    if (conflicts.length === 0) {
      setBanner({ type: 'error', text: NO_CONFLICT_DETAILS });
      return;
    }
    const left = await standingConflicts(project.id, conflicts);
    if (!mounted.current || !wanted()) return;
    if (left.length === 0) {
      setBanner({ type: 'success', text: nothingLeftText(getProjectDisplayName(project)) });
      return;
    }
    setConflictProject(project);
    setConflictList(left);
  };

  const shown = visibleActivities(activities, statusFilter, searchText);
  // A conflict's record keeps its link only while the project's halt stands.
  const openLinks = openLinkIds(activities, projectList, standing);

  return (
    <ScreenLayout padded scrollable="y" maxWidth="wide" className="activity-screen">
      <header className="qs-screen-head qs-head-row">
        <div>
          <h1 className="screen-title">Activity &amp; Sync History</h1>
          <p className="qs-muted">Sanitized audit log of synchronization events, conflict alerts, and background operations.</p>
        </div>
        <div className="qs-row">
          <Button variant="ghost" size="md" leftIcon={<RefreshCw size={14} aria-hidden="true" className={isLoading ? 'qs-spin' : undefined} />} disabled={isLoading} onClick={() => void load()}>
            {isLoading ? 'Refreshing...' : 'Refresh'}
          </Button>
          <Button variant="danger-outline" size="md" leftIcon={<Trash2 size={14} aria-hidden="true" />} disabled={activities.length === 0} onClick={() => setShowClearConfirm(true)}>
            Clear History
          </Button>
          {onNavigateToDiagnostics ? (
            <Button variant="ghost" size="md" onClick={onNavigateToDiagnostics}>
              System Diagnostics
            </Button>
          ) : null}
        </div>
      </header>

      {banner ? (
        <AlertBanner variant={banner.type} onClose={() => setBanner(null)} className="qs-gap-top">
          {banner.text}
        </AlertBanner>
      ) : null}

      <div className="activity-filters settings-card">
        <label className="qs-row">
          Project:
          <select className="qs-select" value={projectFilter} onChange={(event) => setProjectFilter(event.target.value)}>
            <option value="all">All Projects</option>
            {projectList.map((project) => (
              <option key={project.id} value={project.id}>
                {getProjectDisplayName(project)}
              </option>
            ))}
          </select>
        </label>
        <label className="qs-row">
          Status:
          <select className="qs-select" value={statusFilter} onChange={(event) => setStatusFilter(event.target.value as StatusFilter)}>
            <option value="all">All Statuses</option>
            <option value="success">Success</option>
            <option value="conflict">Conflict</option>
            <option value="failed">Failed</option>
            <option value="in_progress">In Progress</option>
          </select>
        </label>
        <label className="activity-search">
          <Search size={14} aria-hidden="true" />
          <input
            className="qs-input qs-grow"
            type="search"
            aria-label="Search event summary"
            placeholder="Search event summary..."
            value={searchText}
            onChange={(event) => setSearchText(event.target.value)}
          />
        </label>
      </div>

      <section className="settings-card" aria-label="Activity records" aria-busy={isLoading || undefined}>
        {shown.length === 0 ? (
          <EmptyState
            icon={<History size={40} aria-hidden="true" />}
            title="No activity records found"
            description={activities.length === 0 ? 'Synchronization and system operations will be recorded here.' : 'No activity logs match your filter criteria.'}
          />
        ) : (
          <table className="activity-table">
            <thead>
              <tr>
                <th style={{ width: 120 }}>Status</th>
                <th style={{ width: 150 }}>Project</th>
                <th>Summary</th>
                <th style={{ width: 170 }}>Timestamp</th>
              </tr>
            </thead>
            <tbody>
              {shown.map((activity) => {
                const badge = STATUS_BADGES[activity.status];
                const project = findActivityProject(projectList, activity.projectId);
                const when = localDateTime(activity.createdAt);
                return (
                  <tr key={activity.id}>
                    <td>
                      <span className={`qs-badge ${badge?.className ?? ''}`}>{badge?.label ?? activity.status}</span>
                    </td>
                    <td>
                      <span className="qs-badge activity-project-badge" title={activity.projectId || 'Global'}>
                        {activityProjectLabel(activity.projectId, projectList)}
                      </span>
                    </td>
                    <td>
                      <div className="qs-row qs-between">
                        <span className="activity-summary">{syncSummaryText(activity.summary ?? '')}</span>
                        {activity.status === 'conflict' && project && openLinks.has(activity.id) ? (
                          <Button variant="link" size="xs" className="qs-orange" leftIcon={<AlertTriangle size={12} aria-hidden="true" />} onClick={() => void resolve(activity, project)}>
                            Resolve Conflicts
                          </Button>
                        ) : null}
                      </div>
                    </td>
                    <td>
                      <time dateTime={activity.createdAt} title={when}>
                        {when}
                      </time>
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        )}
      </section>

      {showClearConfirm ? (
        <Dialog
          title="Clear Activity History"
          width={460}
          onClose={() => setShowClearConfirm(false)}
          footer={
            <>
              <Button variant="secondary" onClick={() => setShowClearConfirm(false)}>
                Cancel
              </Button>
              <Button variant="danger" onClick={() => void clearAll()}>
                Yes, Clear All
              </Button>
            </>
          }
        >
          <p>
            Are you sure you want to clear all sync and audit logs? This action only removes local diagnostic history and will not delete any project files or cloud
            backups.
          </p>
        </Dialog>
      ) : null}

      {conflictProject && conflictList.length > 0 ? (
        <ConflictResolutionModal
          project={conflictProject}
          relativePath={conflictList[0]?.relativePath ?? ''}
          conflicts={conflictList}
          isOpen
          onClose={() => {
            setConflictProject(null);
            setConflictList([]);
          }}
          onResolved={() => {
            setConflictProject(null);
            setConflictList([]);
            void load();
          }}
        />
      ) : null}
    </ScreenLayout>
  );
}
