// Built-in answers for a page that runs without the desktop shell. State lives in memory
// only, from one load of the page to the next.
import { normalizeKeyCombination } from './shortcutKeys';
import type {
  AgentContextDestination,
  AppError,
  AppInfo,
  CanonicalSyncState,
  ConflictDiff,
  ConflictResolutionChoice,
  ConflictResolutionResult,
  ConnectionHealth,
  ConnectionResult,
  ContextFileContent,
  ContextInsight,
  ContextResourceType,
  ContextScanResult,
  CopyFolderResult,
  CopyResourceMode,
  CopyResourceResult,
  DatabaseDiagnostics,
  DatabaseStatus,
  DeviceCodeResponse,
  DiagnosticsBundle,
  GitHubRepo,
  ManifestRebuildReport,
  PlatformSupportStatus,
  Project,
  ProjectSyncStatus,
  ProviderCapabilities,
  ProviderConfigStatus,
  ProviderType,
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
  TrayProjectEntry,
  UpdateEnvironment,
  UserSettings,
} from './types';
import { APP_VERSION } from './version';

export const PREVIEW_DEVICE_ID = 'browser-dev-preview';
export const PREVIEW_HOME = '/home/preview';
export const PREVIEW_PROJECT_ID = 'preview-project-quillset';
export const PREVIEW_CONNECTION_ID = 'preview-connection-github';
// A pause "until resumed" in preview mode.
export const PREVIEW_PAUSE_FOREVER = '2999-12-31T23:59:59Z';

const SAMPLE_TIME = '2026-01-05T09:30:00Z';
const HUNDRED_YEARS_MS = 100 * 365.25 * 24 * 3600 * 1000;

interface ProjectPreviewState {
  syncPolicy: SyncPolicy;
  syncEnabled: boolean;
  pausedUntil: string | null;
  lastSyncedAt: string | null;
  // A halt's conflicts stand until a sync completes or they are resolved.
  haltStands: boolean;
}

interface ShortcutDefinition {
  actionId: string;
  name: string;
  description: string;
  supportedScopes: ShortcutScope[];
  keyCombination: string | null;
  scope: ShortcutScope;
}

const DEFAULT_SHORTCUTS: ShortcutDefinition[] = [
  { actionId: 'sync.now', name: 'Sync Now', description: 'Triggers immediate 3-way sync for active project', supportedScopes: ['app', 'global'], keyCombination: 'CommandOrControl+Shift+S', scope: 'global' },
  { actionId: 'sync.push', name: 'Sync to Remote', description: 'Forces evaluation of Sync to Remote', supportedScopes: ['app', 'global'], keyCombination: 'CommandOrControl+Shift+U', scope: 'global' },
  { actionId: 'sync.pull', name: 'Sync from Remote', description: 'Forces evaluation of Sync from Remote', supportedScopes: ['app', 'global'], keyCombination: 'CommandOrControl+Shift+D', scope: 'global' },
  { actionId: 'app.open_explorer', name: 'Open Context Explorer', description: 'Brings Quillset window to foreground', supportedScopes: ['global'], keyCombination: 'CommandOrControl+Shift+A', scope: 'global' },
  { actionId: 'sync.toggle_pause', name: 'Toggle Sync Pause', description: 'Pauses or resumes scheduled synchronization', supportedScopes: ['app', 'global'], keyCombination: null, scope: 'app' },
  { actionId: 'file.save', name: 'Save Active Context File', description: 'Saves active file with atomic write', supportedScopes: ['app'], keyCombination: 'CommandOrControl+S', scope: 'app' },
  { actionId: 'file.copy_full', name: 'Copy Context File', description: 'Copies entire active context file to clipboard', supportedScopes: ['app'], keyCombination: 'CommandOrControl+Shift+C', scope: 'app' },
];

