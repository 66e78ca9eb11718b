// The JSON records that cross between the back end and the front end. They are read as the
// back end writes them: no conversion happens at run time.

export type ErrorCode =
  | 'DATABASE_ERROR'
  | 'MIGRATION_ERROR'
  | 'IO_ERROR'
  | 'SECURITY_VIOLATION'
  | 'CONFIG_ERROR'
  | 'VALIDATION_ERROR'
  | 'PROVIDER_ERROR'
  | 'NOT_FOUND'
  | 'CONFLICT_ERROR'
  | 'SERIALIZATION_ERROR'
  | 'INTERNAL_ERROR'
  | 'UNSUPPORTED_FORMAT'
  | 'STALE_REMOTE_ERROR';

export interface AppError {
  code: ErrorCode | string;
  message: string;
  details?: string;
}

export type ProviderType = 'github' | 'google_drive' | 'icloud_drive' | 'dropbox';
export type RemoteIngestPolicy = 'prompt_always' | 'apply_to_local' | 'app_preview_only';
export type IngestPolicyOption = 'PromptAlways' | 'ApplyToLocal' | 'AppPreviewOnly';
export type ProjectKind = 'LOCAL_AND_CLOUD' | 'LOCAL_ONLY' | 'CLOUD_ONLY';

export type SyncPolicy = { type: 'manual' } | { type: 'interval'; seconds: number } | { type: 'immediate' };

export interface Project {
  id: string;
  name?: string;
  canonicalIdentity: string | null;
  localPath: string | null;
  storageConnectionId: string | null;
  syncPolicy: SyncPolicy;
  syncEnabled: boolean;
  pausedUntil: string | null;
  remoteIngestPolicy: RemoteIngestPolicy;
  createdAt: string;
  updatedAt: string;
}

export interface StorageConnection {
  id: string;
  providerType: ProviderType | string;
  accountName: string | null;
  destinationPath: string | null;
  isActive: boolean;
}

export type ConnectionHealthState = 'healthy' | 'degraded' | 'disconnected' | 'error';

export interface ConnectionHealth {
  state: ConnectionHealthState;
  message?: string;
  latencyMs?: number;
}

export interface AgentContextDestination {
  folder: string;
  displayName: string;
  presetType: 'agents' | 'cursor' | 'copilot' | 'claude' | 'gemini' | 'custom' | string;
  description?: string;
}

export interface AppInfo {
  name: string;
  version: string;
  deviceId: string;
  dataDir: string;
}

export type CanonicalSyncStatus =
  | 'local_only'
  | 'synced'
  | 'local_changes'
  | 'remote_changes'
  | 'syncing'
  | 'conflict'
  | 'error'
  | 'offline';

export interface CanonicalSyncItem {
  relativePath: string;
  status: CanonicalSyncStatus;
}

export interface CanonicalSyncState {
  projectId: string;
  overallStatus: CanonicalSyncStatus;
  items: CanonicalSyncItem[];
  pendingPushCount: number;
  pendingPullCount: number;
  conflictCount: number;
  lastSyncedAt: string | null;
  activeProvider?: string;
  errorMessage?: string;
  /** Set while a running sync waits out a pause the storage service asked for (its length). */
  waitingSeconds?: number;
}

export type ConflictKind =
  | 'divergent_modifications'
  | 'local_deleted_remote_modified'
  | 'local_modified_remote_deleted'
  | 'divergent_creations';

export interface SyncConflict {
  relativePath: string;
  baseHash: string | null;
  localHash: string | null;
  remoteHash: string | null;
  reason: ConflictKind;
  message: string;
}

export type CanonicalSyncEvent =
  | { eventType: 'syncStarted'; payload: { projectId: string; providerType: string } }
  | {
      eventType: 'syncCompleted';
      payload: { projectId: string; committedCount?: number; deletedCount?: number; newRemoteVersion?: string | null };
    }
  | { eventType: 'syncConflictDetected'; payload: { projectId: string; conflicts: SyncConflict[] } }
  | { eventType: 'syncError'; payload: { projectId: string; errorCode?: string; errorMessage: string } }
  | { eventType: 'statusChanged' | 'syncProgress'; payload: Record<string, unknown> };

export interface DiffLine {
  lineType: 'unchanged' | 'added' | 'deleted' | 'modified';
  localLineNum: number | null;
  remoteLineNum: number | null;
  content: string;
}

export interface ConflictDiff {
  relativePath: string;
  localContent: string;
  remoteContent: string;
  baseContent: string | null;
  localHash: string | null;
  remoteHash: string | null;
  baseHash: string | null;
  reason: ConflictKind;
  diffLines: DiffLine[];
  // "direct_remote_edit": the remote side was changed in the store by another program.
  remoteOrigin?: string;
}

