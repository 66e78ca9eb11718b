// One wrapper per back-end command. Each sends exactly the command's argument keys; an
// optional argument that a wrapper defaults travels as JSON null, never as a missing key.
import { invokeCommand } from './invoke';
import { preview } from './preview';
import type {
  AgentContextDestination,
  AppInfo,
  CanonicalSyncState,
  ConflictDiff,
  ConflictResolutionChoice,
  ConflictResolutionResult,
  ConnectionHealth,
  ConnectionResult,
  ContextFileContent,
  ContextInsight,
  ContextScanResult,
  CopyFolderResult,
  CopyResourceMode,
  CopyResourceResult,
  DatabaseDiagnostics,
  DatabaseStatus,
  DeviceCodeResponse,
  DiagnosticsBundle,
  GitHubRepo,
  IngestPolicyOption,
  ManifestRebuildReport,
  NetworkState,
  PlatformSupportStatus,
  Project,
  ProjectSyncStatus,
  ProviderCapabilities,
  ProviderConfigStatus,
  ProviderType,
  ReconciliationDecision,
  ReconciliationResolutionItem,
  RepositoryProbeResult,
  RestoreOptions,
  RestorePreview,
  RestoreResult,
  ShortcutActionResult,
  ShortcutScope,
  ShortcutSettingView,
  StorageConnection,
  StorageMigrationMode,
  StorageSwitchResult,
  SyncActivity,
  SyncPolicy,
  SyncResult,
  TrayActionResult,
  TrayMenuState,
  UpdateEnvironment,
  UserSettings,
} from './types';

export const GLOBAL_DELETE_SHORTCUT_ERROR = 'Destructive project file deletion cannot be bound to a global shortcut';

// Refused before anything is sent, in the program and in preview mode alike.
function refuseGlobalDeletion(actionId: string, scope: ShortcutScope): void {
  if (actionId.includes('delete_from_project') && scope === 'global') throw new Error(GLOBAL_DELETE_SHORTCUT_ERROR);
}

const emptyToNull = (value: string | null | undefined): string | null => (value ? value : null);

// ----- Answered at once -----

export const bindLocalFolder = (projectId: string, localPath: string) =>
  invokeCommand<Project>('bind_local_folder', { projectId, localPath }, () => preview.bindLocalFolder(projectId, localPath));

export const checkDatabaseIntegrity = () =>
  invokeCommand<DatabaseDiagnostics>('check_database_integrity', {}, preview.databaseDiagnostics);

export const clearReconciliationDecisions = (projectId: string) =>
  invokeCommand<number>('clear_reconciliation_decisions', { projectId }, () => 0);

export const clearShortcutSetting = (actionId: string) =>
  invokeCommand<ShortcutSettingView>('clear_shortcut_setting', { actionId }, () => preview.clearShortcut(actionId));

export const clearSyncActivities = (projectId?: string) =>
  invokeCommand<number>('clear_sync_activities', projectId === undefined ? {} : { projectId }, preview.clearActivities);

export interface CopyContextFolderOptions {
  targetProjectId?: string | null;
  targetProjectPath?: string | null;
  targetFolderRelativePath?: string | null;
  overwrite?: boolean;
}

export const copyContextFolder = (sourceProjectId: string, sourceFolderRelativePath: string, options: CopyContextFolderOptions = {}) => {
  const targetFolderRelativePath = options.targetFolderRelativePath ?? null;
  const targetProjectPath = options.targetProjectPath ?? null;
  return invokeCommand<CopyFolderResult>(
    'copy_context_folder',
    {
      sourceProjectId,
      sourceFolderRelativePath,
      targetProjectId: options.targetProjectId ?? null,
      targetProjectPath,
      targetFolderRelativePath,
      overwrite: options.overwrite ?? false,
    },
    () => preview.copyContextFolder(sourceFolderRelativePath, targetFolderRelativePath, targetProjectPath),
  );
};

export interface CopyContextResourceOptions {
  sourceRelativePath?: string | null;
  content?: string | null;
  mode?: CopyResourceMode;
}

