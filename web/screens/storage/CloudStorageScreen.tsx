import { Box, Check, Cloud, FolderGit2, HardDrive, Loader2, RefreshCw } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { useAnswerGuard } from '../../bridge/answerGuard';
import {
  authenticateDropboxToken,
  authenticateGithubPat,
  authenticateGoogleDriveToken,
  connectIcloudDrive,
  createGithubContextRepository,
  disconnectGithub,
  disconnectStorageConnection,
  discoverRemoteWorkspaces,
  getActiveStorageConnection,
  getIcloudPlatformStatus,
  getProviderCapabilities,
  getProviderConfigStatuses,
  listGithubRepositories,
  listProjects,
  listStorageConnections,
  probeGithubRepository,
  selectGithubRepository,
  startDropboxOauthFlow,
  startGoogleDriveOauthFlow,
  switchStorageProvider,
  triggerImmediateSync,
} from '../../bridge/commands';
import { getErrorMessage } from '../../bridge/invoke';
import type {
  GitHubRepo,
  PlatformSupportStatus,
  Project,
  ProviderCapabilities,
  ProviderConfigStatus,
  ProviderType,
  RepositoryProbeResult,
  StorageConnection,
  StorageMigrationMode,
  TabKey,
} from '../../bridge/types';
import { useAuth } from '../../context/AuthContext';
import { useSyncState } from '../../context/SyncStateContext';
import { Button, ScreenLayout } from '../../shell/elements';
import { Dialog } from '../shared/Dialog';
import { RadioCard } from '../shared/RadioCard';
import { useMounted } from '../shared/useTimers';
import { githubDeviceFlow, type DeviceFlowSnapshot } from './githubDeviceFlow';
import { GithubReauthBody, GithubSignInPanel, RepositoryBanners, RepositorySelector, RepositorySetup } from './GithubPanels';
import { DEFAULT_FOLDERS, IcloudSetupPanel, PANEL_TEXTS, SimpleReauthBody, TokenProviderPanel, type TokenProvider } from './OtherProviderPanels';
import { CAPABILITY_ROWS, capabilityNote, PLATFORM_NOT_SUPPORTED, PROVIDER_CATALOG, providerCards, statusPill, switchedModeText, syncNowOutcome } from './storageText';
import '../shared/workspace.css';
import './storage.css';

export interface CloudStorageScreenProps {
  onConnectionUpdated: (connection: StorageConnection | null) => void;
  activeProjectId?: string;
  onNavigateTab: (tab: TabKey) => void;
  projectsCount?: number;
  onTriggerDiscovery?: (connectionId: string) => void | Promise<void>;
}

const PROVIDER_ICONS: Record<string, typeof Cloud> = { github: FolderGit2, google_drive: HardDrive, dropbox: Box, icloud_drive: Cloud };

const FALLBACK_DESTINATIONS: Record<string, string> = { google_drive: '/Quillset', dropbox: '/Apps/Quillset', icloud_drive: 'Quillset' };

