import { getProjectDisplayName } from '../../bridge/projects';
import type { PlannedDownload, Project, SyncActivity, SyncConflict } from '../../bridge/types';
import { syncSummaryText } from '../shared/syncSummary';

const PROVIDER_LABELS: Record<string, string> = {
  github: 'GitHub',
  google_drive: 'Google Drive',
  dropbox: 'Dropbox',
  icloud_drive: 'iCloud Drive',
};

export function providerLabel(providerType: string | null | undefined): string {
  if (!providerType) return 'Storage Provider';
  return (
    PROVIDER_LABELS[providerType] ??
    providerType
      .split('_')
      .map((word) => (word ? word[0].toUpperCase() + word.slice(1) : word))
      .join(' ')
  );
}

/** The registered project an activity belongs to, matched by id or canonical identity. */
export function findActivityProject(projects: Project[], projectId: string | null | undefined): Project | undefined {
  if (!projectId) return undefined;
  return projects.find((project) => project.id === projectId || project.canonicalIdentity === projectId);
}

function lastPathPiece(id: string): string | undefined {
  const pieces = id.split('/').filter((piece) => piece !== '');
  return pieces.length > 0 ? pieces[pieces.length - 1] : undefined;
}

/** The summary, prefixed with the project's name unless it already names it. */
export function activitySummaryText(activity: Pick<SyncActivity, 'projectId' | 'summary'>, projects: Project[]): string {
  const summary = syncSummaryText(activity.summary ?? '');
  if (!summary || !activity.projectId) return summary;
  const registered = findActivityProject(projects, activity.projectId);
  const name = registered ? getProjectDisplayName(registered) : activity.projectId.includes('/') ? lastPathPiece(activity.projectId) : undefined;
  if (!name) return summary;
  const lower = summary.toLowerCase();
  if (lower.includes(name.toLowerCase()) || summary.includes(`'${name}'`) || summary.includes(`"${name}"`)) return summary;
  return `${name}: ${summary}`;
}

/** The Project column's label of an activity record. */
export function activityProjectLabel(projectId: string | null | undefined, projects: Project[]): string {
  if (!projectId) return 'Global';
  const registered = findActivityProject(projects, projectId);
  if (registered) return getProjectDisplayName(registered);
  if (projectId.includes('/')) return lastPathPiece(projectId) ?? projectId;
  return projectId.length >= 32 ? 'Project' : projectId;
}

/** The list stored in `detailsJson`, or undefined when it is missing or not a JSON list. */
export function parseActivityDetails(detailsJson: string | null | undefined): unknown[] | undefined {
  if (!detailsJson) return undefined;
  try {
    const parsed: unknown = JSON.parse(detailsJson);
    return Array.isArray(parsed) ? parsed : undefined;
  } catch {
    return undefined;
  }
}

/** The conflict records of a conflict activity; only entries that name a path are usable. */
export function activityConflicts(detailsJson: string | null | undefined): SyncConflict[] {
  return (parseActivityDetails(detailsJson) ?? []).filter(
    (item): item is SyncConflict => typeof item === 'object' && item !== null && typeof (item as SyncConflict).relativePath === 'string',
  );
}

export function activityPaths(detailsJson: string | null | undefined): string[] {
  return (parseActivityDetails(detailsJson) ?? []).map((item) => {
    if (typeof item === 'string') return item;
    if (typeof item === 'object' && item !== null) {
      const record = item as { relativePath?: unknown; path?: unknown };
      if (typeof record.relativePath === 'string') return record.relativePath;
      if (typeof record.path === 'string') return record.path;
    }
    return typeof item === 'object' ? JSON.stringify(item) : String(item);
  });
}

export function downloadRecords(paths: string[], remoteVersionId: string | null): PlannedDownload[] {
  return paths.map((relativePath) => ({ relativePath, remoteHash: '', baseHash: null, remoteVersionId, sizeBytes: null }));
}

const REVIEW_SUMMARY = /awaiting user review|remote updates/;

export const isReviewActivity = (activity: Pick<SyncActivity, 'status' | 'summary'>) => activity.status !== 'conflict' && REVIEW_SUMMARY.test(activity.summary ?? '');

/** The conflict and review activities whose link still stands, from a list newest first.
 * A conflict's link stands on the newest halt of a project while the back end says the
 * project's halted conflicts stand (`standing`, project ids): only a sync that completes or
 * their resolution settles them, never a copy, a preview or a cleared history.
 * A review's link stands until a later success of the same project: the review applied, a
 * sync that held nothing back, or a newer halt that carries the review on. A later failure
 * or conflict stopped before and leaves it standing. */
export function openLinkIds(activities: SyncActivity[], projects: Project[], standing: ReadonlySet<string>): Set<string> {
  const open = new Set<string>();
  const settled = new Set<string>();
  const halted = new Set<string>();
  for (const activity of activities) {
    const registered = findActivityProject(projects, activity.projectId);
    const project = registered?.id ?? activity.projectId ?? '';
    if (activity.status === 'conflict') {
      if (registered && standing.has(registered.id) && !halted.has(project)) open.add(activity.id);
      halted.add(project);
    } else if (isReviewActivity(activity) && !settled.has(project)) {
      open.add(activity.id);
    }
    if (activity.status === 'success') settled.add(project);
  }
  return open;
}

/** The paths whose incoming change waits for review: those of the newest review activity still open. */
export function waitingReviewPaths(activities: SyncActivity[], projects: Project[]): string[] {
  const open = openLinkIds(activities, projects, new Set());
  const waiting = activities.find((activity) => open.has(activity.id) && isReviewActivity(activity));
  return waiting ? activityPaths(waiting.detailsJson) : [];
}