export const copyContextResource = (projectId: string, destinationRelativePath: string, options: CopyContextResourceOptions = {}) => {
  const mode = options.mode ?? 'create_new';
  return invokeCommand<CopyResourceResult>(
    'copy_context_resource',
    {
      projectId,
      sourceRelativePath: options.sourceRelativePath ?? null,
      destinationRelativePath,
      content: options.content ?? null,
      mode,
    },
    () => preview.copyContextResource(destinationRelativePath, mode),
  );
};

export const createDatabaseBackup = () => invokeCommand<string>('create_database_backup', {}, preview.createBackup);

export const deleteProjectContextFile = (projectId: string, relativePath: string, confirmed = true) =>
  invokeCommand<null>('delete_project_context_file', { projectId, relativePath, confirmed }, () => preview.deleteContextFile(relativePath));

export const disconnectGithub = (connectionId: string) =>
  invokeCommand<null>('disconnect_github', { connectionId }, preview.nothing);

export const disconnectStorageConnection = (connectionId: string) =>
  invokeCommand<null>('disconnect_storage_connection', { connectionId }, preview.nothing);

export const exportDiagnosticsJson = () => invokeCommand<string>('export_diagnostics_json', {}, preview.exportDiagnostics);

export const getActiveStorageConnection = () =>
  invokeCommand<StorageConnection | null>('get_active_storage_connection', {}, preview.activeConnection);

export const getAgentContextDestinations = (projectId: string) =>
  invokeCommand<AgentContextDestination[]>('get_agent_context_destinations', { projectId }, preview.agentContextDestinations);

export const getAppInfo = () => invokeCommand<AppInfo>('get_app_info', {}, preview.appInfo);

export const getCanonicalSyncState = (projectId: string) =>
  invokeCommand<CanonicalSyncState>('get_canonical_sync_state', { projectId }, () => preview.canonicalSyncState(projectId));

export const getDatabaseStatus = () => invokeCommand<DatabaseStatus>('get_database_status', {}, preview.databaseStatus);

export const getDiagnosticsBundle = () => invokeCommand<DiagnosticsBundle>('get_diagnostics_bundle', {}, preview.diagnosticsBundle);

export const getIcloudPlatformStatus = (containerPath?: string | null) =>
  invokeCommand<PlatformSupportStatus>(
    'get_icloud_platform_status',
    { containerPath: emptyToNull(containerPath) },
    preview.icloudPlatformStatus,
  );

export const getNetworkState = () => invokeCommand<NetworkState>('get_network_state', {}, preview.networkState);

export const getOnboardingVersion = () => invokeCommand<number>('get_onboarding_version', {}, preview.getOnboardingVersion);

export const getProjectContextInsight = (projectId: string, relativePath: string) =>
  invokeCommand<ContextInsight>('get_project_context_insight', { projectId, relativePath }, () => preview.contextInsight(relativePath));

export const getProjectSyncStatus = (projectId: string) =>
  invokeCommand<ProjectSyncStatus>('get_project_sync_status', { projectId }, () => preview.projectSyncStatus(projectId));

export const getProviderCapabilities = (providerType: ProviderType) =>
  invokeCommand<ProviderCapabilities>('get_provider_capabilities', { providerType }, () => preview.providerCapabilities(providerType));

export const getProviderConfigStatuses = () =>
  invokeCommand<ProviderConfigStatus[]>('get_provider_config_statuses', {}, preview.providerConfigStatuses);

export const getTrayMenuState = () => invokeCommand<TrayMenuState>('get_tray_menu_state', {}, preview.trayMenuState);

export const getUpdateEnvironment = () => invokeCommand<UpdateEnvironment>('get_update_environment', {}, preview.updateEnvironment);

export const getUserSettings = () => invokeCommand<UserSettings>('get_user_settings', {}, preview.userSettings);

export const listProjects = () => invokeCommand<Project[]>('list_projects', {}, preview.listProjects);

export const listReconciliationDecisions = (projectId: string) =>
  invokeCommand<ReconciliationDecision[]>('list_reconciliation_decisions', { projectId }, preview.emptyList<ReconciliationDecision>);

export const listShortcutSettings = () =>
  invokeCommand<ShortcutSettingView[]>('list_shortcut_settings', {}, preview.listShortcuts);

export const listStorageConnections = () =>
  invokeCommand<StorageConnection[]>('list_storage_connections', {}, preview.emptyList<StorageConnection>);

