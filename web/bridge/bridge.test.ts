import { describe, expect, it, vi } from 'vitest';
import { flush, installBridge } from '../test/bridge';
import * as commands from './commands';
import { listenCanonicalSyncEvents, listenContextChanged } from './events';
import { getErrorMessage, invokeCommand, isDesktopBridgeAvailable, whenListening, type Unlisten } from './invoke';
import { resetPreviewState } from './preview';
import { getProjectDisplayName, getProjectKind, toIngestPolicyOption } from './projects';

const P = 'project-1';

// Every wrapper with the exact argument object it must send. Defaulted optionals are null.
const wrapperCalls: Array<[string, () => Promise<unknown>, Record<string, unknown>]> = [
  ['bind_local_folder', () => commands.bindLocalFolder(P, '/work/a'), { projectId: P, localPath: '/work/a' }],
  ['check_database_integrity', () => commands.checkDatabaseIntegrity(), {}],
  ['clear_reconciliation_decisions', () => commands.clearReconciliationDecisions(P), { projectId: P }],
  ['clear_shortcut_setting', () => commands.clearShortcutSetting('sync.now'), { actionId: 'sync.now' }],
  ['clear_sync_activities', () => commands.clearSyncActivities(), {}],
  ['copy_context_folder', () => commands.copyContextFolder(P, '.agents'), { sourceProjectId: P, sourceFolderRelativePath: '.agents', targetProjectId: null, targetProjectPath: null, targetFolderRelativePath: null, overwrite: false }],
  ['copy_context_resource', () => commands.copyContextResource(P, 'AGENTS.md'), { projectId: P, sourceRelativePath: null, destinationRelativePath: 'AGENTS.md', content: null, mode: 'create_new' }],
  ['create_database_backup', () => commands.createDatabaseBackup(), {}],
  ['delete_project_context_file', () => commands.deleteProjectContextFile(P, 'a.md'), { projectId: P, relativePath: 'a.md', confirmed: true }],
  ['disconnect_github', () => commands.disconnectGithub('c1'), { connectionId: 'c1' }],
  ['disconnect_storage_connection', () => commands.disconnectStorageConnection('c1'), { connectionId: 'c1' }],
  ['export_diagnostics_json', () => commands.exportDiagnosticsJson(), {}],
  ['get_active_storage_connection', () => commands.getActiveStorageConnection(), {}],
  ['get_agent_context_destinations', () => commands.getAgentContextDestinations(P), { projectId: P }],
  ['get_app_info', () => commands.getAppInfo(), {}],
  ['get_canonical_sync_state', () => commands.getCanonicalSyncState(P), { projectId: P }],
  ['get_database_status', () => commands.getDatabaseStatus(), {}],
  ['get_diagnostics_bundle', () => commands.getDiagnosticsBundle(), {}],
  ['get_icloud_platform_status', () => commands.getIcloudPlatformStatus(''), { containerPath: null }],
  ['get_network_state', () => commands.getNetworkState(), {}],
  ['get_onboarding_version', () => commands.getOnboardingVersion(), {}],
  ['get_project_context_insight', () => commands.getProjectContextInsight(P, 'AGENTS.md'), { projectId: P, relativePath: 'AGENTS.md' }],
  ['get_project_sync_status', () => commands.getProjectSyncStatus(P), { projectId: P }],
  ['get_provider_capabilities', () => commands.getProviderCapabilities('github'), { providerType: 'github' }],
  ['get_provider_config_statuses', () => commands.getProviderConfigStatuses(), {}],
  ['get_tray_menu_state', () => commands.getTrayMenuState(), {}],
  ['get_update_environment', () => commands.getUpdateEnvironment(), {}],
  ['get_user_settings', () => commands.getUserSettings(), {}],
  ['list_projects', () => commands.listProjects(), {}],
  ['list_reconciliation_decisions', () => commands.listReconciliationDecisions(P), { projectId: P }],
  ['list_shortcut_settings', () => commands.listShortcutSettings(), {}],
  ['list_storage_connections', () => commands.listStorageConnections(), {}],
  ['list_sync_activities', () => commands.listSyncActivities(), { projectId: null, limit: null }],
  ['open_external_url', () => commands.openExternalUrl('https://example.com'), { url: 'https://example.com' }],
  ['pause_project_sync', () => commands.pauseProjectSync(P), { projectId: P, durationSeconds: null }],
  ['register_project', () => commands.registerProject('/work/a'), { localPath: '/work/a', storageConnectionId: null, syncPolicy: null }],
  ['remove_project', () => commands.removeProject(P), { id: P }],
  ['reset_shortcut_settings_to_defaults', () => commands.resetShortcutSettingsToDefaults(), {}],
  ['resume_project_sync', () => commands.resumeProjectSync(P), { projectId: P }],
  ['reveal_in_file_manager', () => commands.revealInFileManager('/work/a'), { projectPath: '/work/a', relativePath: null }],
  ['revoke_reconciliation_decision', () => commands.revokeReconciliationDecision(P, 'a.md'), { projectId: P, relativePath: 'a.md' }],
  ['scan_project_context', () => commands.scanProjectContext(P), { projectId: P, customSelection: null }],
  ['select_github_repository', () => commands.selectGithubRepository('c1', 'me/ctx'), { connectionId: 'c1', repoFullName: 'me/ctx' }],
  ['set_global_ingest_policy', () => commands.setGlobalIngestPolicy('ApplyToLocal'), { ingestPolicy: 'ApplyToLocal' }],
  ['set_onboarding_version', () => commands.setOnboardingVersion(1), { version: 1 }],
  ['set_project_sync_policy', () => commands.setProjectSyncPolicy(P, { type: 'immediate' }), { projectId: P, syncPolicy: { type: 'immediate' } }],
  ['untrack_context_path', () => commands.untrackContextPath(P, 'a.md'), { projectId: P, relativePath: 'a.md' }],
  ['update_shortcut_setting', () => commands.updateShortcutSetting('sync.toggle_pause', 'ctrl+alt+p', 'app', true), { actionId: 'sync.toggle_pause', keyCombination: 'ctrl+alt+p', scope: 'app', isEnabled: true }],
  ['update_user_settings', () => commands.updateUserSettings(userSettings), { settings: userSettingsValue() }],
  ['validate_shortcut_binding', () => commands.validateShortcutBinding('sync.toggle_pause', 'ctrl+alt+p', 'app'), { actionId: 'sync.toggle_pause', keyCombination: 'ctrl+alt+p', scope: 'app' }],
  ['apply_remote_preview_to_disk', () => commands.applyRemotePreviewToDisk(P), { projectId: P, relativePaths: null }],
  ['authenticate_dropbox_token', () => commands.authenticateDropboxToken('tok'), { accessToken: 'tok', refreshToken: null, destinationFolder: null }],
  ['authenticate_github_pat', () => commands.authenticateGithubPat('tok'), { token: 'tok' }],
  ['authenticate_google_drive_token', () => commands.authenticateGoogleDriveToken('tok'), { accessToken: 'tok', refreshToken: null, destinationFolder: null }],
  ['connect_icloud_drive', () => commands.connectIcloudDrive(''), { customContainerRoot: null }],
  ['create_github_context_repository', () => commands.createGithubContextRepository('c1'), { connectionId: 'c1', repoName: null, private: true }],
  ['discover_remote_workspaces', () => commands.discoverRemoteWorkspaces(), { connectionId: null }],
  ['execute_project_restore', () => commands.executeProjectRestore(P), { projectId: P, options: null }],
  ['execute_shortcut_action', () => commands.executeShortcutAction('sync.now', P), { actionId: 'sync.now', projectId: P }],
  ['execute_tray_action', () => commands.executeTrayAction('sync_now', null), { action: 'sync_now', projectId: null }],
  ['get_conflict_diff', () => commands.getConflictDiff(P, 'a.md'), { projectId: P, relativePath: 'a.md' }],
  ['get_dropbox_connection_health', () => commands.getDropboxConnectionHealth('c1'), { connectionId: 'c1' }],
  ['get_github_connection_health', () => commands.getGithubConnectionHealth('c1'), { connectionId: 'c1' }],
  ['get_google_drive_connection_health', () => commands.getGoogleDriveConnectionHealth('c1'), { connectionId: 'c1' }],
  ['get_icloud_connection_health', () => commands.getIcloudConnectionHealth('c1'), { connectionId: 'c1' }],
  ['ingest_remote_preview_only', () => commands.ingestRemotePreviewOnly(P), { projectId: P }],
  ['list_github_repositories', () => commands.listGithubRepositories('c1'), { connectionId: 'c1' }],
  ['pick_project_directory', () => commands.pickProjectDirectory(), { defaultPath: null }],
  ['pick_project_file', () => commands.pickProjectFile(), { defaultPath: null }],
  ['poll_github_device_flow', () => commands.pollGithubDeviceFlow('dev'), { clientId: null, deviceCode: 'dev' }],
  ['preview_project_restore', () => commands.previewProjectRestore(P), { projectId: P }],
  ['probe_github_repository', () => commands.probeGithubRepository('c1'), { connectionId: 'c1' }],
  ['read_project_context_file', () => commands.readProjectContextFile(P, 'a.md'), { projectId: P, relativePath: 'a.md' }],
  ['rebuild_project_from_cloud_manifest', () => commands.rebuildProjectFromCloudManifest(P), { projectId: P }],
  ['resolve_project_conflict', () => commands.resolveProjectConflict(P, 'a.md', { type: 'keep_local' }), { projectId: P, relativePath: 'a.md', choice: { type: 'keep_local' } }],
  ['resolve_reconciliation_items', () => commands.resolveReconciliationItems(P, []), { projectId: P, resolutions: [] }],
  ['start_github_device_flow', () => commands.startGithubDeviceFlow(), { clientId: null }],
  ['switch_storage_provider', () => commands.switchStorageProvider(P, 'c2', 'migrate'), { projectId: P, targetConnectionId: 'c2', migrationMode: 'migrate' }],
  ['sync_project_from_remote', () => commands.syncProjectFromRemote(P), { projectId: P }],
  ['sync_project_to_remote', () => commands.syncProjectToRemote(P), { projectId: P, customCommitMsg: null }],
  ['trigger_immediate_sync', () => commands.triggerImmediateSync(), {}],
  ['write_project_context_file', () => commands.writeProjectContextFile(P, 'a.md', 'hi'), { projectId: P, relativePath: 'a.md', content: 'hi', expectedContentHash: null }],
  ['start_dropbox_oauth_flow', () => commands.startDropboxOauthFlow(), { redirectPort: null, destinationFolder: null }],
  ['start_google_drive_oauth_flow', () => commands.startGoogleDriveOauthFlow(), { redirectPort: null, destinationFolder: null }],
];

