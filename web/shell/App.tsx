import { Spin } from 'antd';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import {
  discoverRemoteWorkspaces,
  executeShortcutAction,
  getAppInfo,
  getDatabaseStatus,
  getNetworkState,
  getOnboardingVersion,
  listProjects,
  listShortcutSettings,
} from '../bridge/commands';
import { useAnswerGuard } from '../bridge/answerGuard';
import { listenNavigateView } from '../bridge/events';
import { isDesktopBridgeAvailable, whenListening } from '../bridge/invoke';
import type { Project, ShortcutSettingView, TabKey } from '../bridge/types';
import { APP_VERSION } from '../bridge/version';
import { AuthProvider, useOptionalAuth } from '../context/AuthContext';
import { OnboardingLauncherProvider } from '../context/OnboardingLauncher';
import { SyncStateProvider } from '../context/SyncStateContext';
import { renderScreen, type ScreenServices } from '../screens';
import { OnboardingWizard } from '../screens/onboarding/OnboardingWizard';
import { ONBOARDING_VERSION } from '../screens/onboarding/onboardingModel';
import { UpdateAvailableModal } from '../screens/updates/UpdateAvailableModal';
import { checkForUpdates, type UpdateInfo } from '../screens/updates/updater';
import { AppThemeProvider } from '../theme/AppThemeProvider';
import { AppHeader } from './AppHeader';
import { AppSidebar } from './AppSidebar';
import { ErrorBoundary } from './elements';
import { buildNavTabs, isTabKey } from './navTabs';
import {
  NAV_LAYOUT_KEY,
  OBSOLETE_ONBOARDING_KEY,
  SIDEBAR_COLLAPSED_KEY,
  SIDEBAR_PINNED_KEY,
  readNavLayout,
  readStoredFlag,
  readStoredNavLayout,
  removePreference,
  writePreference,
  type NavLayout,
} from './preferences';
import { selectionAfterLoad } from './selection';
import { matchShortcut } from './shortcutMatch';
import { StatusBar } from './StatusBar';

export { ONBOARDING_VERSION };
export const FEEDBACK_CLEAR_MS = 3000;
export const SILENT_UPDATE_CHECK_MS = 3000;

export interface AppStatus {
  appName: string;
  version: string;
  deviceId: string;
  dataDir: string;
  dbVersion: number;
  dbConnected: boolean;
  projects: Project[];
  networkState: string;
}

const INITIAL_STATUS: AppStatus = {
  appName: 'Quillset',
  version: APP_VERSION,
  deviceId: 'bootstrap-device-init',
  dataDir: '~/.quillset',
  dbVersion: 1,
  dbConnected: true,
  projects: [],
  networkState: 'online',
};

function LoadingScreen() {
  return (
    <div className="app-loading" role="status" aria-label="Loading Quillset">
      <Spin size="large" />
    </div>
  );
}