export const listSyncActivities = (projectId?: string | null, limit?: number | null) =>
  invokeCommand<SyncActivity[]>(
    'list_sync_activities',
    { projectId: projectId ?? null, limit: limit ?? null },
    () => preview.listActivities(projectId ?? null, limit ?? null),
  );

export const openExternalUrl = (url: string) => invokeCommand<null>('open_external_url', { url }, () => preview.openExternalUrl(url));

export const pauseProjectSync = (projectId: string, durationSeconds?: number | null) => {
  const duration = durationSeconds ?? null;
  return invokeCommand<Project>('pause_project_sync', { projectId, durationSeconds: duration }, () => preview.pause(projectId, duration));
};

export const registerProject = (localPath: string, storageConnectionId?: string | null, syncPolicy?: SyncPolicy | null) => {
  const connectionId = storageConnectionId ?? null;
  const policy = syncPolicy ?? null;
  return invokeCommand<Project>(
    'register_project',
    { localPath, storageConnectionId: connectionId, syncPolicy: policy },
    () => preview.registerProject(localPath, connectionId, policy),
  );
};

export const removeProject = (id: string) => invokeCommand<null>('remove_project', { id }, preview.nothing);

export const resetShortcutSettingsToDefaults = () =>
  invokeCommand<ShortcutSettingView[]>('reset_shortcut_settings_to_defaults', {}, preview.resetShortcuts);

export const resumeProjectSync = (projectId: string) =>
  invokeCommand<Project>('resume_project_sync', { projectId }, () => preview.resume(projectId));

export const revealInFileManager = (projectPath: string, relativePath?: string | null) =>
  invokeCommand<null>('reveal_in_file_manager', { projectPath, relativePath: relativePath ?? null }, preview.nothing);

export const revokeReconciliationDecision = (projectId: string, relativePath: string) =>
  invokeCommand<boolean>('revoke_reconciliation_decision', { projectId, relativePath }, () => true);

export const scanProjectContext = (projectId: string) =>
  invokeCommand<ContextScanResult>('scan_project_context', { projectId, customSelection: null }, () => preview.scanProjectContext(projectId));

export const selectGithubRepository = (connectionId: string, repoFullName: string) =>
  invokeCommand<StorageConnection>(
    'select_github_repository',
    { connectionId, repoFullName },
    () => preview.selectGithubRepository(connectionId, repoFullName),
  );

export const setGlobalIngestPolicy = (ingestPolicy: IngestPolicyOption) =>
  invokeCommand<number>('set_global_ingest_policy', { ingestPolicy }, () => 1);

export const setOnboardingVersion = (version: number) =>
  invokeCommand<null>('set_onboarding_version', { version }, () => preview.setOnboardingVersion(version));

export const setProjectSyncPolicy = (projectId: string, syncPolicy: SyncPolicy) =>
  invokeCommand<Project>('set_project_sync_policy', { projectId, syncPolicy }, () => preview.setSyncPolicy(projectId, syncPolicy));

export const untrackContextPath = (projectId: string, relativePath: string) =>
  invokeCommand<null>('untrack_context_path', { projectId, relativePath }, preview.nothing);

export const updateShortcutSetting = async (actionId: string, keyCombination: string | null, scope: ShortcutScope, isEnabled: boolean) => {
  refuseGlobalDeletion(actionId, scope);
  return invokeCommand<ShortcutSettingView>(
    'update_shortcut_setting',
    { actionId, keyCombination, scope, isEnabled },
    () => preview.updateShortcut(actionId, keyCombination, scope, isEnabled),
  );
};

export const updateUserSettings = (settings: UserSettings) =>
  invokeCommand<UserSettings>('update_user_settings', { settings }, () => preview.updateUserSettings(settings));

export const validateShortcutBinding = async (actionId: string, keyCombination: string, scope: ShortcutScope) => {
  refuseGlobalDeletion(actionId, scope);
  return invokeCommand<string>(
    'validate_shortcut_binding',
    { actionId, keyCombination, scope },
    () => preview.validateShortcut(actionId, keyCombination),
  );
};

// ----- Run as tasks -----

export const applyRemotePreviewToDisk = (projectId: string, relativePaths?: string[] | null) =>
  invokeCommand<SyncResult>(
    'apply_remote_preview_to_disk',
    { projectId, relativePaths: relativePaths ?? null },
    () => preview.syncResult(projectId, 'Applied remote preview changes to local disk (preview)'),
  );