function defaultShortcuts(): ShortcutSettingView[] {
  return DEFAULT_SHORTCUTS.map((definition) => ({
    id: `shortcut-${definition.actionId}`,
    actionId: definition.actionId,
    name: definition.name,
    description: definition.description,
    keyCombination: definition.keyCombination,
    scope: definition.scope,
    supportedScopes: [...definition.supportedScopes],
    isEnabled: true,
    isDestructive: false,
  }));
}

/** The desktop settings of a fresh installation. */
export function defaultUserSettings(): UserSettings {
  return {
    minimizeToTrayOnClose: true,
    notificationsEnabled: true,
    notifyOnConflict: true,
    notifyOnAuthExpiry: true,
    notifyOnProjectDiscovery: true,
    autoStartOnLogin: false,
    updatedAt: new Date().toISOString(),
  };
}

function sampleActivities(): SyncActivity[] {
  const conflict = { relativePath: 'AGENTS.md', baseHash: null, localHash: sampleHash('local'), remoteHash: sampleHash('remote'), reason: 'divergent_modifications', message: 'Both sides changed' };
  return [
    { id: 'preview-activity-3', projectId: PREVIEW_PROJECT_ID, status: 'conflict', summary: 'Sync halted: 1 conflict(s) detected with remote', detailsJson: JSON.stringify([conflict]), createdAt: '2026-01-05T10:15:00Z' },
    { id: 'preview-activity-1', projectId: PREVIEW_PROJECT_ID, status: 'success', summary: 'Synced 2 files to remote', detailsJson: null, createdAt: SAMPLE_TIME },
    { id: 'preview-activity-2', projectId: PREVIEW_PROJECT_ID, status: 'success', summary: 'Pulled 1 file from remote', detailsJson: null, createdAt: SAMPLE_TIME },
  ];
}

interface PreviewState {
  onboardingVersion: number;
  projects: Map<string, ProjectPreviewState>;
  shortcuts: ShortcutSettingView[];
  userSettings: UserSettings;
  activities: SyncActivity[];
  // Context files saved or deleted in this page load, by relative path.
  writtenFiles: Map<string, string>;
  deletedFiles: Set<string>;
}

function freshState(): PreviewState {
  return {
    onboardingVersion: 0,
    projects: new Map(),
    shortcuts: defaultShortcuts(),
    userSettings: defaultUserSettings(),
    activities: sampleActivities(),
    writtenFiles: new Map(),
    deletedFiles: new Set(),
  };
}

let state = freshState();

/** What a reload of the page does to the preview state; tests use it between cases. */
export function resetPreviewState(): void {
  state = freshState();
}

function previewError(code: string, message: string): AppError {
  return { code, message };
}

function projectState(projectId: string): ProjectPreviewState {
  let entry = state.projects.get(projectId);
  if (!entry) {
    const sample = projectId === PREVIEW_PROJECT_ID;
    // The sample history ends in a halt on AGENTS.md.
    entry = { syncPolicy: sample ? { type: 'interval', seconds: 900 } : { type: 'manual' }, syncEnabled: true, pausedUntil: null, lastSyncedAt: null, haltStands: sample };
    state.projects.set(projectId, entry);
  }
  return entry;
}

function isPaused(entry: ProjectPreviewState): boolean {
  return entry.pausedUntil !== null && Date.parse(entry.pausedUntil) > Date.now();
}

function sampleProject(): Project {
  return projectFromState({
    id: PREVIEW_PROJECT_ID,
    name: 'quillset-sample',
    canonicalIdentity: 'github.com/preview-user/quillset-sample',
    localPath: `${PREVIEW_HOME}/projects/quillset-sample`,
    storageConnectionId: PREVIEW_CONNECTION_ID,
    syncPolicy: { type: 'interval', seconds: 900 },
    syncEnabled: true,
    pausedUntil: null,
    remoteIngestPolicy: 'prompt_always',
    createdAt: SAMPLE_TIME,
    updatedAt: SAMPLE_TIME,
  });
}