export function App() {
  const [status, setStatus] = useState<AppStatus>(INITIAL_STATUS);
  const [activeTab, setActiveTab] = useState<TabKey>('projects');
  const [selectedProject, setSelectedProject] = useState<Project | undefined>(undefined);
  const [shortcuts, setShortcuts] = useState<ShortcutSettingView[]>([]);
  const [feedbackMessage, setFeedbackMessage] = useState<string | null>(null);
  const [isDiscovering, setIsDiscovering] = useState(false);
  const [showOnboarding, setShowOnboarding] = useState(false);
  const [isLoading, setIsLoading] = useState(true);
  const [isListening, setIsListening] = useState(false);
  const [navLayout, setNavLayoutState] = useState<NavLayout>(readNavLayout);
  const [isSidebarPinned, setIsSidebarPinned] = useState(() => readStoredFlag(SIDEBAR_PINNED_KEY));
  const [isSidebarCollapsed, setIsSidebarCollapsed] = useState(() => readStoredFlag(SIDEBAR_COLLAPSED_KEY));
  const [isDrawerOpen, setIsDrawerOpen] = useState(false);
  const feedbackTimers = useRef(new Set<ReturnType<typeof setTimeout>>());
  const [pendingUpdate, setPendingUpdate] = useState<UpdateInfo | null>(null);
  const [isUpdateOpen, setIsUpdateOpen] = useState(false);
  // Only the status load asked last counts: an older one lists the projects as they were before.
  const statusLoads = useAnswerGuard();
  // Moves on when the user opens or closes the wizard.
  const wizardChoices = useAnswerGuard();

  const openWizard = useCallback((open: boolean) => {
    wizardChoices.moveOn();
    setShowOnboarding(open);
  }, [wizardChoices]);

  const loadAppStatus = useCallback(async () => {
    const wanted = statusLoads.ask();
    const untouched = wizardChoices.since();
    try {
      const [info, database, projects, networkState, shortcutList, onboardingVersion] = await Promise.all([
        getAppInfo(),
        getDatabaseStatus(),
        listProjects(),
        getNetworkState(),
        listShortcutSettings(),
        getOnboardingVersion(),
      ]);
      if (!wanted()) return;
      setStatus({
        appName: info.name,
        version: info.version,
        deviceId: info.deviceId,
        dataDir: info.dataDir,
        dbVersion: database.schemaVersion,
        dbConnected: database.isConnected,
        projects,
        networkState,
      });
      setShortcuts(shortcutList);
      // The status opens the wizard where onboarding was never done; it never closes a wizard on screen.
      if (onboardingVersion < ONBOARDING_VERSION && untouched()) setShowOnboarding(true);
      removePreference(OBSOLETE_ONBOARDING_KEY);
      setSelectedProject((previous) => selectionAfterLoad(previous, projects));
    } catch (error) {
      console.error('Failed to load application status:', error);
    } finally {
      setIsLoading(false);
    }
  }, [statusLoads, wizardChoices]);

  useEffect(() => {
    void loadAppStatus();
  }, [loadAppStatus]);

  const reload = useCallback(() => void loadAppStatus(), [loadAppStatus]);

  useEffect(() => {
    let live = true;
    const timer = setTimeout(() => {
      // A failed check shows nothing; the update module already warned on the console.
      void checkForUpdates(false).then((result) => {
        if (!live || !result.hasUpdate) return;
        setPendingUpdate(result.update);
        setIsUpdateOpen(true);
      });
    }, SILENT_UPDATE_CHECK_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, []);

  const showFeedbackFor = useCallback((message: string, clearLater: boolean) => {
    setFeedbackMessage(message);
    if (!clearLater) return;
    const timer = setTimeout(() => {
      feedbackTimers.current.delete(timer);
      setFeedbackMessage(null);
    }, FEEDBACK_CLEAR_MS);
    feedbackTimers.current.add(timer);
  }, []);

  useEffect(() => {
    const timers = feedbackTimers.current;
    return () => {
      for (const timer of timers) clearTimeout(timer);
      timers.clear();
    };
  }, []);

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      const match = matchShortcut(event, shortcuts);
      if (!match) return;
      event.preventDefault();
      event.stopPropagation();
      if (match.actionId === 'app.open_explorer') {
        setActiveTab('explorer');
        showFeedbackFor('Switched to Context Explorer', false);
        return;
      }
      executeShortcutAction(match.actionId, selectedProject?.id).then(
        (result) => showFeedbackFor(result.message, true),
        // A failed action shows nothing and leaves the toast as it was.
        () => undefined,
      );
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [shortcuts, selectedProject, showFeedbackFor]);

  useEffect(() => {
    if (!isDesktopBridgeAvailable()) return undefined;
    return listenNavigateView((tab) => {
      if (isTabKey(tab)) setActiveTab(tab);
    });
  }, []);

  // The shell's frame and its providers subscribe as they mount: once the shell answered every
  // subscription, the frame says so (data-shell), and an event sent from then on is heard.
  useEffect(() => {
    if (isLoading) return undefined;
    let live = true;
    void whenListening().then(() => {
      if (live) setIsListening(true);
    });
    return () => {
      live = false;
    };
  }, [isLoading]);

  const startDiscovery = useCallback(
    async (connectionId?: string | null) => {
      setIsDiscovering(true);
      try {
        await discoverRemoteWorkspaces(connectionId ?? null);
        await loadAppStatus();
      } catch (error) {
        console.error('Discovery error:', error);
      } finally {
        setIsDiscovering(false);
      }
    },
    [loadAppStatus],
  );

  const setNavLayout = useCallback((layout: NavLayout) => {
    setNavLayoutState(layout);
    writePreference(NAV_LAYOUT_KEY, layout, 'Failed to save nav layout preference');
  }, []);

  const toggleSidebarPinned = useCallback(() => {
    const next = !isSidebarPinned;
    setIsSidebarPinned(next);
    writePreference(SIDEBAR_PINNED_KEY, String(next), 'Failed to save sidebar pinned state');
    if (next) setIsDrawerOpen(false);
  }, [isSidebarPinned]);

  const toggleSidebarCollapsed = useCallback(() => {
    const next = !isSidebarCollapsed;
    setIsSidebarCollapsed(next);
    writePreference(SIDEBAR_COLLAPSED_KEY, String(next), 'Failed to save sidebar collapsed state');
  }, [isSidebarCollapsed]);

  const openOnboarding = useCallback(() => openWizard(true), [openWizard]);

  const completeOnboarding = useCallback(
    (project: Project | undefined, connectionId: string | undefined) => {
      openWizard(false);
      // The wizard wrote the layout it ended with.
      const layout = readStoredNavLayout();
      if (layout) setNavLayoutState(layout);
      void loadAppStatus();
      if (connectionId) void startDiscovery(connectionId);
      if (project) {
        setSelectedProject(project);
        setActiveTab('explorer');
      } else {
        setActiveTab('dashboard');
      }
    },
    [loadAppStatus, openWizard, startDiscovery],
  );

  const services: ScreenServices = {
    projects: status.projects,
    selectedProject,
    appInfo: { dataDir: status.dataDir, deviceId: status.deviceId },
    dbVersion: status.dbVersion,
    dbConnected: status.dbConnected,
    isDiscovering,
    navLayout,
    isSidebarPinned,
    openProject: (project) => {
      setSelectedProject(project);
      setActiveTab('explorer');
    },
    selectProject: setSelectedProject,
    goTo: setActiveTab,
    reload,
    startDiscovery,
    openOnboarding,
    setNavLayout,
    toggleSidebarPinned,
  };

  const projectIds = useMemo(() => status.projects.map((project) => project.id), [status.projects]);

  return (
    <AppThemeProvider>
      {isLoading ? (
        <LoadingScreen />
      ) : (
        <AuthProvider>
          <SyncStateProvider initialProjectIds={projectIds}>
            <OnboardingLauncherProvider openOnboarding={openOnboarding}>
              <ShellFrame
                status={status}
                activeTab={activeTab}
                setActiveTab={setActiveTab}
                isListening={isListening}
                selectedProject={selectedProject}
                feedbackMessage={feedbackMessage}
                isDiscovering={isDiscovering}
                navLayout={navLayout}
                isSidebarPinned={isSidebarPinned}
                isSidebarCollapsed={isSidebarCollapsed}
                isDrawerOpen={isDrawerOpen}
                setIsDrawerOpen={setIsDrawerOpen}
                toggleSidebarPinned={toggleSidebarPinned}
                toggleSidebarCollapsed={toggleSidebarCollapsed}
                services={services}
              />
              {showOnboarding ? (
                <OnboardingWizard onComplete={completeOnboarding} onDismiss={() => openWizard(false)} onNavLayoutChange={setNavLayout} />
              ) : null}
            </OnboardingLauncherProvider>
          </SyncStateProvider>
        </AuthProvider>
      )}
      <UpdateAvailableModal update={pendingUpdate} open={isUpdateOpen} onClose={() => setIsUpdateOpen(false)} />
    </AppThemeProvider>
  );
}

interface ShellFrameProps {
  status: AppStatus;
  activeTab: TabKey;
  setActiveTab: (tab: TabKey) => void;
  isListening: boolean;
  selectedProject: Project | undefined;
  feedbackMessage: string | null;
  isDiscovering: boolean;
  navLayout: NavLayout;
  isSidebarPinned: boolean;
  isSidebarCollapsed: boolean;
  isDrawerOpen: boolean;
  setIsDrawerOpen: (open: boolean | ((previous: boolean) => boolean)) => void;
  toggleSidebarPinned: () => void;
  toggleSidebarCollapsed: () => void;
  services: ScreenServices;
}

function ShellFrame(props: ShellFrameProps) {
  const { status, activeTab, setActiveTab, selectedProject, navLayout, isSidebarPinned, isSidebarCollapsed, isDrawerOpen, setIsDrawerOpen } = props;
  const auth = useOptionalAuth();
  const hasActiveConnection = !!auth?.connection && auth.connection.isActive !== false;
  const tabs = useMemo(() => buildNavTabs(status.projects, selectedProject, hasActiveConnection), [status.projects, selectedProject, hasActiveConnection]);
  const hasSidebar = navLayout === 'sidebar' || navLayout === 'both';
  const menuButtonRef = useRef<HTMLButtonElement>(null);

  // A drawer the pointer opened (from the left edge) closes when the pointer leaves it;
  // one opened by the menu button or the keyboard stays until it is closed.
  const [openedByHover, setOpenedByHover] = useState(false);

  const closeDrawer = () => {
    setIsDrawerOpen(false);
    menuButtonRef.current?.focus();
  };

  const onMenuButton = () => {
    if (isSidebarPinned) props.toggleSidebarCollapsed();
    else {
      setOpenedByHover(false);
      setIsDrawerOpen((open) => !open);
    }
  };

  const openByHover = () => {
    setOpenedByHover(true);
    setIsDrawerOpen(true);
  };

  const sidebarProps = {
    isCollapsed: isSidebarCollapsed,
    isPinned: isSidebarPinned,
    tabs,
    activeTab,
    appName: status.appName,
    version: status.version,
    onTogglePin: props.toggleSidebarPinned,
    onToggleCollapse: props.toggleSidebarCollapsed,
  };

  return (
    <div className="app-root" data-shell={props.isListening ? 'listening' : 'starting'}>
      <AppHeader
        appName={status.appName}
        version={status.version}
        tabs={tabs}
        activeTab={activeTab}
        onSelectTab={setActiveTab}
        showTabs={navLayout === 'top' || navLayout === 'both'}
        hasSidebar={hasSidebar}
        isSidebarPinned={isSidebarPinned}
        isSidebarCollapsed={isSidebarCollapsed}
        isDrawerOpen={isDrawerOpen}
        onMenuButton={onMenuButton}
        isDiscovering={props.isDiscovering}
        menuButtonRef={menuButtonRef}
      />
      <div className="app-body">
        {hasSidebar && isSidebarPinned ? (
          <AppSidebar form="docked" {...sidebarProps} onSelectTab={setActiveTab} onClose={() => undefined} />
        ) : null}
        <main className="app-main" aria-label="Screen">
          <ErrorBoundary key={activeTab}>{renderScreen(activeTab, props.services)}</ErrorBoundary>
        </main>
      </div>
      <StatusBar dbVersion={status.dbVersion} networkState={status.networkState} deviceId={status.deviceId} />
      {hasSidebar && !isSidebarPinned && !isDrawerOpen ? <div className="sidebar-hover-strip" data-testid="drawer-hover-strip" aria-hidden="true" onMouseEnter={openByHover} /> : null}
      {hasSidebar && !isSidebarPinned ? (
        <AppSidebar
          form="drawer"
          isOpen={isDrawerOpen}
          takesFocus={!openedByHover}
          {...sidebarProps}
          isCollapsed={false}
          onSelectTab={(tab) => {
            setActiveTab(tab);
            closeDrawer();
          }}
          onClose={closeDrawer}
          onPointerLeave={openedByHover ? () => setIsDrawerOpen(false) : undefined}
        />
      ) : null}
      {props.feedbackMessage ? (
        <div className="shortcut-toast" role="status">
          <span role="img" aria-label="Lightning">
            ⚡
          </span>
          <span>{props.feedbackMessage}</span>
        </div>
      ) : null}
    </div>
  );
}
