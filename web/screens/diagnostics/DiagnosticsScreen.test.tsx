import { fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { DiagnosticsBundle, Project } from '../../bridge/types';
import { flush, installBridge, type CommandHandler } from '../../test/bridge';
import { holdAnswers } from '../../test/heldAnswers';
import { project } from '../shared/testFixtures';
import { DiagnosticsScreen, INTEGRITY_FAILED, INTEGRITY_PASSED } from './DiagnosticsScreen';
import type { ProviderConfigStatus } from '../../bridge/types';
import { buildConfigBadgeTone, diagnosticsExportFileName, formatByteSize, formatUptime, providerStatusLines, shownBuildStatuses } from './diagnosticsText';

describe('diagnostics texts', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1_048_575, '1024.0 KB'],
    [1_048_576, '1.00 MB'],
    [5_505_024, '5.25 MB'],
  ])('%d bytes read %s', (bytes, text) => {
    expect(formatByteSize(bytes)).toBe(text);
  });

  it.each([
    [0, '0m 0s'],
    [59, '0m 59s'],
    [3599, '59m 59s'],
    [3600, '1h 0m'],
    [3900, '1h 5m'],
    [86_399, '23h 59m'],
    [90_061, '1d 1h 1m'],
    [183_840, '2d 3h 4m'],
  ])('%d seconds of uptime read %s', (seconds, text) => {
    expect(formatUptime(seconds)).toBe(text);
  });

  it.each([
    [true, 'NOT CONFIGURED', 'success'],
    [false, 'NOT CONFIGURED', 'warning'],
    [false, 'UNAVAILABLE (macOS Only)', 'grey'],
    [false, 'unavailable', 'warning'],
  ] as const)('a build row configured=%s labelled %j gets a %s badge', (isConfigured, statusLabel, tone) => {
    expect(buildConfigBadgeTone({ isConfigured, statusLabel })).toBe(tone);
  });

  const row = (providerType: ProviderConfigStatus['providerType'], isConfigured: boolean): ProviderConfigStatus => ({ providerType, isConfigured, statusLabel: isConfigured ? 'CONFIGURED' : 'NOT CONFIGURED', details: '' });
  const rows = [row('github', true), row('google_drive', true), row('dropbox', false), row('icloud_drive', false)];
  it.each([
    [null, ['github']],
    ['github', ['github']],
    ['google_drive', ['github', 'google_drive']],
    ['dropbox', ['github']],
    ['icloud_drive', ['github']],
  ])('with the active connection on %s, the build rows shown are %j', (active, shown) => {
    expect(shownBuildStatuses(rows, active).map((status) => status.providerType)).toEqual(shown);
  });

  it('names the export after the UTC time with its separators replaced', () => {
    expect(diagnosticsExportFileName(new Date(Date.UTC(2026, 0, 5, 9, 30, 7, 45)))).toBe('quillset-diagnostics-2026-01-05T09-30-07-045Z.json');
  });

  it('derives a provider line only from an active connection or a provider type', () => {
    expect(providerStatusLines({ hasActiveConnection: false, providerType: null, isConnected: false, lastError: null })).toEqual([]);
    expect(providerStatusLines({ hasActiveConnection: true, providerType: null, isConnected: false, lastError: 'token expired' })).toEqual([
      { providerType: 'Storage Provider', status: 'configured', isOnline: false, consecutiveFailures: 0, lastErrorMessage: 'token expired' },
    ]);
  });
});

const bundle = (overrides: Partial<DiagnosticsBundle> = {}): DiagnosticsBundle => ({
  system: { appVersion: '0.1.13', osType: 'linux', osVersion: '', platformArch: 'x86_64', deviceId: 'dev-1', dataDir: '/data', uptimeSeconds: 90_061 },
  database: { fileSizeBytes: 1024, schemaVersion: 3, integrityOk: true, lastBackupPath: null, tableCounts: { tracked_contexts: 4 } },
  watcher: { watchedProjectsCount: 2 },
  provider: { hasActiveConnection: false, providerType: null, isConnected: false, lastError: null },
  pendingChanges: [],
  sanitizedLogs: ['one line'],
  ...overrides,
});