function projectFromState(project: Project): Project {
  const entry = projectState(project.id);
  return { ...project, syncPolicy: entry.syncPolicy, syncEnabled: !isPaused(entry) && entry.syncEnabled, pausedUntil: entry.pausedUntil };
}

function projectById(projectId: string): Project {
  if (projectId === PREVIEW_PROJECT_ID) return sampleProject();
  return projectFromState({ ...sampleProject(), id: projectId, name: undefined, canonicalIdentity: null, localPath: `${PREVIEW_HOME}/projects/${projectId}` });
}

function newProject(localPath: string, storageConnectionId: string | null, syncPolicy: SyncPolicy | null): Project {
  const now = new Date().toISOString();
  const id = `preview-project-${Math.abs(hashText(localPath)).toString(16)}`;
  projectState(id).syncPolicy = syncPolicy ?? { type: 'manual' };
  return projectFromState({
    id,
    canonicalIdentity: null,
    localPath,
    storageConnectionId,
    syncPolicy: syncPolicy ?? { type: 'manual' },
    syncEnabled: true,
    pausedUntil: null,
    remoteIngestPolicy: 'prompt_always',
    createdAt: now,
    updatedAt: now,
  });
}

function hashText(text: string): number {
  let hash = 0;
  for (let i = 0; i < text.length; i += 1) hash = (hash * 31 + text.charCodeAt(i)) | 0;
  return hash;
}

function sampleHash(seed: string): string {
  let hex = '';
  let value = hashText(seed) >>> 0;
  while (hex.length < 64) {
    value = (Math.imul(value ^ (value >>> 15), 2246822507) + 0x9e3779b9) >>> 0;
    hex += value.toString(16).padStart(8, '0');
  }
  return hex.slice(0, 64);
}

function connection(providerType: ProviderType, accountName: string, destinationPath: string | null, id = `preview-connection-${providerType}`): StorageConnection {
  return { id, providerType, accountName, destinationPath, isActive: true };
}

function successSync(projectId: string, message: string): SyncResult {
  return { projectId, status: 'success', committedFiles: [], deletedFiles: [], conflicts: [], newRemoteVersion: null, operationsCount: 0, message };
}

function resourceTypeFor(relativePath: string): ContextResourceType {
  if (relativePath.includes('.cursor')) return 'rule';
  if (relativePath.includes('skill')) return 'skill';
  return 'file';
}

function fileContent(relativePath: string, content: string): ContextFileContent {
  return {
    relativePath,
    content,
    contentHash: sampleHash(content),
    sizeBytes: content.length,
    isBinary: false,
    isOversized: false,
    lineCount: content.trim() === '' ? 0 : content.trim().split('\n').length,
    charCount: content.length,
    resourceType: resourceTypeFor(relativePath),
  };
}

const SCAN_SAMPLES: Array<[string, ContextResourceType, number]> = [
  ['.agents/instructions.md', 'file', 1820],
  ['.agents/skills/code-review.md', 'skill', 1410],
  ['.cursor/rules/typescript-style.mdc', 'rule', 980],
  ['AGENTS.md', 'file', 1700],
];

function shortcutConflict(actionId: string, combination: string): AppError | undefined {
  const holder = state.shortcuts.find(
    (setting) => setting.actionId !== actionId && setting.isEnabled && (setting.keyCombination ?? '').toLowerCase() === combination.toLowerCase(),
  );
  return holder && previewError('CONFLICT_ERROR', `Key combination '${combination}' is already assigned to action '${holder.actionId}'`);
}

function normalizeForPreview(keyCombination: string): string {
  try {
    return normalizeKeyCombination(keyCombination);
  } catch (error) {
    throw previewError('VALIDATION_ERROR', (error as Error).message);
  }
}

function findShortcut(actionId: string): ShortcutSettingView {
  const setting = state.shortcuts.find((candidate) => candidate.actionId === actionId);
  if (!setting) throw previewError('NOT_FOUND', `Shortcut not found for action '${actionId}'`);
  return setting;
}