export type ConflictResolutionChoice =
  | { type: 'keep_local' }
  | { type: 'keep_remote' }
  | { type: 'merge'; merged_content: string };

export type SyncActivityStatus = 'success' | 'conflict' | 'failed' | 'in_progress' | 'already_syncing';

export interface ConflictResolutionResult {
  projectId: string;
  relativePath: string;
  resolvedHash: string;
  choice: string;
  status: SyncActivityStatus;
  message: string;
}

export interface GitHubUser {
  login: string;
}

export interface GitHubRepo {
  id: number;
  full_name: string;
  private: boolean;
}

export type DevicePollStatus =
  | { status: 'pending' | 'slow_down' | 'complete' | 'expired' | 'denied' }
  | { status: 'error'; message: string };

export interface ConnectionResult {
  status: DevicePollStatus;
  connection: StorageConnection | null;
  user: GitHubUser | null;
}

export interface ContextFileContent {
  relativePath: string;
  content: string;
  contentHash: string;
  sizeBytes: number;
  isBinary: boolean;
  isOversized: boolean;
  lineCount: number;
  charCount: number;
  resourceType?: ContextResourceType;
}

export type ContextFileType = 'rule' | 'instruction' | 'prompt' | 'skill' | 'genericContext';
export type InsightScope = 'projectLevel' | 'fileScoped' | 'global' | 'unspecified';

export interface ContextInsight {
  fileType: ContextFileType;
  scope: InsightScope;
  convention: string;
  isExplicitConfig: boolean;
  globs: string[];
  triggers: string[];
  heuristics: string[];
  stats: { lineCount: number; charCount: number };
}

export type ContextResourceType =
  | 'file'
  | 'rule'
  | 'prompt'
  | 'skill'
  | 'session'
  | 'conversation'
  | { custom: string };

export interface ScannedResource {
  relativePath: string;
  canonicalPath: string;
  resourceType: ContextResourceType;
  contentHash: string;
  sizeBytes: number;
  isBinary: boolean;
  isOversized: boolean;
  warnings: string[];
}

export interface ContextScanResult {
  resources: ScannedResource[];
}

export interface CopyFolderResult {
  sourceFolder: string;
  targetFolder: string;
  targetProjectPath: string | null;
  filesCopied: number;
}

export interface CopyResourceResult {
  status: 'success' | 'collision_detected';
  destinationPath: string;
  existingContent: string | null;
}

export type CopyResourceMode = 'create_new' | 'overwrite' | 'append';

export interface DatabaseDiagnostics {
  fileSizeBytes: number;
  schemaVersion: number;
  integrityOk: boolean;
  integrityMessage?: string;
  lastBackupPath: string | null;
  tableCounts: Record<string, number>;
}

export interface DatabaseStatus {
  isConnected: boolean;
  schemaVersion: number;
  dbPath: string;
}

export interface DeviceCodeResponse {
  device_code: string;
  user_code: string;
  verification_uri: string;
  expires_in?: number;
  interval?: number;
}

export interface SystemDiagnostics {
  appVersion: string;
  osType: string;
  osVersion: string;
  platformArch: string;
  deviceId: string;
  dataDir: string;
  uptimeSeconds: number;
}

export interface WatcherHealth {
  watchedProjectsCount: number;
}

export interface ProviderDiagnostics {
  hasActiveConnection: boolean;
  providerType: string | null;
  isConnected: boolean;
  lastError: string | null;
}

export interface PendingChangeSummary {
  id: string;
  projectId: string;
  projectName: string;
  relativePath: string;
  changeType: 'create' | 'modify' | 'delete';
  detectedAt: string;
  retryCount: number;
}

export interface DiagnosticsBundle {
  system: SystemDiagnostics;
  database: DatabaseDiagnostics;
  watcher: WatcherHealth;
  provider: ProviderDiagnostics;
  pendingChanges: PendingChangeSummary[];
  sanitizedLogs: string[];
  generatedAt?: string;
  projects?: unknown[];
  recentActivities?: SyncActivity[];
}

export interface ManifestRebuildReport {
  projectId: string;
  projectName: string;
  cloudManifestVersion: number;
  trackedResourcesFound: number;
  fileStatesRebuilt: number;
  diskFilesMatched: number;
  diskFilesMissing: number;
  pendingChangesCleared: number;
  status: string;
  message: string;
}

export interface PlatformSupportStatus {
  status: string;
  message: string;
  isSupported: boolean;
}

export interface ProjectSyncStatus {
  isPaused: boolean;
  remainingPauseSeconds: number | null;
  syncPolicy: SyncPolicy;
  syncEnabled?: boolean;
  networkState?: string;
}

export interface ProviderCapabilities {
  supportsBatchAtomicCommit: boolean;
  supportsNativeHistory: boolean;
  supportsConcurrencyToken: boolean;
  supportsDirectFileWatch: boolean;
}

