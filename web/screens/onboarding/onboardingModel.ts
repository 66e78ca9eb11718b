import type { StorageConnection, SyncPolicy } from '../../bridge/types';
import type { NavLayout } from '../../shell/preferences';

/** The onboarding version this front end walks the user through; the back end stores the last one done. */
export const ONBOARDING_VERSION = 1;

export interface ContextPreset {
  id: string;
  name: string;
  description: string;
}

export const CONTEXT_PRESETS: readonly ContextPreset[] = [
  { id: 'agents', name: '.agents/', description: 'Standard AGENTS.md, skills, workflows, and prompts' },
  { id: 'cursor', name: '.cursor/rules/', description: 'Cursor IDE rules, instructions, and MDC configs' },
  { id: 'github', name: '.github/instructions/', description: 'GitHub Copilot custom workspace instructions' },
  { id: 'claude', name: 'CLAUDE.md', description: 'Claude Code CLI instructions & guide' },
  { id: 'gemini', name: 'GEMINI.md', description: 'Gemini / Antigravity workspace instructions' },
];

export type Schedule = '15m' | 'immediate' | 'manual';

export function scheduleToPolicy(schedule: Schedule): SyncPolicy {
  if (schedule === '15m') return { type: 'interval', seconds: 900 };
  return { type: schedule };
}

export const asSchedule = (text: string): Schedule => (text === 'immediate' || text === 'manual' ? text : '15m');

export type RepositoryMode = 'create' | 'select';

/** What the storage step leaves for the rest of the wizard to act on. */
export interface StagedStorage {
  provider: string;
  connection: StorageConnection | null;
  repoMode: RepositoryMode;
  newRepoName: string;
  selectedRepo: string;
}

/** The repository a finish would create or link, or '' when there is none to name. */
export function stagedRepository({ connection, repoMode, newRepoName, selectedRepo }: StagedStorage): string {
  if (repoMode === 'create') {
    const name = newRepoName.trim();
    return name ? `${connection?.accountName || 'user'}/${name}` : '';
  }
  return selectedRepo || connection?.destinationPath || '';
}

export function storageSummary(staged: StagedStorage): string {
  switch (staged.provider) {
    case 'github': {
      const repository = stagedRepository(staged) || staged.connection?.destinationPath;
      return `GitHub ${repository ? `(${repository})` : '(Git-Backed)'}`;
    }
    case 'google_drive':
      return 'Google Drive';
    case 'dropbox':
      return 'Dropbox';
    case 'icloud_drive':
      return 'iCloud Drive';
    default:
      return 'Local-Only Mode';
  }
}

export const layoutSummary = (layout: NavLayout) => (layout === 'sidebar' ? 'Sidebar' : 'Top Tabs');

export const themeSummary = (theme: string) => `${theme.charAt(0).toUpperCase()}${theme.slice(1)} Mode`;

/**
 * A browsed rule path relative to the project root when it lies under it; any other path stays
 * whole. Only a whole folder name matches: /work/app is not the root of /work/apple.
 */
export function ruleInputFromBrowse(projectPath: string, chosen: string): string {
  const root = projectPath.trim().replace(/\/+$/, '');
  if (root && (chosen === root || chosen.startsWith(`${root}/`))) return chosen.slice(root.length).replace(/^\/+/, '');
  return chosen;
}