export const authenticateDropboxToken = (accessToken: string, destinationFolder?: string | null) =>
  invokeCommand<StorageConnection>(
    'authenticate_dropbox_token',
    { accessToken, refreshToken: null, destinationFolder: destinationFolder ?? null },
    () => preview.tokenConnection('dropbox', destinationFolder ?? null),
  );

export const authenticateGithubPat = (token: string) =>
  invokeCommand<ConnectionResult>('authenticate_github_pat', { token }, preview.githubSignIn);

export const authenticateGoogleDriveToken = (accessToken: string, destinationFolder?: string | null) =>
  invokeCommand<StorageConnection>(
    'authenticate_google_drive_token',
    { accessToken, refreshToken: null, destinationFolder: destinationFolder ?? null },
    () => preview.tokenConnection('google_drive', destinationFolder ?? null),
  );

export const connectIcloudDrive = (customContainerRoot?: string | null) => {
  const root = emptyToNull(customContainerRoot);
  return invokeCommand<StorageConnection>('connect_icloud_drive', { customContainerRoot: root }, () => preview.icloudConnection(root));
};

export const createGithubContextRepository = (connectionId: string, repoName?: string | null, isPrivate = true) => {
  const name = repoName ?? null;
  return invokeCommand<GitHubRepo>(
    'create_github_context_repository',
    { connectionId, repoName: name, private: isPrivate },
    () => preview.createGithubRepository(name, isPrivate),
  );
};

export const discoverRemoteWorkspaces = (connectionId?: string | null) =>
  invokeCommand<Project[]>('discover_remote_workspaces', { connectionId: connectionId ?? null }, preview.emptyList<Project>);

export const executeProjectRestore = (projectId: string, options?: RestoreOptions | null) =>
  invokeCommand<RestoreResult>('execute_project_restore', { projectId, options: options ?? null }, () => preview.executeRestore(projectId));

export const executeShortcutAction = (actionId: string, projectId?: string) =>
  invokeCommand<ShortcutActionResult>(
    'execute_shortcut_action',
    projectId === undefined ? { actionId } : { actionId, projectId },
    () => preview.executeShortcutAction(actionId),
  );

export const executeTrayAction = (action: string, projectId: string | null, durationSecs?: number) =>
  invokeCommand<TrayActionResult>(
    'execute_tray_action',
    durationSecs === undefined ? { action, projectId } : { action, projectId, durationSecs },
    () => preview.executeTrayAction(action),
  );

export const getConflictDiff = (projectId: string, relativePath: string) =>
  invokeCommand<ConflictDiff>('get_conflict_diff', { projectId, relativePath }, () => preview.conflictDiff(relativePath));

export const getDropboxConnectionHealth = (connectionId: string) =>
  invokeCommand<ConnectionHealth>('get_dropbox_connection_health', { connectionId }, preview.health);

export const getGithubConnectionHealth = (connectionId: string) =>
  invokeCommand<ConnectionHealth>('get_github_connection_health', { connectionId }, preview.health);

export const getGoogleDriveConnectionHealth = (connectionId: string) =>
  invokeCommand<ConnectionHealth>('get_google_drive_connection_health', { connectionId }, preview.health);

export const getIcloudConnectionHealth = (connectionId: string) =>
  invokeCommand<ConnectionHealth>('get_icloud_connection_health', { connectionId }, preview.health);

export const ingestRemotePreviewOnly = (projectId: string) =>
  invokeCommand<SyncResult>(
    'ingest_remote_preview_only',
    { projectId },
    () => preview.syncResult(projectId, 'Ingested 0 change(s) into App Preview Mode (local disk untouched)'),
  );

export const listGithubRepositories = (connectionId: string) =>
  invokeCommand<GitHubRepo[]>('list_github_repositories', { connectionId }, preview.githubRepositories);

// The pickers answer null when the user cancels; a failure is also written to the console.
function picker(command: string, failureText: string) {
  return async (defaultPath?: string | null) => {
    try {
      return await invokeCommand<string | null>(command, { defaultPath: defaultPath ?? null }, () => null);
    } catch (error) {
      console.error(failureText, error);
      throw error;
    }
  };
}

