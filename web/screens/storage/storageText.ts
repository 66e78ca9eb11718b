import type { ConnectionHealth, Project, StorageConnection, SyncResult } from '../../bridge/types';
import { syncSummaryText } from '../shared/syncSummary';

export interface CatalogEntry {
  type: string;
  title: string;
  description: string;
  badge: string;
  isGitBacked: boolean;
  open: boolean;
}

export const PROVIDER_CATALOG: CatalogEntry[] = [
  { type: 'github', title: 'GitHub', description: 'Synchronize private AI context to a dedicated private GitHub repository with atomic commits.', badge: 'Git-Backed', isGitBacked: true, open: true },
  { type: 'google_drive', title: 'Google Drive', description: 'Store context in a dedicated /Quillset Google Drive folder with revision history.', badge: 'Cloud Storage', isGitBacked: false, open: false },
  { type: 'dropbox', title: 'Dropbox', description: 'Sync context to an isolated /Apps/Quillset app folder with cursor-based delta updates.', badge: 'Cloud Storage', isGitBacked: false, open: false },
  { type: 'icloud_drive', title: 'iCloud Drive', description: 'Native iCloud Drive folder synchronization with direct filesystem monitoring.', badge: 'iCloud Drive', isGitBacked: false, open: false },
];

export const PLATFORM_NOT_SUPPORTED = 'platform_not_supported';

export function offeredProviders(icloudStatus: string | undefined): CatalogEntry[] {
  return PROVIDER_CATALOG.filter((entry) => entry.open && (entry.type !== 'icloud_drive' || icloudStatus !== PLATFORM_NOT_SUPPORTED));
}

/** The provider cards: those offered, and the active connection's provider wherever it is not. */
export function providerCards(icloudStatus: string | undefined, activeProviderType: string | null | undefined): CatalogEntry[] {
  const offered = offeredProviders(icloudStatus);
  return PROVIDER_CATALOG.filter((entry) => offered.includes(entry) || entry.type === activeProviderType);
}

export type CapabilityFlag = 'supportsBatchAtomicCommit' | 'supportsNativeHistory' | 'supportsConcurrencyToken' | 'supportsDirectFileWatch';

export const CAPABILITY_ROWS: Array<[CapabilityFlag, string, string, string]> = [
  ['supportsBatchAtomicCommit', 'Atomic Batch Commits', 'Single atomic commit across multiple files', 'Individual resource updates'],
  ['supportsNativeHistory', 'Revision & Version History', 'Native commit / revision history tracking', 'Snapshot hash comparison'],
  ['supportsConcurrencyToken', 'Concurrency Tokens', 'Ref SHA / ETag prevents stale concurrent writes', 'Filesystem atomic replacement'],
  ['supportsDirectFileWatch', 'Direct Container Watch', 'Mounted filesystem container watched by OS', 'Scheduled & manual cloud pull'],
];

// What GitHub does in place of the two capabilities it lacks; the general notes speak of a folder.
const GITHUB_NOTES: Partial<Record<CapabilityFlag, string>> = {
  supportsConcurrencyToken: 'No per-file token: a commit that would not fast-forward the branch is refused',
  supportsDirectFileWatch: "Repository changes are fetched when a project syncs, by hand or on its policy's schedule",
};

/** The note beside a capability: what the provider does, with it or without it. */
export function capabilityNote(providerType: string, row: [CapabilityFlag, string, string, string], supported: boolean): string {
  const [flag, , yes, no] = row;
  if (supported) return yes;
  return (providerType === 'github' ? GITHUB_NOTES[flag] : undefined) ?? no;
}

const EXPIRED_WORDS = ['expired', 'invalid', 'failed', 'unauthorized'];