function userSettingsValue() {
  return {
    minimizeToTrayOnClose: true,
    notificationsEnabled: true,
    notifyOnConflict: false,
    notifyOnAuthExpiry: true,
    notifyOnProjectDiscovery: true,
    autoStartOnLogin: false,
    updatedAt: '2026-01-01T00:00:00Z',
  };
}
const userSettings = userSettingsValue();

describe('command wrappers', () => {
  it('cover every command once and send exactly its keys, defaults as JSON null', async () => {
    expect(new Set(wrapperCalls.map(([name]) => name)).size).toBe(84);
    const bridge = installBridge();
    bridge.invoke.mockImplementation(async () => null);
    for (const [name, call, expected] of wrapperCalls) {
      bridge.invoke.mockClear();
      await call();
      expect(bridge.invoke, name).toHaveBeenCalledTimes(1);
      const [sentName, sentArgs] = bridge.invoke.mock.calls[0];
      expect(sentName).toBe(name);
      // Through JSON, as the shell receives it: a null must stay, a missing key must not appear.
      expect(JSON.parse(JSON.stringify(sentArgs)), name).toStrictEqual(expected);
    }
  });

  it('answer every command from preview data without the bridge', async () => {
    vi.spyOn(window, 'open').mockImplementation(() => null);
    expect(isDesktopBridgeAvailable()).toBe(false);
    for (const [name, call] of wrapperCalls) {
      await expect(call(), name).resolves.not.toBeUndefined();
    }
    expect(window.open).toHaveBeenCalledWith('https://example.com', '_blank', 'noopener,noreferrer');
  });

  it('pass a failed command on untouched: the AppError object, or the shell\'s text', async () => {
    const appError = { code: 'NOT_FOUND', message: "Project not found with ID 'p9'", details: 'x' };
    const bridge = installBridge({
      remove_project: () => Promise.reject(appError),
      bind_local_folder: () => Promise.reject('missing required key localPath'),
    });
    const failure = await commands.removeProject('p9').catch((error: unknown) => error);
    expect(failure).toBe(appError);
    expect(getErrorMessage(failure)).toBe("Project not found with ID 'p9'");
    const refusal = await commands.bindLocalFolder('p9', '').catch((error: unknown) => error);
    expect(getErrorMessage(refusal)).toBe('missing required key localPath');
    expect(bridge.invoke).toHaveBeenCalledTimes(2);
  });

  it('refuse a deletion action bound globally before anything is sent', async () => {
    const bridge = installBridge({ update_shortcut_setting: () => ({}), validate_shortcut_binding: () => 'x' });
    const calls = [
      () => commands.updateShortcutSetting('project.delete_from_project', 'ctrl+d', 'global', true),
      () => commands.validateShortcutBinding('file.delete_from_project', 'ctrl+d', 'global'),
    ];
    for (const call of calls) await expect(call()).rejects.toThrow('Destructive project file deletion cannot be bound to a global shortcut');
    expect(bridge.invoke).not.toHaveBeenCalled();
    delete window.__QUILLSET_BRIDGE__;
    await expect(calls[0]()).rejects.toThrow('Destructive project file deletion cannot be bound to a global shortcut');
    // The same action with the app scope does reach the shell.
    installBridge({ update_shortcut_setting: () => ({}) });
    await expect(commands.updateShortcutSetting('project.delete_from_project', 'ctrl+d', 'app', true)).resolves.toEqual({});
  });

  it('look for the bridge afresh at every call', async () => {
    await expect(commands.getNetworkState()).resolves.toBe('online');
    const bridge = installBridge({ get_network_state: () => 'offline' });
    await expect(commands.getNetworkState()).resolves.toBe('offline');
    expect(bridge.invoke).toHaveBeenCalledWith('get_network_state', {});
    await expect(invokeCommand('x', {}, () => 'fallback')).rejects.toMatchObject({ message: 'No handler for x' });
  });
});

