import type { AppInfo, Project, TabKey } from '../bridge/types';
import type { NavLayout } from '../shell/preferences';
import { ContextExplorerScreen, NoProjectPlaceholder } from './explorer/ContextExplorerScreen';
import { ActivityScreen } from './overview/ActivityScreen';
import { DashboardScreen } from './overview/DashboardScreen';
import { ProjectsScreen } from './projects/ProjectsScreen';
import { CloudStorageScreen } from './storage/CloudStorageScreen';
import { DiagnosticsScreen } from './diagnostics/DiagnosticsScreen';
import { SettingsScreen } from './settings/SettingsScreen';
import { ShortcutsScreen } from './shortcuts/ShortcutsScreen';
import { TrayAndNotificationsScreen } from './tray/TrayAndNotificationsScreen';

/** Everything the shell hands a screen; each screen takes the part it needs. */
export interface ScreenServices {
  projects: Project[];
  selectedProject: Project | undefined;
  appInfo: Pick<AppInfo, 'dataDir' | 'deviceId'>;
  dbVersion: number;
  dbConnected: boolean;
  isDiscovering: boolean;
  navLayout: NavLayout;
  isSidebarPinned: boolean;
  openProject: (project: Project) => void;
  selectProject: (project: Project) => void;
  goTo: (tab: TabKey) => void;
  reload: () => void;
  startDiscovery: (connectionId?: string | null) => Promise<void>;
  openOnboarding: () => void;
  setNavLayout: (layout: NavLayout) => void;
  toggleSidebarPinned: () => void;
}

export function renderScreen(tab: TabKey, services: ScreenServices) {
  switch (tab) {
    case 'dashboard':
      return (
        <DashboardScreen
          projects={services.projects}
          openProject={services.openProject}
          goTo={services.goTo}
          openOnboarding={services.openOnboarding}
          reload={services.reload}
        />
      );
    case 'projects':
      return (
        <ProjectsScreen
          projects={services.projects}
          openProject={services.openProject}
          reload={services.reload}
          isDiscovering={services.isDiscovering}
          startDiscovery={services.startDiscovery}
        />
      );
    case 'storage':
      return (
        <CloudStorageScreen
          onConnectionUpdated={() => services.reload()}
          onNavigateTab={services.goTo}
          projectsCount={services.projects.length}
          onTriggerDiscovery={services.startDiscovery}
        />
      );
    case 'activity':
      return <ActivityScreen onNavigateToDiagnostics={() => services.goTo('diagnostics')} />;
    case 'explorer':
      return services.selectedProject ? (
        <ContextExplorerScreen
          project={services.selectedProject}
          onBackToProjects={() => services.goTo('projects')}
          onSelectProject={services.selectProject}
          onNavigateToStorage={() => services.goTo('storage')}
        />
      ) : (
        <NoProjectPlaceholder onGoToProjects={() => services.goTo('projects')} />
      );
    case 'shortcuts':
      return <ShortcutsScreen />;
    case 'desktop':
      return <TrayAndNotificationsScreen />;
    case 'diagnostics':
      return (
        <DiagnosticsScreen
          dataDir={services.appInfo.dataDir}
          dbVersion={services.dbVersion}
          dbConnected={services.dbConnected}
          deviceId={services.appInfo.deviceId}
          projectCount={services.projects.length}
        />
      );
    case 'settings':
      return (
        <SettingsScreen
          onRelaunchOnboarding={services.openOnboarding}
          dataDir={services.appInfo.dataDir}
          deviceId={services.appInfo.deviceId}
          navLayout={services.navLayout}
          onNavLayoutChange={services.setNavLayout}
          isSidebarPinned={services.isSidebarPinned}
          onToggleSidebarPin={services.toggleSidebarPinned}
        />
      );
  }
}