export function statusPill(cardType: string, selectedType: string, connection: StorageConnection | null, health: ConnectionHealth | null): string {
  if (connection && connection.providerType === cardType && connection.isActive === true) {
    const message = (health?.message ?? '').toLowerCase();
    if (health?.state === 'error' || health?.state === 'disconnected' || EXPIRED_WORDS.some((word) => message.includes(word))) return '⚠️ Expired';
    if (health?.state === 'degraded') return '⚠️ Degraded';
    return '● Active Sync';
  }
  return cardType === selectedType ? 'Selected' : 'Available';
}

/** The switch dialog's outcome when there is no project to switch: "google_drive" reads "google drive". */
export function switchedModeText(target: string, mode: 'migrate' | 'start_fresh'): string {
  return `Switched active provider mode to ${target.replace('_', ' ')} (${mode === 'migrate' ? 'Migrated context' : 'Fresh setup'}).`;
}

export const NO_LOCAL_PROJECTS_TEXT =
  'No local projects are registered on this machine yet. Please add your project folder in the Projects tab first, then sync.';

/**
 * The outcome text of Sync Now. Failed runs are left out of the answer, so projects with a local
 * folder that got no result count as failed alongside results of status "failed".
 */
export function syncNowOutcome(results: SyncResult[], projectsCount: number, localProjects: Project[]): { error?: string; success?: string } {
  const conflicts = results.filter((result) => result.status === 'conflict').length;
  if (conflicts > 0) return { error: `Sync completed with ${conflicts} conflict(s). Please review conflicts in Context Explorer.` };
  if (results.length === 0 && projectsCount === 0 && localProjects.length === 0) return { error: NO_LOCAL_PROJECTS_TEXT };
  const expected = Math.max(localProjects.filter((project) => !!project.localPath).length, results.length);
  const failed = results.filter((result) => result.status === 'failed').length + (expected - results.length);
  if (failed > 0) return { error: `Sync failed for ${failed} of ${expected} project(s).` };
  if (results.length === 0) return { success: 'Sync completed: all tracked context files are up to date.' };
  const total = results.reduce((sum, result) => sum + (result.operationsCount ?? 0), 0);
  return { success: syncSummaryText(results[0].message) || `Successfully synchronized ${total} change(s).` };
}

export function normalizeIdentity(text: string): string {
  return text
    .replace(/^https?:\/\//i, '')
    .replace(/^git@/i, '')
    .replace(/:/g, '/')
    .replace(/\.git$/i, '')
    .toLowerCase()
    .trim();
}

export function isCloudIdRegistered(cloudId: string, projects: Project[]): boolean {
  const id = normalizeIdentity(cloudId);
  return projects.some((project) => {
    const identity = normalizeIdentity(project.canonicalIdentity ?? '');
    if (identity && (identity === id || identity.includes(id) || id.includes(identity))) return true;
    if (project.name && id.endsWith(`/${project.name.toLowerCase()}`)) return true;
    return project.id === cloudId;
  });
}

export interface ExistingContextBanner {
  upToDate: boolean;
  heading: string;
  text: string;
  ids: string[];
  unregistered: string[];
  localCount: number;
}

export function existingContextBanner(projectIds: string[] | undefined, projects: Project[], projectsCount: number, anyPending: boolean): ExistingContextBanner {
  const ids = projectIds ?? [];
  const unregistered = ids.filter((id) => !isCloudIdRegistered(id, projects));
  const localCount = projects.length > 0 ? projects.length : projectsCount;
  const upToDate = localCount > 0 && !anyPending;
  const plural = ids.length === 1 ? '' : 's';
  return {
    upToDate,
    ids,
    unregistered,
    localCount,
    heading: localCount === 0 ? 'Existing Context Found in Cloud:' : upToDate ? 'Cloud Storage Synced & Up to Date:' : 'Existing Context Found:',
    text: upToDate
      ? `This repository contains AI context for ${ids.length} project${plural}. All registered local projects on this device are synchronized.`
      : `This repository contains AI context data for ${ids.length} project${plural}: `,
  };
}
