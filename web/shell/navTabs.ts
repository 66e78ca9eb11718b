import { Activity, Bell, Cloud, Compass, FolderGit2, Keyboard, LayoutDashboard, Settings, Stethoscope, type LucideIcon } from 'lucide-react';
import type { Project, TabKey } from '../bridge/types';

export const TAB_KEYS: readonly TabKey[] = ['dashboard', 'projects', 'explorer', 'storage', 'activity', 'shortcuts', 'desktop', 'diagnostics', 'settings'];

export function isTabKey(value: unknown): value is TabKey {
  return typeof value === 'string' && (TAB_KEYS as readonly string[]).includes(value);
}

interface NavTabRow {
  key: TabKey;
  label: string;
  shortLabel?: string;
  ariaLabel: string;
  icon: LucideIcon;
}

const NAV_TAB_ROWS: readonly NavTabRow[] = [
  { key: 'dashboard', label: 'Dashboard', ariaLabel: 'Dashboard', icon: LayoutDashboard },
  { key: 'projects', label: 'Projects', ariaLabel: 'Projects', icon: FolderGit2 },
  { key: 'explorer', label: 'Context Explorer', shortLabel: 'Explorer', ariaLabel: 'Context Explorer', icon: Compass },
  { key: 'storage', label: 'Cloud Storage', shortLabel: 'Storage', ariaLabel: 'Cloud Storage', icon: Cloud },
  { key: 'activity', label: 'Activity', ariaLabel: 'Activity History', icon: Activity },
  { key: 'shortcuts', label: 'Shortcuts', ariaLabel: 'Shortcuts', icon: Keyboard },
  { key: 'desktop', label: 'Tray & Notifications', shortLabel: 'Tray', ariaLabel: 'Tray & Notifications', icon: Bell },
  { key: 'diagnostics', label: 'Diagnostics & Recovery', shortLabel: 'Diagnostics', ariaLabel: 'Diagnostics & Recovery', icon: Stethoscope },
  { key: 'settings', label: 'Settings', ariaLabel: 'Settings', icon: Settings },
];

export const TAB_LABELS: Record<TabKey, string> = Object.fromEntries(NAV_TAB_ROWS.map((row) => [row.key, row.label])) as Record<TabKey, string>;

export interface NavTab {
  key: TabKey;
  label: string;
  shortLabel?: string;
  icon: LucideIcon;
  badgeCount?: number;
  disabled: boolean;
  tooltipText?: string;
  ariaLabel: string;
}

type ProjectPaths = Pick<Project, 'localPath'>;

function explorerState(projects: ProjectPaths[], selected: ProjectPaths | undefined, hasActiveConnection: boolean) {
  const none = projects.length === 0 && !selected;
  const anyLocal = projects.some((project) => !!project.localPath);
  let disabled = false;
  if (none) disabled = true;
  else if (!hasActiveConnection) disabled = selected ? !selected.localPath : !anyLocal;

  let tooltipText = 'Context Explorer';
  if (none) tooltipText = 'Context Explorer (No project registered)';
  else if (!hasActiveConnection && selected && !selected.localPath) tooltipText = 'Context Explorer (Cloud storage disconnected)';
  else if (!hasActiveConnection && !anyLocal) tooltipText = 'Context Explorer (Connect cloud storage or register a local project)';
  return { disabled, tooltipText };
}

export function buildNavTabs(projects: ProjectPaths[], selected: ProjectPaths | undefined, hasActiveConnection: boolean): NavTab[] {
  return NAV_TAB_ROWS.map((row) => {
    const tab: NavTab = { key: row.key, label: row.label, shortLabel: row.shortLabel, icon: row.icon, disabled: false, ariaLabel: row.ariaLabel };
    if (row.key === 'projects') {
      tab.badgeCount = projects.length;
      tab.ariaLabel = `Projects (${projects.length})`;
    }
    if (row.key === 'explorer') Object.assign(tab, explorerState(projects, selected, hasActiveConnection));
    return tab;
  });
}