function diagnosticsBundle(): DiagnosticsBundle {
  return {
    system: { appVersion: APP_VERSION, osType: 'linux', osVersion: '', platformArch: 'x86_64', deviceId: PREVIEW_DEVICE_ID, dataDir: `${PREVIEW_HOME}/.quillset`, uptimeSeconds: 3600 },
    database: databaseDiagnostics(),
    watcher: { watchedProjectsCount: 1 },
    provider: { hasActiveConnection: true, providerType: 'github', isConnected: true, lastError: null },
    pendingChanges: [
      { id: 'preview-pending-1', projectId: PREVIEW_PROJECT_ID, projectName: 'quillset-sample', relativePath: 'AGENTS.md', changeType: 'modify', detectedAt: SAMPLE_TIME, retryCount: 0 },
    ],
    sanitizedLogs: [
      `${SAMPLE_TIME} INFO quillset: Quillset ${APP_VERSION} started in preview mode`,
      `${SAMPLE_TIME} INFO quillset::watcher: watching 1 project folder`,
      `${SAMPLE_TIME} INFO quillset::sync: project quillset-sample is in sync`,
    ],
    generatedAt: new Date().toISOString(),
    projects: [],
    recentActivities: [...state.activities],
  };
}

function databaseDiagnostics(): DatabaseDiagnostics {
  return {
    fileSizeBytes: 262144,
    schemaVersion: 3,
    integrityOk: true,
    integrityMessage: 'ok',
    lastBackupPath: null,
    tableCounts: { projects: 1, tracked_contexts: 4, file_states: 4, sync_activities: state.activities.length },
  };
}

const CAPABILITIES: Record<string, ProviderCapabilities> = {
  github: { supportsBatchAtomicCommit: true, supportsNativeHistory: true, supportsConcurrencyToken: false, supportsDirectFileWatch: false },
  google_drive: { supportsBatchAtomicCommit: false, supportsNativeHistory: true, supportsConcurrencyToken: true, supportsDirectFileWatch: false },
  dropbox: { supportsBatchAtomicCommit: false, supportsNativeHistory: true, supportsConcurrencyToken: true, supportsDirectFileWatch: false },
  icloud_drive: { supportsBatchAtomicCommit: false, supportsNativeHistory: false, supportsConcurrencyToken: false, supportsDirectFileWatch: true },
};

const ICLOUD_NOT_SUPPORTED =
  'iCloud Drive is only natively supported on macOS. On Linux/Windows, consider using a manually configured local folder or selecting a different storage provider (GitHub, Google Drive, Dropbox).';

const healthy = (): ConnectionHealth => ({ state: 'healthy', message: 'Connected (preview)', latencyMs: 42 });