describe('getErrorMessage', () => {
  const circular: Record<string, unknown> = {};
  circular.self = circular;
  it.each<[string, unknown, string]>([
    ['null', null, 'An unknown error occurred'],
    ['undefined', undefined, 'An unknown error occurred'],
    ['empty text', '', 'An unknown error occurred'],
    ['false', false, 'An unknown error occurred'],
    ['zero', 0, 'An unknown error occurred'],
    ['text', 'plain refusal', 'plain refusal'],
    ['Error', new Error('boom'), 'boom'],
    ['AppError', { code: 'IO_ERROR', message: 'disk full', details: 'd' }, 'disk full'],
    ['error key', { message: '', error: 'bad request' }, 'bad request'],
    ['other object', { code: 'X' }, '{"code":"X"}'],
    ['unserialisable object', circular, '[object Object]'],
    ['number', 42, '42'],
  ])('%s', (_label, value, expected) => {
    expect(getErrorMessage(value)).toBe(expected);
  });
});

describe('event subscriptions', () => {
  it('hand each payload to the handler until released', async () => {
    const bridge = installBridge();
    const handler = vi.fn();
    const unlisten = listenCanonicalSyncEvents(handler);
    await flush();
    const event = { eventType: 'syncStarted', payload: { projectId: P, providerType: 'github' } };
    bridge.emit('canonical-sync-event', event);
    expect(handler).toHaveBeenCalledWith(event);
    unlisten();
    expect(bridge.listenerCount('canonical-sync-event')).toBe(0);
  });

  it('leave no listener when released before the subscription completes', async () => {
    const bridge = installBridge();
    const release = vi.fn();
    let deliver: ((payload: unknown) => void) | undefined;
    let complete: ((release: Unlisten) => void) | undefined;
    bridge.listen.mockImplementation((_event, callback) => {
      deliver = callback;
      return new Promise<Unlisten>((resolve) => (complete = resolve));
    });
    const handler = vi.fn();
    const unlisten = listenContextChanged(handler);
    await flush();
    unlisten();
    deliver?.(null);
    complete?.(release);
    await flush();
    expect(release).toHaveBeenCalledTimes(1);
    unlisten();
    expect(release).toHaveBeenCalledTimes(1);
    expect(handler).not.toHaveBeenCalled();
  });

  it('tell when every subscription under way has its answer, a refused or an early released one too', async () => {
    const bridge = installBridge();
    const answers: Array<() => void> = [];
    bridge.listen.mockImplementation(() => new Promise<Unlisten>((resolve) => answers.push(() => resolve(() => {}))));
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    listenContextChanged(vi.fn());
    listenCanonicalSyncEvents(vi.fn())();
    bridge.listen.mockRejectedValueOnce('no event interface');
    listenCanonicalSyncEvents(vi.fn());
    const listening = vi.fn();
    void whenListening().then(listening);
    await flush();
    expect(answers).toHaveLength(1);
    expect(listening).not.toHaveBeenCalled();
    answers[0]();
    await flush();
    expect(listening).toHaveBeenCalledTimes(1);
    await expect(whenListening()).resolves.toBeUndefined();
  });

  it('do nothing without the bridge, and warn when subscribing fails', async () => {
    const handler = vi.fn();
    listenContextChanged(handler)();
    const bridge = installBridge();
    bridge.listen.mockRejectedValue('no event interface');
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    listenCanonicalSyncEvents(handler);
    await flush();
    expect(warn).toHaveBeenCalledWith('Failed to listen to canonical-sync-event:', 'no event interface');
    expect(handler).not.toHaveBeenCalled();
  });
});