export interface ProviderConfigStatus {
  providerType: ProviderType;
  isConfigured: boolean;
  statusLabel: string;
  details: string;
}

export type ReconciliationDecisionType =
  | 'keep_remote_only'
  | 'keep_local_only'
  | 'delete_from_both'
  | 'restore_locally'
  | 'apply_move_or_rename';

export interface ReconciliationDecision {
  id: string;
  relativePath: string;
  decisionType: ReconciliationDecisionType;
  remoteDestination?: string;
}

/** An incoming remote file awaiting review; `remoteHash` is empty when not known. */
export interface PlannedDownload {
  relativePath: string;
  remoteHash: string;
  baseHash: string | null;
  remoteVersionId: string | null;
  sizeBytes: number | null;
}

export type ReconciliationChoice = ReconciliationDecisionType | 'decide_later';

export interface ReconciliationResolutionItem {
  relativePath: string;
  choice: ReconciliationChoice;
  newPath?: string;
  expectedRemoteVersion?: string;
  expectedRemoteHash?: string;
}

export type RepositoryProbeResult =
  | { type: 'existing_quill_set_repo'; project_ids: string[] }
  | { type: 'brand_new' };

export type RestoreStrategy = 'overwrite' | 'keep_local' | 'backup_local';

export interface RestoreOptions {
  overwriteDivergent: boolean;
  strategies?: Record<string, RestoreStrategy>;
}

export interface RestorePreviewItem {
  relativePath: string;
  sizeBytes: number;
  status: 'new' | 'identical' | 'divergent';
}

export interface RestorePreview {
  items: RestorePreviewItem[];
  totalFiles: number;
  newFilesCount: number;
  identicalFilesCount: number;
  divergentFilesCount: number;
  requiresConfirmation: boolean;
}

export interface RestoreResult {
  projectId: string;
  restoredFiles: string[];
  skippedFiles: string[];
  backedUpFiles: string[];
  status: SyncActivityStatus;
  message: string;
}

export interface ShortcutActionResult {
  actionId: string;
  success: boolean;
  message: string;
  data: unknown;
}

export type ShortcutScope = 'app' | 'global';

export interface ShortcutSettingView {
  id: string;
  actionId: string;
  name: string;
  description: string;
  keyCombination: string | null;
  scope: ShortcutScope;
  supportedScopes: ShortcutScope[];
  isEnabled: boolean;
  isDestructive: boolean;
}

export type StorageMigrationMode = 'migrate' | 'start_fresh';

export interface StorageSwitchResult {
  success: boolean;
  projectId: string;
  newStorageConnectionId: string;
  migrationMode: StorageMigrationMode;
  migratedFileCount: number;
  message: string;
}

export interface SyncActivity {
  id: string;
  projectId: string | null;
  status: SyncActivityStatus;
  summary: string;
  detailsJson: string | null;
  createdAt: string;
}

export interface SyncResult {
  projectId: string;
  status: SyncActivityStatus;
  committedFiles: string[];
  deletedFiles: string[];
  conflicts: SyncConflict[];
  newRemoteVersion: string | null;
  operationsCount: number;
  message: string;
  /** Files moved aside instead of deleted here, by their backup's path; absent when none. */
  backupFiles?: string[];
}

export type TraySyncState = 'synced' | 'syncing' | 'pending' | 'conflict' | 'offline' | 'paused' | 'error';

export interface TrayActionResult {
  action: string;
  success: boolean;
  message: string;
  data: unknown;
}

export interface TrayProjectEntry {
  projectId: string;
  projectName: string;
  state: TraySyncState;
  pendingChangesCount: number;
  isPaused: boolean;
  /** The paths whose incoming change a halted sync holds back for review. */
  awaitingReview: string[];
}

export interface TrayMenuState {
  aggregateState: TraySyncState;
  statusLabel: string;
  projects: TrayProjectEntry[];
}

export interface UpdateEnvironment {
  packageType: string;
  supportsInAppUpdate: boolean;
  currentVersion: string;
  downloadUrl: string;
}

export interface UserSettings {
  minimizeToTrayOnClose: boolean;
  notificationsEnabled: boolean;
  notifyOnConflict: boolean;
  notifyOnAuthExpiry: boolean;
  notifyOnProjectDiscovery: boolean;
  autoStartOnLogin: boolean;
  updatedAt: string;
}

export type NetworkState = 'online' | 'offline';

/** Tab keys of the shell, in navigation order; "navigate-view" carries one of them. */
export type TabKey =
  | 'dashboard'
  | 'projects'
  | 'explorer'
  | 'storage'
  | 'activity'
  | 'shortcuts'
  | 'desktop'
  | 'diagnostics'
  | 'settings';
