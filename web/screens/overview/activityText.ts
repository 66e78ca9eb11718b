import { getProjectDisplayName } from '../../bridge/projects';
import type { PlannedDownload, Project, SyncActivity, SyncConflict } from '../../bridge/types';
import { syncSummaryText } from '../shared/syncSummary';
import type { StandingHalts } from './standingConflicts';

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
 * Each stands on the project's newest halt of its kind while the back end says that halt
 * stands (`standing`): only a sync of the project that completes settles it, or resolving
 * the conflicts, or taking in the changes held for review; never a copy, an ingest, a
 * rebuild, a dismissed dialog or a cleared history. */
export function openLinkIds(activities: SyncActivity[], projects: Project[], standing: StandingHalts): Set<string> {
  const open = new Set<string>();
  const halted = new Set<string>();
  const reviewed = new Set<string>();
  for (const activity of activities) {
    const registered = findActivityProject(projects, activity.projectId);
    const project = registered?.id ?? activity.projectId ?? '';
    if (activity.status === 'conflict') {
      if (registered && standing.conflicts.has(registered.id) && !halted.has(project)) open.add(activity.id);
      halted.add(project);
    } else if (isReviewActivity(activity)) {
      if (registered && standing.reviews.has(registered.id) && !reviewed.has(project)) open.add(activity.id);
      reviewed.add(project);
    }
  }
  return open;
}