function renderDiagnostics(handlers: Record<string, CommandHandler> = {}, projects: Project[] = [project('p1', { name: 'Widgets' })]) {
  const bridge = installBridge({
    get_diagnostics_bundle: () => bundle(),
    list_projects: () => projects,
    get_provider_config_statuses: () => [],
    ...handlers,
  });
  render(<DiagnosticsScreen dataDir="/data" dbVersion={3} dbConnected deviceId="dev-1" projectCount={projects.length} />);
  return bridge;
}

const banner = () => screen.getAllByRole('alert').find((element) => element.closest('.qs-dialog') === null);

describe('DiagnosticsScreen', () => {
  it.each([
    [{ integrityOk: true }, INTEGRITY_PASSED],
    [{ integrityOk: false }, INTEGRITY_FAILED],
    [{}, INTEGRITY_FAILED],
    [null, INTEGRITY_FAILED],
    [{ integrityOk: 'true' }, INTEGRITY_FAILED],
  ])('an integrity answer %j reports %j', async (answer, text) => {
    const bridge = renderDiagnostics({ check_database_integrity: () => answer });
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Verify Integrity' }));
    await flush();
    expect(banner()).toHaveTextContent(text);
    // The snapshot is read again after the check.
    expect(bridge.callsOf('get_diagnostics_bundle')).toHaveLength(2);
  });

  it('shows the snapshot, the corruption badge and the fallbacks of empty sections', async () => {
    renderDiagnostics({
      get_diagnostics_bundle: () => bundle({ database: { fileSizeBytes: 0, schemaVersion: 3, integrityOk: false, lastBackupPath: null, tableCounts: {} } }),
      get_provider_config_statuses: () => Promise.reject(new Error('no')),
    });
    await flush();
    const sqlite = screen.getByRole('region', { name: 'SQLite Index' });
    expect(within(sqlite).getByText('Corruption Detected')).toBeInTheDocument();
    expect(within(sqlite).getByText('None yet')).toBeInTheDocument();
    expect(within(sqlite).getByText('0 files / 0 pending')).toBeInTheDocument();
    expect(within(screen.getByRole('region', { name: 'Core Runtime' })).getByText('1d 1h 1m')).toBeInTheDocument();
    expect(within(screen.getByRole('region', { name: 'Cloud Providers' })).getByText('0 connected')).toBeInTheDocument();
    expect(screen.getByText('No remote storage providers currently connected.')).toBeInTheDocument();
    expect(screen.getByText('Checking build configuration...')).toBeInTheDocument();
  });

  it('names the connected provider as the screens do and lists only the build rows that concern it', async () => {
    renderDiagnostics({
      get_diagnostics_bundle: () => bundle({ provider: { hasActiveConnection: true, providerType: 'icloud_drive', isConnected: true, lastError: null } }),
      get_provider_config_statuses: () => [
        { providerType: 'github', isConfigured: true, statusLabel: 'CONFIGURED (PAT Mode)', details: '' },
        { providerType: 'google_drive', isConfigured: true, statusLabel: 'CONFIGURED', details: '' },
        { providerType: 'dropbox', isConfigured: true, statusLabel: 'CONFIGURED', details: '' },
        { providerType: 'icloud_drive', isConfigured: false, statusLabel: 'UNAVAILABLE (macOS Only)', details: '' },
      ],
    });
    await flush();
    expect(within(screen.getByRole('region', { name: 'Cloud Providers' })).getByText('iCloud Drive')).toBeInTheDocument();
    const build = screen.getByRole('region', { name: 'Build Configuration' });
    expect(within(build).getByText('GITHUB')).toBeInTheDocument();
    expect(build).not.toHaveTextContent(/GOOGLE|DROPBOX|ICLOUD/);
  });

  it('saves the export as a JSON download holding exactly the answer', async () => {
    vi.setSystemTime(new Date(Date.UTC(2026, 0, 5, 9, 30, 7, 45)));
    const blobs: Blob[] = [];
    URL.createObjectURL = vi.fn((blob: Blob) => {
      blobs.push(blob);
      return 'blob:diagnostics';
    });
    URL.revokeObjectURL = vi.fn();
    const clicked: HTMLAnchorElement[] = [];
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push(this);
    });
    renderDiagnostics({ export_diagnostics_json: () => '{"generatedAt":"x"}' });
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Export Diagnostics JSON' }));
    await flush();
    expect(clicked.map((link) => [link.download, link.href])).toEqual([['quillset-diagnostics-2026-01-05T09-30-07-045Z.json', 'blob:diagnostics']]);
    expect(blobs[0].type).toBe('application/json');
    expect(await blobs[0].text()).toBe('{"generatedAt":"x"}');
    expect(banner()).toHaveTextContent('Sanitized diagnostics bundle exported successfully (all paths & tokens redacted).');
  });

  it('closes the rebuild dialog on a failure and shows the back end text', async () => {
    const bridge = renderDiagnostics({
      rebuild_project_from_cloud_manifest: () => Promise.reject({ code: 'NO_PROVIDER', message: 'No storage provider configured for project' }),
    });
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Rebuild Index...' }));
    const dialog = screen.getByRole('dialog');
    expect(within(dialog).getByRole('combobox')).toHaveValue('p1');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Start Rebuild' }));
    await flush();
    expect(bridge.callsOf('rebuild_project_from_cloud_manifest')).toEqual([{ projectId: 'p1' }]);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(banner()).toHaveTextContent('Rebuild failed: No storage provider configured for project');
  });

  it('reports a successful rebuild in the last report box', async () => {
    renderDiagnostics({
      rebuild_project_from_cloud_manifest: (args) => ({
        projectId: args.projectId, projectName: 'Widgets', cloudManifestVersion: 1, trackedResourcesFound: 5,
        fileStatesRebuilt: 5, diskFilesMatched: 4, diskFilesMissing: 1, pendingChangesCleared: 2, status: 'success', message: 'Rebuilt',
      }),
    });
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Rebuild Index...' }));
    fireEvent.click(screen.getByRole('button', { name: 'Start Rebuild' }));
    await flush();
    expect(banner()).toHaveTextContent('Index successfully reconstructed from cloud manifest! Recovered 5 files.');
    expect(within(screen.getByLabelText('Last Rebuild Report')).getByText('Missing Locally:').nextSibling).toHaveTextContent('1');
  });

  it('keeps Start Rebuild disabled with no project registered', async () => {
    renderDiagnostics({}, []);
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Rebuild Index...' }));
    expect(within(screen.getByRole('combobox')).queryAllByRole('option')).toHaveLength(0);
    expect(screen.getByRole('button', { name: 'Start Rebuild' })).toBeDisabled();
  });

  it('a snapshot asked before a backup never puts back the state from before it', async () => {
    let lastBackupPath: string | null = null;
    const bridge = renderDiagnostics({
      get_diagnostics_bundle: () => bundle({ database: { fileSizeBytes: 1024, schemaVersion: 3, integrityOk: true, lastBackupPath, tableCounts: {} } }),
      check_database_integrity: () => ({ integrityOk: true }),
      create_database_backup: () => (lastBackupPath = '/data/backups/quillset-1.db'),
    });
    await flush();
    const snapshots = holdAnswers(bridge, 'get_diagnostics_bundle');
    fireEvent.click(screen.getByRole('button', { name: 'Verify Integrity' }));
    await flush();
    fireEvent.click(screen.getByRole('button', { name: /Backup Snapshot/ }));
    await flush();
    expect(snapshots.held()).toBe(2);
    await snapshots.release(1);
    await snapshots.release(0);
    expect(within(screen.getByRole('region', { name: 'SQLite Index' })).getByText('/data/backups/quillset-1.db')).toBeInTheDocument();
  });

  it('keeps nothing of a failed load and says so', async () => {
    renderDiagnostics({ list_projects: () => Promise.reject(new Error('db')) });
    await flush();
    expect(banner()).toHaveTextContent('Failed to load system diagnostics.');
    expect(screen.getByText('No recent log lines in buffer.')).toBeInTheDocument();
  });
});