export const preview = {
  appInfo: (): AppInfo => ({ name: 'Quillset', version: APP_VERSION, deviceId: PREVIEW_DEVICE_ID, dataDir: `${PREVIEW_HOME}/.quillset` }),
  databaseStatus: (): DatabaseStatus => ({ isConnected: true, schemaVersion: 1, dbPath: `${PREVIEW_HOME}/.quillset/quillset.db` }),
  openExternalUrl: (url: string): null => {
    // Only web addresses leave the page, as the desktop launcher allows.
    if (/^https?:\/\//i.test(url)) window.open(url, '_blank', 'noopener,noreferrer');
    return null;
  },
  getOnboardingVersion: (): number => state.onboardingVersion,
  setOnboardingVersion: (version: number): null => {
    state.onboardingVersion = version;
    return null;
  },
  listProjects: (): Project[] => [sampleProject()],
  registerProject: (localPath: string, storageConnectionId: string | null, syncPolicy: SyncPolicy | null): Project =>
    newProject(localPath, storageConnectionId, syncPolicy),
  bindLocalFolder: (projectId: string, localPath: string): Project => ({ ...projectById(projectId), localPath }),
  nothing: (): null => null,
  emptyList: <T>(): T[] => [],
  activeConnection: (): StorageConnection | null => null,
  scanProjectContext: (projectId: string): ContextScanResult => {
    const root = projectById(projectId).localPath ?? `${PREVIEW_HOME}/projects/${projectId}`;
    return {
      resources: SCAN_SAMPLES.filter(([relativePath]) => !state.deletedFiles.has(relativePath)).map(([relativePath, resourceType, sizeBytes]) => {
        const written = state.writtenFiles.get(relativePath);
        return {
          relativePath,
          canonicalPath: `${root}/${relativePath}`,
          resourceType,
          contentHash: written === undefined ? sampleHash(relativePath) : sampleHash(written),
          sizeBytes: written === undefined ? sizeBytes : written.length,
          isBinary: false,
          isOversized: false,
          warnings: [],
        };
      }),
    };
  },
  readContextFile: (relativePath: string): ContextFileContent => {
    const written = state.writtenFiles.get(relativePath);
    if (written !== undefined) return fileContent(relativePath, written);
    const name = relativePath.split('/').pop() || relativePath;
    return fileContent(relativePath, `# ${name}\n\nSample context shown in preview mode.\n\n- Keep answers short.\n- Follow the project's conventions.\n`);
  },
  writeContextFile: (relativePath: string, content: string): ContextFileContent => {
    state.writtenFiles.set(relativePath, content);
    return fileContent(relativePath, content);
  },
  deleteContextFile: (relativePath: string): null => {
    state.deletedFiles.add(relativePath);
    return null;
  },
  contextInsight: (relativePath: string): ContextInsight => {
    const path = relativePath.toLowerCase();
    const stats = { lineCount: 6, charCount: 120 };
    const base = { isExplicitConfig: false, globs: [] as string[], triggers: [] as string[], heuristics: [] as string[], stats };
    if (path.includes('.cursor') || path.endsWith('.mdc'))
      return { ...base, fileType: 'rule', scope: 'fileScoped', convention: 'Cursor Rule', isExplicitConfig: true, globs: ['**/*.ts'] };
    if (path.includes('skill')) return { ...base, fileType: 'skill', scope: 'projectLevel', convention: 'Agent Skill', isExplicitConfig: true };
    if (path.includes('copilot') || path.includes('claude.md') || path.includes('agents.md'))
      return { ...base, fileType: 'instruction', scope: 'projectLevel', convention: 'Project Instructions', isExplicitConfig: true };
    return { ...base, fileType: 'genericContext', scope: 'unspecified', convention: 'Generic Markdown Context' };
  },
  agentContextDestinations: (): AgentContextDestination[] => [
    { folder: '.agents', displayName: 'Quillset / AGENTS.md (.agents/)', presetType: 'agents', description: 'Universal multi-agent context folder' },
    { folder: '.cursor/rules', displayName: 'Cursor Rules (.cursor/rules/)', presetType: 'cursor', description: 'Cursor IDE project-specific rules' },
    { folder: '.github/instructions', displayName: 'GitHub Copilot (.github/instructions/)', presetType: 'copilot', description: 'GitHub Copilot workspace instructions' },
    { folder: '.claude', displayName: 'Claude Code (.claude/)', presetType: 'claude', description: 'Anthropic Claude Code context and memories' },
  ],
  copyContextResource: (destinationRelativePath: string, _mode: CopyResourceMode): CopyResourceResult => ({
    status: 'success',
    destinationPath: destinationRelativePath,
    existingContent: null,
  }),
  copyContextFolder: (sourceFolder: string, targetFolder: string | null, targetProjectPath: string | null): CopyFolderResult => ({
    sourceFolder,
    targetFolder: targetFolder ?? sourceFolder,
    targetProjectPath: targetProjectPath ?? `${PREVIEW_HOME}/projects/quillset-sample`,
    filesCopied: 2,
  }),
  resolveConflict: (projectId: string, relativePath: string, choice: ConflictResolutionChoice): ConflictResolutionResult => {
    projectState(projectId).haltStands = false;
    return {
      projectId,
      relativePath,
      resolvedHash: sampleHash(relativePath + choice.type),
      choice: choice.type,
      status: 'success',
      message:
        choice.type === 'keep_local'
          ? 'Resolved by keeping local version'
          : choice.type === 'keep_remote'
            ? 'Resolved by accepting remote version'
            : 'Resolved by writing merged content',
    };
  },
  executeRestore: (projectId: string): RestoreResult => ({
    projectId,
    restoredFiles: ['AGENTS.md', '.agents/instructions.md'],
    skippedFiles: [],
    backedUpFiles: [],
    status: 'success',
    message: 'Restore completed successfully',
  }),
  executeShortcutAction: (actionId: string): ShortcutActionResult => {
    const definition = DEFAULT_SHORTCUTS.find((candidate) => candidate.actionId === actionId);
    if (!definition) throw previewError('NOT_FOUND', `Unknown shortcut action '${actionId}'`);
    return { actionId, success: true, message: `Dispatched shortcut action '${definition.name}'`, data: null };
  },
  executeTrayAction: (action: string): TrayActionResult => {
    const messages: Record<string, string> = {
      sync_now: 'Sync triggered',
      sync_to_remote: 'Sync triggered',
      sync_from_remote: 'Sync triggered',
      pause_sync: 'Sync paused',
      resume_sync: 'Sync resumed',
    };
    const message = messages[action];
    return message
      ? { action, success: true, message, data: null }
      : { action, success: false, message: `Unknown tray action '${action}'`, data: null };
  },
  syncRun: (projectId: string): SyncResult => {
    Object.assign(projectState(projectId), { lastSyncedAt: new Date().toISOString(), haltStands: false });
    return successSync(projectId, 'Project is up to date (preview)');
  },
  syncResult: (projectId: string, message = 'Done (preview)'): SyncResult => successSync(projectId, message),
  setSyncPolicy: (projectId: string, syncPolicy: SyncPolicy): Project => {
    projectState(projectId).syncPolicy = syncPolicy;
    return projectById(projectId);
  },
  pause: (projectId: string, durationSeconds: number | null): Project => {
    projectState(projectId).pausedUntil =
      durationSeconds === null ? PREVIEW_PAUSE_FOREVER : new Date(Date.now() + durationSeconds * 1000).toISOString();
    return projectById(projectId);
  },
  resume: (projectId: string): Project => {
    projectState(projectId).pausedUntil = null;
    return projectById(projectId);
  },
  projectSyncStatus: (projectId: string): ProjectSyncStatus => {
    const entry = projectState(projectId);
    const paused = isPaused(entry);
    let remainingPauseSeconds: number | null = null;
    if (paused && entry.pausedUntil) {
      const left = Date.parse(entry.pausedUntil) - Date.now();
      remainingPauseSeconds = left > HUNDRED_YEARS_MS ? -1 : Math.floor(left / 1000);
    }
    return { isPaused: paused, remainingPauseSeconds, syncPolicy: entry.syncPolicy, syncEnabled: !paused, networkState: 'online' };
  },
  canonicalSyncState: (projectId: string): CanonicalSyncState => ({
    projectId,
    overallStatus: 'synced',
    // The sample files, as a project that synced (or never did) has them.
    items: SCAN_SAMPLES.map(([relativePath]) => ({ relativePath, status: projectState(projectId).lastSyncedAt ? 'synced' : 'local_only' })),
    pendingPushCount: 0,
    pendingPullCount: 0,
    conflictCount: 0,
    lastSyncedAt: projectState(projectId).lastSyncedAt,
  }),
  networkState: (): 'online' => 'online',
  providerCapabilities: (providerType: string): ProviderCapabilities => CAPABILITIES[providerType] ?? CAPABILITIES.github,
  providerConfigStatuses: (): ProviderConfigStatus[] =>
    (['github', 'google_drive', 'dropbox', 'icloud_drive'] as ProviderType[]).map((providerType) => ({
      providerType,
      isConfigured: true,
      statusLabel: 'Configured',
      details: 'Preview configuration',
    })),
  health: healthy,
  deviceCode: (): DeviceCodeResponse => ({
    device_code: 'preview-device-code',
    user_code: 'PREV-1234',
    verification_uri: 'https://github.com/login/device',
    expires_in: 900,
    interval: 5,
  }),
  githubSignIn: (): ConnectionResult => ({
    status: { status: 'complete' },
    connection: connection('github', 'preview-user', 'preview-user/quillset-context', PREVIEW_CONNECTION_ID),
    user: { login: 'preview-user' },
  }),
  githubRepositories: (): GitHubRepo[] => [
    { id: 1001, full_name: 'preview-user/quillset-context', private: true },
    { id: 1002, full_name: 'preview-user/dotfiles', private: true },
  ],
  createGithubRepository: (repoName: string | null, isPrivate: boolean): GitHubRepo => ({
    id: 1003,
    full_name: `preview-user/${repoName ?? 'quillset-context'}`,
    private: isPrivate,
  }),
  selectGithubRepository: (connectionId: string, repoFullName: string): StorageConnection => ({
    ...connection('github', 'preview-user', repoFullName, connectionId),
  }),
  probeRepository: () => ({ type: 'brand_new' as const }),
  tokenConnection: (providerType: ProviderType, destinationFolder: string | null): StorageConnection =>
    connection(providerType, providerType === 'dropbox' ? 'Preview Dropbox User' : 'preview.user@example.com', destinationFolder ?? (providerType === 'dropbox' ? '/Apps/Quillset' : 'Quillset')),
  icloudPlatformStatus: (): PlatformSupportStatus => ({ status: 'platform_not_supported', message: ICLOUD_NOT_SUPPORTED, isSupported: false }),
  icloudConnection: (customContainerRoot: string | null): StorageConnection =>
    connection('icloud_drive', 'Apple iCloud Drive', customContainerRoot ?? `${PREVIEW_HOME}/iCloud/Quillset`),
  switchStorage: (
    projectId: string,
    targetConnectionId: string,
    migrationMode: StorageMigrationMode,
  ): StorageSwitchResult => ({
    success: true,
    projectId,
    newStorageConnectionId: targetConnectionId,
    migrationMode,
    migratedFileCount: 0,
    message: `Successfully switched project storage provider to connection '${targetConnectionId}'`,
  }),
  restorePreview: (): RestorePreview => ({
    items: [
      { relativePath: 'AGENTS.md', sizeBytes: 1700, status: 'identical' },
      { relativePath: '.agents/instructions.md', sizeBytes: 1820, status: 'new' },
    ],
    totalFiles: 2,
    newFilesCount: 1,
    identicalFilesCount: 1,
    divergentFilesCount: 0,
    requiresConfirmation: false,
  }),
  conflictDiff: (relativePath: string): ConflictDiff => {
    const localContent = '# Project rules\n\nUse tabs.\nRun the tests.\n';
    const remoteContent = '# Project rules\n\nUse spaces.\nRun the tests.\n';
    return {
      relativePath,
      localContent,
      remoteContent,
      baseContent: null,
      localHash: sampleHash(localContent),
      remoteHash: sampleHash(remoteContent),
      baseHash: null,
      reason: 'divergent_modifications',
      diffLines: [
        { lineType: 'unchanged', localLineNum: 1, remoteLineNum: 1, content: '# Project rules' },
        { lineType: 'unchanged', localLineNum: 2, remoteLineNum: 2, content: '' },
        { lineType: 'deleted', localLineNum: 3, remoteLineNum: null, content: 'Use tabs.' },
        { lineType: 'added', localLineNum: null, remoteLineNum: 3, content: 'Use spaces.' },
        { lineType: 'unchanged', localLineNum: 4, remoteLineNum: 4, content: 'Run the tests.' },
      ],
    };
  },
  listShortcuts: (): ShortcutSettingView[] => state.shortcuts.map((setting) => ({ ...setting })),
  validateShortcut: (actionId: string, keyCombination: string): string => {
    findShortcut(actionId);
    const canonical = normalizeForPreview(keyCombination);
    const conflict = shortcutConflict(actionId, canonical);
    if (conflict) throw conflict;
    return canonical;
  },
  updateShortcut: (actionId: string, keyCombination: string | null, scope: ShortcutScope, isEnabled: boolean): ShortcutSettingView => {
    const setting = findShortcut(actionId);
    const canonical = keyCombination && keyCombination.trim() !== '' ? normalizeForPreview(keyCombination) : null;
    if (canonical && isEnabled) {
      const conflict = shortcutConflict(actionId, canonical);
      if (conflict) throw conflict;
    }
    Object.assign(setting, { keyCombination: canonical, scope, isEnabled });
    return { ...setting };
  },
  clearShortcut: (actionId: string): ShortcutSettingView => {
    const setting = findShortcut(actionId);
    Object.assign(setting, { keyCombination: null, scope: 'app', isEnabled: false });
    return { ...setting };
  },
  resetShortcuts: (): ShortcutSettingView[] => {
    state.shortcuts = defaultShortcuts();
    return state.shortcuts.map((setting) => ({ ...setting }));
  },
  trayMenuState: (): TrayMenuState => {
    const projects = [sampleProject()].map((project): TrayProjectEntry => {
      const entry = projectState(project.id);
      const paused = isPaused(entry);
      const state = entry.haltStands ? 'conflict' : paused ? 'paused' : 'synced';
      return { projectId: project.id, projectName: project.name ?? project.id, state, pendingChangesCount: 0, isPaused: paused, awaitingReview: [] };
    });
    // One sample project: in conflict or not.
    return projects.some((entry) => entry.state === 'conflict')
      ? { aggregateState: 'conflict', statusLabel: '! 1 conflict detected', projects }
      : { aggregateState: 'synced', statusLabel: '● All Synced', projects };
  },
  userSettings: (): UserSettings => ({ ...state.userSettings }),
  updateUserSettings: (settings: UserSettings): UserSettings => {
    state.userSettings = { ...settings };
    return { ...settings };
  },
  databaseDiagnostics,
  createBackup: (): string => `${PREVIEW_HOME}/.quillset/quillset.bak.20260105_093000`,
  diagnosticsBundle,
  exportDiagnostics: (): string => JSON.stringify(diagnosticsBundle(), null, 2),
  rebuildReport: (projectId: string): ManifestRebuildReport => ({
    projectId,
    projectName: 'quillset-sample',
    cloudManifestVersion: 1,
    trackedResourcesFound: 4,
    fileStatesRebuilt: 4,
    diskFilesMatched: 3,
    diskFilesMissing: 1,
    pendingChangesCleared: 0,
    status: 'success',
    message: 'Rebuilt 4 resources and 4 file states from cloud manifest',
  }),
  listActivities: (projectId: string | null, limit: number | null): SyncActivity[] =>
    state.activities.filter((activity) => !projectId || activity.projectId === projectId).slice(0, limit ?? 50),
  clearActivities: (): number => {
    const cleared = state.activities.length;
    state.activities = [];
    return cleared;
  },
  updateEnvironment: (): UpdateEnvironment => ({
    packageType: 'dev',
    supportsInAppUpdate: false,
    currentVersion: APP_VERSION,
    downloadUrl: 'https://example.invalid/quillset/releases',
  }),
};