describe('preview state', () => {
  it('reports a pause without duration as -1 seconds and forgets changes on reload', async () => {
    vi.setSystemTime(new Date('2026-03-01T12:00:00Z'));
    await commands.pauseProjectSync(P);
    expect(await commands.getProjectSyncStatus(P)).toMatchObject({ isPaused: true, remainingPauseSeconds: -1 });
    await commands.pauseProjectSync(P, 90);
    expect(await commands.getProjectSyncStatus(P)).toMatchObject({ isPaused: true, remainingPauseSeconds: 90 });
    await commands.syncProjectToRemote(P);
    expect((await commands.getCanonicalSyncState(P)).lastSyncedAt).toBe('2026-03-01T12:00:00.000Z');
    resetPreviewState();
    expect(await commands.getProjectSyncStatus(P)).toMatchObject({ isPaused: false, remainingPauseSeconds: null });
    expect((await commands.getCanonicalSyncState(P)).lastSyncedAt).toBeNull();
  });

  it('keeps shortcuts in memory: normalises, refuses a held combination, clears and resets', async () => {
    expect(await commands.updateShortcutSetting('sync.toggle_pause', ' shift+cmd+k ', 'app', true)).toMatchObject({
      keyCombination: 'CommandOrControl+Shift+K',
    });
    await expect(commands.validateShortcutBinding('sync.toggle_pause', 'ctrl+shift+s', 'app')).rejects.toMatchObject({
      message: "Key combination 'CommandOrControl+Shift+S' is already assigned to action 'sync.now'",
    });
    await expect(commands.validateShortcutBinding('sync.toggle_pause', 'ctrl+shift', 'app')).rejects.toMatchObject({
      message: 'Key combination must include at least one non-modifier key',
    });
    expect(await commands.clearShortcutSetting('sync.now')).toMatchObject({ keyCombination: null, isEnabled: false });
    // Once sync.now is disabled its combination is free.
    await expect(commands.validateShortcutBinding('sync.toggle_pause', 'ctrl+shift+s', 'app')).resolves.toBe('CommandOrControl+Shift+S');
    const reset = await commands.resetShortcutSettingsToDefaults();
    expect(reset).toHaveLength(7);
    expect(reset.find((s) => s.actionId === 'sync.now')).toMatchObject({ keyCombination: 'CommandOrControl+Shift+S', isEnabled: true });
  });

  it('scans four sample files of 5910 bytes and tracks onboarding in memory', async () => {
    const scan = await commands.scanProjectContext(P);
    expect(scan.resources.map((r) => r.relativePath).sort()).toEqual(['.agents/instructions.md', '.agents/skills/code-review.md', '.cursor/rules/typescript-style.mdc', 'AGENTS.md']);
    expect(scan.resources.reduce((sum, r) => sum + r.sizeBytes, 0)).toBe(5910);
    expect(await commands.getOnboardingVersion()).toBe(0);
    await commands.setOnboardingVersion(1);
    expect(await commands.getOnboardingVersion()).toBe(1);
  });
});