export function CloudStorageScreen({ onConnectionUpdated, activeProjectId, onNavigateTab, projectsCount = 0, onTriggerDiscovery }: CloudStorageScreenProps) {
  const { connection, health, isAuthenticating, isAuthError, notifyAuthSuccess, notifyDisconnect, refreshHealth, setIsAuthenticating } = useAuth();
  const { syncStates } = useSyncState();
  const mounted = useMounted();

  const [selected, setSelected] = useState<string>('github');
  const [capabilities, setCapabilities] = useState<ProviderCapabilities | null>(null);
  const [connections, setConnections] = useState<StorageConnection[]>([]);
  const [loading, setLoading] = useState(true);
  const [errorText, setErrorText] = useState<string | null>(null);
  const [successText, setSuccessText] = useState<string | null>(null);
  const [reauthOpen, setReauthOpen] = useState(isAuthError);
  const [localProjects, setLocalProjects] = useState<Project[]>([]);
  const [configStatuses, setConfigStatuses] = useState<ProviderConfigStatus[]>([]);
  const [icloudStatus, setIcloudStatus] = useState<PlatformSupportStatus | null>(null);
  const [folder, setFolder] = useState('');
  const [syncing, setSyncing] = useState(false);
  const [signOutOpen, setSignOutOpen] = useState(false);
  const [switchTarget, setSwitchTarget] = useState<string | null>(null);
  const [switchMode, setSwitchMode] = useState<StorageMigrationMode | null>(null);
  const [switching, setSwitching] = useState(false);

  const [signInMode, setSignInMode] = useState<'device' | 'token'>('device');
  const [token, setToken] = useState('');
  const [flow, setFlow] = useState<DeviceFlowSnapshot>(githubDeviceFlow.state);
  const [repositories, setRepositories] = useState<GitHubRepo[]>([]);
  const [reposLoading, setReposLoading] = useState(false);
  const [chosenRepo, setChosenRepo] = useState('');
  const [repoBusy, setRepoBusy] = useState(false);
  const [probe, setProbe] = useState<RepositoryProbeResult | null>(null);
  const [probing, setProbing] = useState(false);
  const [manualToken, setManualToken] = useState(false);
  const [providerToken, setProviderToken] = useState('');

  const connectionRef = useRef(connection);
  connectionRef.current = connection;
  // A switch target that has no connection yet stays selected over the next load.
  const keepSelection = useRef(false);
  // Only the newest load's answer counts: a newer load or the user's choice supersedes an older one.
  const loads = useAnswerGuard();
  const capabilityLoads = useAnswerGuard();
  // Lists asked for one connection all count; one asked for another connection before does not.
  const repositoryLoads = useAnswerGuard();
  // Moves on when the user picks a repository: a list answering later no longer picks one itself.
  const repositoryChoices = useAnswerGuard();
  const probes = useAnswerGuard();
  const reposLoadedFor = useRef(new Set<string>());

  const showError = (text: string) => {
    setErrorText(text);
  };
  const clearTexts = () => {
    setErrorText(null);
    setSuccessText(null);
  };
  const fail = (error: unknown) => setErrorText(getErrorMessage(error));

  const loadCapabilities = useCallback(async (providerType: string) => {
    const wanted = capabilityLoads.ask();
    try {
      const answer = await getProviderCapabilities(providerType as ProviderType);
      if (wanted()) setCapabilities(answer);
    } catch (error) {
      console.error('Failed to load capabilities:', getErrorMessage(error));
    }
  }, [capabilityLoads]);

  const loadRepositories = useCallback(async (target: StorageConnection) => {
    reposLoadedFor.current.add(target.id);
    const destinationAtStart = connectionRef.current?.destinationPath;
    const wanted = repositoryLoads.askAbout(target.id);
    const untouched = repositoryChoices.since();
    setReposLoading(true);
    try {
      const list = await listGithubRepositories(target.id);
      if (!wanted()) return;
      setRepositories(list);
      if (list.length > 0 && untouched()) setChosenRepo(destinationAtStart || list[0].full_name);
    } catch (error) {
      console.error('Failed to list repositories:', getErrorMessage(error));
    } finally {
      if (wanted()) setReposLoading(false);
    }
  }, [repositoryLoads, repositoryChoices]);

  const chooseRepository = (name: string) => {
    repositoryChoices.moveOn();
    setChosenRepo(name);
  };

  const reloadLocalProjects = useCallback(async () => {
    try {
      const list = await listProjects();
      if (mounted.current) setLocalProjects(list);
    } catch (error) {
      console.error('Failed to load local projects for probe status:', getErrorMessage(error));
    }
  }, [mounted]);

  const load = useCallback(async () => {
    const wanted = loads.ask();
    const current = () => mounted.current && wanted();
    setLoading(true);
    setErrorText(null);
    try {
      const [active, list, statuses, icloud] = await Promise.all([
        getActiveStorageConnection(),
        listStorageConnections(),
        getProviderConfigStatuses().catch(() => [] as ProviderConfigStatus[]),
        getIcloudPlatformStatus(null).catch(() => null),
      ]);
      if (!current()) return;
      setConnections(list);
      setConfigStatuses(statuses);
      if (icloud) setIcloudStatus(icloud);
      let next = keepSelection.current ? selected : (active?.providerType ?? selected);
      keepSelection.current = false;
      // The active connection stays selected even where its provider is no longer offered.
      if (icloud?.status === PLATFORM_NOT_SUPPORTED && next === 'icloud_drive' && active?.providerType !== 'icloud_drive') next = 'github';
      setSelected(next);
      void loadCapabilities(next);
      if (active?.providerType === 'github') void loadRepositories(active);
    } catch (error) {
      console.error('Failed to load storage connections:', getErrorMessage(error));
      if (current()) fail(error);
    } finally {
      if (current()) setLoading(false);
    }
  }, [loadCapabilities, loadRepositories, loads, mounted, selected]);

  useEffect(() => {
    void load();
    // The load follows the selected provider only.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [selected]);

  useEffect(() => {
    void reloadLocalProjects();
  }, [reloadLocalProjects]);

  useEffect(() => {
    if (isAuthError) setReauthOpen(true);
  }, [isAuthError]);

  useEffect(
    () =>
      githubDeviceFlow.subscribe({
        onChange: (snapshot) => setFlow(snapshot),
        onError: (text) => setErrorText(text),
      }),
    [],
  );

  useEffect(() => {
    if (connection?.providerType === 'github' && !reposLoadedFor.current.has(connection.id)) void loadRepositories(connection);
  }, [connection, loadRepositories]);

  // A probe tells of the repository linked when it was asked: one asked before another link answers for nothing shown.
  const runProbe = useCallback(async (target: StorageConnection, quiet: boolean) => {
    const wanted = probes.ask();
    const current = () => mounted.current && wanted();
    setProbing(true);
    try {
      const answer = await probeGithubRepository(target.id);
      if (current()) setProbe(answer);
    } catch (error) {
      if (!quiet) console.error('Failed to probe repository on load:', getErrorMessage(error));
    } finally {
      if (current()) setProbing(false);
    }
  }, [mounted, probes]);

  const forgetProbe = () => {
    probes.moveOn();
    setProbing(false);
    setProbe(null);
  };

  const probeKey = connection?.providerType === 'github' && connection.destinationPath ? `${connection.id}|${connection.destinationPath}` : null;
  useEffect(() => {
    if (probeKey && connectionRef.current) void runProbe(connectionRef.current, false);
  }, [probeKey, runProbe]);

  const discover = async (connectionId: string) => {
    if (onTriggerDiscovery) {
      await onTriggerDiscovery(connectionId);
      return;
    }
    try {
      await discoverRemoteWorkspaces(connectionId);
      await reloadLocalProjects();
    } catch (error) {
      console.error('Failed to discover remote workspaces:', getErrorMessage(error));
    }
  };

  /** Keeps the linked repository across a sign-in that returned a connection without one. */
  const preserveDestination = async (signedIn: StorageConnection): Promise<StorageConnection> => {
    const destination = connectionRef.current?.destinationPath;
    if (!destination || signedIn.destinationPath) return signedIn;
    try {
      return await selectGithubRepository(signedIn.id, destination);
    } catch (error) {
      console.error('Could not preserve existing repo selection:', getErrorMessage(error));
      return signedIn;
    }
  };

  const submitToken = async () => {
    const trimmed = token.trim();
    if (!trimmed) {
      showError('Please enter a valid GitHub Personal Access Token.');
      return;
    }
    setIsAuthenticating(true);
    clearTexts();
    try {
      const result = await authenticateGithubPat(trimmed);
      if (result.connection) {
        const signedIn = await preserveDestination(result.connection);
        setSuccessText(`Successfully authenticated as GitHub user '${result.user?.login ?? ''}'`);
        setToken('');
        setReauthOpen(false);
        onConnectionUpdated(signedIn);
        await loadRepositories(signedIn);
        notifyAuthSuccess(signedIn);
      } else {
        showError('Failed to complete GitHub authentication.');
      }
    } catch (error) {
      fail(error);
    } finally {
      setIsAuthenticating(false);
    }
  };

  const startDeviceFlow = () => {
    setErrorText(null);
    void githubDeviceFlow.start({
      setBusy: setIsAuthenticating,
      complete: async (signedInRaw, login) => {
        const signedIn = await preserveDestination(signedInRaw);
        if (mounted.current) {
          setReauthOpen(false);
          setSuccessText(`Authenticated successfully as '${login}'!`);
        }
        onConnectionUpdated(signedIn);
        if (mounted.current) await loadRepositories(signedIn);
        notifyAuthSuccess(signedIn);
      },
    });
  };

  const afterRepositoryLinked = async (linked: StorageConnection, text: string) => {
    onConnectionUpdated(linked);
    setSuccessText(text);
    notifyAuthSuccess(linked);
    await discover(linked.id);
  };

  const createRepository = async (name: string) => {
    if (!connection) return;
    const trimmed = name.trim();
    if (!trimmed) {
      showError('Please enter a repository name.');
      return;
    }
    setRepoBusy(true);
    clearTexts();
    try {
      const repo = await createGithubContextRepository(connection.id, trimmed, true);
      await afterRepositoryLinked({ ...connection, destinationPath: repo.full_name }, `Created and linked private repository '${repo.full_name}'`);
    } catch (error) {
      fail(error);
    } finally {
      setRepoBusy(false);
    }
  };

  const linkRepository = async (name: string, successPrefix: string) => {
    if (!connection) return;
    if (!name) {
      showError('Please select a repository.');
      return;
    }
    setRepoBusy(true);
    clearTexts();
    forgetProbe();
    try {
      const linked = await selectGithubRepository(connection.id, name);
      await afterRepositoryLinked(linked, `${successPrefix} '${name}'`);
      await runProbe(linked, true);
    } catch (error) {
      fail(error);
    } finally {
      setRepoBusy(false);
    }
  };

  const connectOutcome = async (connected: StorageConnection, text: string, fromToken: boolean) => {
    setSuccessText(text);
    if (fromToken) {
      setProviderToken('');
      setManualToken(false);
    }
    setReauthOpen(false);
    notifyAuthSuccess(connected);
    onConnectionUpdated(connected);
    await discover(connected.id);
  };

  const folderFor = (provider: string, reauth: boolean): string | null => {
    const typed = folder.trim();
    if (typed) return typed;
    if (reauth && connection?.destinationPath) return connection.destinationPath;
    return DEFAULT_FOLDERS[provider] ?? null;
  };

  const runConnect = async (command: () => Promise<StorageConnection>, text: (account: string) => string, fromToken: boolean, fallbackAccount = 'Account') => {
    setIsAuthenticating(true);
    clearTexts();
    try {
      const connected = await command();
      await connectOutcome(connected, text(connected.accountName || fallbackAccount), fromToken);
    } catch (error) {
      fail(error);
    } finally {
      setIsAuthenticating(false);
    }
  };

  const connectBrowser = (provider: TokenProvider, reauth: boolean) => {
    const destination = folderFor(provider, reauth);
    const command = provider === 'google_drive' ? () => startGoogleDriveOauthFlow(8080, destination) : () => startDropboxOauthFlow(8080, destination);
    void runConnect(command, (account) => `Successfully connected ${PANEL_TEXTS[provider].name} (${account})!`, false);
  };

  const connectToken = (provider: TokenProvider) => {
    const trimmed = providerToken.trim();
    if (!trimmed) {
      showError(PANEL_TEXTS[provider].emptyToken);
      return;
    }
    const destination = folderFor(provider, false);
    const command = provider === 'google_drive' ? () => authenticateGoogleDriveToken(trimmed, destination) : () => authenticateDropboxToken(trimmed, destination);
    void runConnect(command, (account) => `Successfully authenticated ${PANEL_TEXTS[provider].name} (${account})!`, true);
  };

  const enableIcloud = (reauth: boolean) => {
    const root = folder.trim() || (reauth ? (connection?.destinationPath ?? null) : null);
    void runConnect(() => connectIcloudDrive(root), (account) => `Successfully initialized iCloud Drive storage (${account})!`, false, 'iCloud Drive');
  };

  const syncNow = async () => {
    setSyncing(true);
    clearTexts();
    try {
      const results = await triggerImmediateSync(activeProjectId);
      // The outcome needs the current local list to tell missing runs apart.
      let fresh = localProjects;
      try {
        fresh = await listProjects();
        if (mounted.current) setLocalProjects(fresh);
      } catch (error) {
        console.error('Failed to load local projects for probe status:', getErrorMessage(error));
      }
      const outcome = syncNowOutcome(results ?? [], projectsCount, fresh);
      if (outcome.error) setErrorText(outcome.error);
      else setSuccessText(outcome.success ?? null);
    } catch (error) {
      fail(error);
    } finally {
      if (mounted.current) setSyncing(false);
    }
  };

  const testConnection = async () => {
    if (!connection) return;
    setLoading(true);
    try {
      await refreshHealth();
      setSuccessText('Health check completed.');
    } catch (error) {
      fail(error);
    } finally {
      setLoading(false);
    }
  };

  const signOut = async () => {
    if (!connection) return;
    setErrorText(null);
    try {
      if (connection.providerType === 'github') await disconnectGithub(connection.id);
      else await disconnectStorageConnection(connection.id);
      notifyDisconnect();
      setSignOutOpen(false);
      setSuccessText('Signed out from storage provider. Tokens securely removed from native OS storage.');
      forgetProbe();
      onConnectionUpdated(null);
    } catch (error) {
      fail(error);
    }
  };

  /** The user's choice of provider: a load still under way no longer counts; the choice starts its own. */
  const choose = (type: string) => {
    if (type === selected) return;
    loads.moveOn();
    setSelected(type);
  };

  const closeSwitch = () => {
    setSwitchTarget(null);
    setSwitchMode(null);
  };

  const confirmSwitch = async () => {
    if (!switchTarget || !switchMode) return;
    setSwitching(true);
    setErrorText(null);
    try {
      const target = switchTarget;
      if (activeProjectId) {
        const candidates = connections.filter((candidate) => candidate.providerType === target);
        const newest = candidates[candidates.length - 1];
        if (newest) {
          const result = await switchStorageProvider(activeProjectId, newest.id, switchMode);
          setSuccessText(result.message);
        } else {
          // No connection of the target yet: its sign-in stays on screen so one can be made.
          keepSelection.current = true;
        }
      } else {
        setSuccessText(switchedModeText(target, switchMode));
      }
      closeSwitch();
      if (target === selected) void load();
      else choose(target);
      void loadCapabilities(target);
    } catch (error) {
      fail(error);
    } finally {
      setSwitching(false);
    }
  };

  const clickCard = (type: string) => {
    if (connection && connection.providerType !== type) {
      setSwitchTarget(type);
      setSwitchMode(null);
      return;
    }
    choose(type);
    void loadCapabilities(type);
  };

  const cards = providerCards(icloudStatus?.status, connection?.providerType);
  const entry = PROVIDER_CATALOG.find((candidate) => candidate.type === selected);
  const title = entry?.title ?? selected;
  const connectedView = !!connection && connection.providerType === selected;
  const icloudOffered = icloudStatus?.status !== PLATFORM_NOT_SUPPORTED;
  const anyPending = Object.values(syncStates).some((state) => (state.pendingPushCount ?? 0) + (state.pendingPullCount ?? 0) > 0);
  const EntryIcon = PROVIDER_ICONS[selected] ?? Cloud;

  const signInProps = {
    mode: signInMode,
    setMode: setSignInMode,
    token,
    setToken,
    busy: isAuthenticating,
    deviceCode: flow.deviceCode,
    polling: flow.polling,
    submitToken: () => void submitToken(),
    startDeviceFlow,
    cancelDeviceFlow: () => githubDeviceFlow.cancel(),
  };
  const tokenPanelProps = (provider: TokenProvider) => ({
    provider,
    notConfigured: configStatuses.some((status) => status.providerType === provider && !status.isConfigured),
    folder,
    setFolder,
    manualToken,
    setManualToken,
    token: providerToken,
    setToken: setProviderToken,
    busy: isAuthenticating,
    connectBrowser: () => connectBrowser(provider, false),
    connectToken: () => connectToken(provider),
  });

  if (loading && !connection && connections.length === 0 && !capabilities) {
    return (
      <ScreenLayout padded maxWidth="wide" className="storage-screen">
        <h1 className="screen-title">Cloud Storage</h1>
        <p role="status" aria-busy="true">
          <Loader2 size={16} aria-hidden="true" className="qs-spin" /> Loading storage provider status...
        </p>
      </ScreenLayout>
    );
  }

  return (
    <ScreenLayout padded scrollable="y" maxWidth="wide" className="storage-screen">
      <h1 className="screen-title">Cloud Storage</h1>
      <section aria-label="Cloud Storage Providers">
        <h2 className="qs-section-title">Cloud Storage Providers</h2>
        <p className="qs-muted">Select your preferred cloud storage backend to manage and sync AI context files.</p>
        <div className="storage-provider-cards">
          {cards.map((provider) => {
            const Icon = PROVIDER_ICONS[provider.type] ?? Cloud;
            const classes = ['storage-provider-card', provider.type === selected && 'selected', connection?.providerType === provider.type && 'active'].filter(Boolean).join(' ');
            return (
              <button key={provider.type} type="button" className={classes} aria-pressed={provider.type === selected} onClick={() => clickCard(provider.type)}>
                <Icon size={20} aria-hidden="true" />
                <span className="qs-badge">{provider.badge}</span>
                <strong>{provider.title}</strong>
                <span className="storage-pill">{statusPill(provider.type, selected, connection, health)}</span>
              </button>
            );
          })}
        </div>
      </section>

      {capabilities ? (
        <section className="storage-card" aria-label="Capabilities">
          <h3>
            {title} Capabilities <span className="qs-badge">Dynamically Advertised</span>
          </h3>
          <ul className="storage-capabilities">
            {CAPABILITY_ROWS.map((row) => (
              <li key={row[0]}>
                <span className="storage-mark" role="img" aria-label={capabilities[row[0]] ? 'Supported' : 'Not supported'}>
                  {capabilities[row[0]] ? <Check size={14} aria-hidden="true" /> : '○'}
                </span>
                <span>
                  <strong>{row[1]}</strong> <span className="qs-muted">{capabilityNote(selected, row, capabilities[row[0]])}</span>
                </span>
              </li>
            ))}
          </ul>
        </section>
      ) : null}

      <header className="storage-header qs-head-row">
        <div className="qs-row">
          <EntryIcon size={22} aria-hidden="true" />
          <div>
            <h2 className="qs-section-title">{title} Storage Provider</h2>
            <p className="qs-muted">{entry?.description}</p>
          </div>
        </div>
        {connectedView ? (
          <div className="qs-row">
            <Button variant="primary" disabled={syncing} leftIcon={<RefreshCw size={14} aria-hidden="true" className={syncing ? 'qs-spin' : undefined} />} onClick={() => void syncNow()}>
              {syncing ? 'Syncing...' : 'Sync Now'}
            </Button>
            <Button variant="secondary" onClick={() => setReauthOpen((open) => !open)}>
              {reauthOpen ? 'Cancel Re-auth' : 'Re-authenticate'}
            </Button>
            <Button variant="secondary" onClick={() => void testConnection()}>
              Test Connection
            </Button>
            <Button variant="danger-outline" onClick={() => setSignOutOpen(true)}>
              Sign Out
            </Button>
          </div>
        ) : null}
      </header>

      {errorText ? (
        <div className="storage-banner error" role="alert">
          ⚠️ {errorText}
        </div>
      ) : null}
      {successText ? (
        <div className="storage-banner success" role="status">
          ✅ {successText}
        </div>
      ) : null}
      {connection?.providerType === 'github' ? (
        <RepositoryBanners
          probing={probing}
          probe={probe}
          projects={localProjects}
          projectsCount={projectsCount}
          anyPending={anyPending}
          syncing={syncing}
          goToProjects={() => onNavigateTab('projects')}
          syncNow={() => void syncNow()}
        />
      ) : null}

      {connectedView && connection ? (
        <section className="storage-card" aria-label="Connection">
          <dl className="storage-values">
            <dt>Account</dt>
            <dd>{connection.accountName || 'Authenticated'}</dd>
            <dt>{entry?.isGitBacked ? 'Context Repository' : 'Destination Path'}</dt>
            <dd>
              {selected === 'github' && connection.destinationPath ? (
                <RepositorySelector
                  destination={connection.destinationPath}
                  repositories={repositories}
                  loading={reposLoading || repoBusy}
                  busy={repoBusy}
                  onPick={(name) => void linkRepository(name, 'Switched context repository to')}
                />
              ) : (
                connection.destinationPath || FALLBACK_DESTINATIONS[selected] || 'Not configured'
              )}
            </dd>
            <dt>Health Status</dt>
            <dd>
              <span className={`storage-health ${health?.state ?? 'unknown'}`}>
                {health ? health.state.toUpperCase() : 'CHECKING...'}
                {health?.latencyMs !== undefined && health?.latencyMs !== null ? ` (${health.latencyMs}ms)` : ''}
              </span>
            </dd>
            <dt>Security Storage</dt>
            <dd>{selected === 'icloud_drive' ? 'None needed (a folder on this machine)' : '🔒 Desktop keyring (No Plaintext)'}</dd>
          </dl>
          {health?.message ? <p className="qs-muted">{health.message}</p> : null}
          {reauthOpen ? (
            <div className="storage-reauth">
              <h3>🔄 Re-authenticate {title}</h3>
              <p className="qs-muted">Renew your credentials and refresh token without losing your linked destination repository or folder.</p>
              {selected === 'github' ? (
                <GithubReauthBody {...signInProps} />
              ) : selected === 'icloud_drive' ? (
                <SimpleReauthBody provider={selected} busy={isAuthenticating} run={() => enableIcloud(true)} />
              ) : selected === 'google_drive' || selected === 'dropbox' ? (
                <SimpleReauthBody provider={selected} busy={isAuthenticating} run={() => connectBrowser(selected, true)} />
              ) : null}
            </div>
          ) : null}
          {selected === 'github' && !connection.destinationPath ? (
            <RepositorySetup
              repositories={repositories}
              loading={reposLoading}
              busy={repoBusy}
              chosen={chosenRepo}
              setChosen={chooseRepository}
              create={(name) => void createRepository(name)}
              link={(name) => void linkRepository(name, 'Linked repository')}
            />
          ) : null}
        </section>
      ) : selected === 'github' ? (
        <GithubSignInPanel {...signInProps} />
      ) : selected === 'google_drive' || selected === 'dropbox' ? (
        <TokenProviderPanel {...tokenPanelProps(selected)} />
      ) : selected === 'icloud_drive' && icloudOffered ? (
        <IcloudSetupPanel status={icloudStatus} onStatus={setIcloudStatus} folder={folder} setFolder={setFolder} busy={isAuthenticating} enable={() => enableIcloud(false)} />
      ) : null}

      {signOutOpen ? (
        <Dialog
          title="Sign Out of Storage Provider?"
          width={460}
          onClose={() => setSignOutOpen(false)}
          footer={
            <>
              <Button variant="secondary" onClick={() => setSignOutOpen(false)}>
                Cancel
              </Button>
              <Button variant="danger" onClick={() => void signOut()}>
                Confirm Sign Out
              </Button>
            </>
          }
        >
          {errorText ? <p role="alert">⚠️ {errorText}</p> : null}
          <p>
            This will remove all provider credentials from your desktop keyring. Your local context files and remote storage destinations will remain untouched.
          </p>
        </Dialog>
      ) : null}

      {switchTarget ? (
        <Dialog
          title="Switch Storage Provider"
          width={520}
          onClose={closeSwitch}
          closeDisabled={switching}
          footer={
            <>
              <Button variant="secondary" onClick={closeSwitch}>
                Cancel
              </Button>
              <Button variant="primary" disabled={!switchMode || switching} onClick={() => void confirmSwitch()}>
                {switching ? 'Switching...' : 'Confirm Provider Switch'}
              </Button>
            </>
          }
        >
          {errorText ? <p role="alert">⚠️ {errorText}</p> : null}
          <p>
            You are switching from {connection ? connection.providerType.toUpperCase() : 'current'} to {switchTarget.toUpperCase()}. Please choose how you would like to handle
            your existing project context files:
          </p>
          <div role="radiogroup" aria-label="Migration choice">
            <RadioCard
              name="migration-choice"
              checked={switchMode === 'migrate'}
              onSelect={() => setSwitchMode('migrate')}
              title="Migrate Existing Context"
              description="Copy the active cloud manifest and all tracked AI context files directly to your new destination."
            />
            <RadioCard
              name="migration-choice"
              checked={switchMode === 'start_fresh'}
              onSelect={() => setSwitchMode('start_fresh')}
              title="Start Fresh in New Provider"
              description="Initialize a clean destination in the new provider without copying. Your previous provider data remains completely untouched."
            />
          </div>
          <p>
            <strong>Non-Destructive Invariant:</strong> Switching storage providers will NEVER delete or orphan your existing context data in the previous provider.
          </p>
        </Dialog>
      ) : null}
    </ScreenLayout>
  );
}