export const pickProjectDirectory = picker('pick_project_directory', 'Failed to open native project directory picker:');

export const pickProjectFile = picker('pick_project_file', 'Failed to open native project file picker:');

export const pollGithubDeviceFlow = (deviceCode: string) =>
  invokeCommand<ConnectionResult>('poll_github_device_flow', { clientId: null, deviceCode }, preview.githubSignIn);

export const previewProjectRestore = (projectId: string) =>
  invokeCommand<RestorePreview>('preview_project_restore', { projectId }, preview.restorePreview);

export const probeGithubRepository = (connectionId: string) =>
  invokeCommand<RepositoryProbeResult>('probe_github_repository', { connectionId }, preview.probeRepository);

export const readProjectContextFile = (projectId: string, relativePath: string) =>
  invokeCommand<ContextFileContent>('read_project_context_file', { projectId, relativePath }, () => preview.readContextFile(relativePath));

export const rebuildProjectFromCloudManifest = (projectId: string) =>
  invokeCommand<ManifestRebuildReport>('rebuild_project_from_cloud_manifest', { projectId }, () => preview.rebuildReport(projectId));

export const resolveProjectConflict = (projectId: string, relativePath: string, choice: ConflictResolutionChoice) =>
  invokeCommand<ConflictResolutionResult>(
    'resolve_project_conflict',
    { projectId, relativePath, choice },
    () => preview.resolveConflict(projectId, relativePath, choice),
  );

export const resolveReconciliationItems = (projectId: string, resolutions: ReconciliationResolutionItem[]) =>
  invokeCommand<SyncResult>(
    'resolve_reconciliation_items',
    { projectId, resolutions },
    () => preview.syncResult(projectId, 'Applied reconciliation resolutions (0 committed, 0 deleted)'),
  );

export const startGithubDeviceFlow = () =>
  invokeCommand<DeviceCodeResponse>('start_github_device_flow', { clientId: null }, preview.deviceCode);

export const switchStorageProvider = (projectId: string, targetConnectionId: string, migrationMode: StorageMigrationMode) =>
  invokeCommand<StorageSwitchResult>(
    'switch_storage_provider',
    { projectId, targetConnectionId, migrationMode },
    () => preview.switchStorage(projectId, targetConnectionId, migrationMode),
  );

export const syncProjectFromRemote = (projectId: string) =>
  invokeCommand<SyncResult>('sync_project_from_remote', { projectId }, () => preview.syncRun(projectId));

export const syncProjectToRemote = (projectId: string, customCommitMsg?: string | null) =>
  invokeCommand<SyncResult>(
    'sync_project_to_remote',
    { projectId, customCommitMsg: customCommitMsg ?? null },
    () => preview.syncRun(projectId),
  );

export const triggerImmediateSync = (projectId?: string) =>
  invokeCommand<SyncResult[]>('trigger_immediate_sync', projectId === undefined ? {} : { projectId }, preview.emptyList<SyncResult>);

/** With `expectedContentHash`, the write is refused (CONFLICT_ERROR) when the file on disk no longer has that hash. */
export const writeProjectContextFile = (projectId: string, relativePath: string, content: string, expectedContentHash?: string | null) =>
  invokeCommand<ContextFileContent>(
    'write_project_context_file',
    { projectId, relativePath, content, expectedContentHash: expectedContentHash ?? null },
    () => preview.writeContextFile(relativePath, content),
  );

// ----- Complete OAuth sign-ins -----

export const startDropboxOauthFlow = (redirectPort?: number | null, destinationFolder?: string | null) =>
  invokeCommand<StorageConnection>(
    'start_dropbox_oauth_flow',
    { redirectPort: redirectPort ?? null, destinationFolder: destinationFolder ?? null },
    () => preview.tokenConnection('dropbox', destinationFolder ?? null),
  );

export const startGoogleDriveOauthFlow = (redirectPort?: number | null, destinationFolder?: string | null) =>
  invokeCommand<StorageConnection>(
    'start_google_drive_oauth_flow',
    { redirectPort: redirectPort ?? null, destinationFolder: destinationFolder ?? null },
    () => preview.tokenConnection('google_drive', destinationFolder ?? null),
  );