describe('project helpers', () => {
  const base = { id: 'id-7', name: undefined, canonicalIdentity: null, localPath: null, storageConnectionId: null };
  it.each([
    ['its name first', { ...base, name: 'Mine', canonicalIdentity: 'github.com/o/r', localPath: '/w/x' }, 'Mine'],
    ['the last identity segment before the folder', { ...base, canonicalIdentity: 'github.com/owner/repo', localPath: '/w/folder' }, 'repo'],
    ['the last folder of a path ending in a separator', { ...base, localPath: '/home/me/proj/' }, 'proj'],
    ['a Windows-style path', { ...base, localPath: 'C:\\work\\proj\\' }, 'proj'],
    ['the whole path when nothing is left', { ...base, localPath: '///' }, '///'],
    ['the id last', base, 'id-7'],
  ])('getProjectDisplayName takes %s', (_label, project, expected) => {
    expect(getProjectDisplayName(project)).toBe(expected);
  });

  it.each([
    [undefined, 'PromptAlways'],
    ['', 'PromptAlways'],
    ['something_else', 'PromptAlways'],
    ['apply_to_local', 'ApplyToLocal'],
    ['applyToLocal', 'ApplyToLocal'],
    ['APP_PREVIEW_ONLY', 'AppPreviewOnly'],
  ])('toIngestPolicyOption(%s) is %s', (value, expected) => {
    expect(toIngestPolicyOption(value)).toBe(expected);
  });

  it('getProjectKind tells local-and-cloud, local-only and cloud-only apart', () => {
    expect(getProjectKind({ localPath: '/a', storageConnectionId: 'c' })).toBe('LOCAL_AND_CLOUD');
    expect(getProjectKind({ localPath: '/a', storageConnectionId: null })).toBe('LOCAL_ONLY');
    expect(getProjectKind({ localPath: null, storageConnectionId: 'c' })).toBe('CLOUD_ONLY');
  });
});
