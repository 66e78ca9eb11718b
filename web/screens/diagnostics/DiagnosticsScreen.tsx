import { Activity, CheckCircle2, Cloud, Cpu, Database, Download, GitBranch, LifeBuoy, RefreshCw, ScrollText, Settings2, Wrench } from 'lucide-react';
import { Fragment, useCallback, useEffect, useState, type ReactNode } from 'react';
import {
  checkDatabaseIntegrity,
  createDatabaseBackup,
  exportDiagnosticsJson,
  getDiagnosticsBundle,
  getProviderConfigStatuses,
  listProjects,
  rebuildProjectFromCloudManifest,
} from '../../bridge/commands';
import { useAnswerGuard } from '../../bridge/answerGuard';
import { getErrorMessage } from '../../bridge/invoke';
import type { DiagnosticsBundle, ManifestRebuildReport, Project, ProviderConfigStatus } from '../../bridge/types';
import { APP_VERSION } from '../../bridge/version';
import { AlertBanner, Button, ScreenLayout } from '../../shell/elements';
import { useMounted } from '../shared/useTimers';
import {
  buildConfigBadgeTone,
  buildConfigProviderName,
  diagnosticsExportFileName,
  formatByteSize,
  formatUptime,
  providerStatusLines,
  shownBuildStatuses,
} from './diagnosticsText';
import { providerLabel } from '../overview/activityText';
import { RebuildIndexDialog } from './RebuildIndexDialog';
import { saveTextAsDownload } from './saveDownload';
import '../shared/workspace.css';
import './diagnostics.css';

export const INTEGRITY_PASSED = 'Database integrity check passed! No corruption detected (PRAGMA integrity_check = ok).';
export const INTEGRITY_FAILED = 'Database integrity check failed! Potential corruption detected.';

export interface DiagnosticsScreenProps {
  dataDir?: string;
  dbVersion?: number;
  dbConnected?: boolean;
  deviceId?: string;
  projectCount: number;
}

type ScreenMessage = { type: 'success' | 'error' | 'info'; text: string };

const BADGE_CLASSES = { success: 'qs-badge-green', grey: '', warning: 'qs-badge-orange' } as const;

/** A path or identifier that may wrap after its separators, never inside a word. */
function Breakable({ text }: { text: string }) {
  const parts = text.split(/(?<=[/\\_.-])/);
  return (
    <>
      {parts.map((part, index) => (
        <Fragment key={index}>
          {part}
          {index < parts.length - 1 ? <wbr /> : null}
        </Fragment>
      ))}
    </>
  );
}

/** A `block` row puts its value on a line of its own, for a value as long as a path. */
function Row({ label, block = false, children }: { label: string; block?: boolean; children: ReactNode }) {
  return (
    <div className={block ? 'diag-row diag-row-block' : 'diag-row'}>
      <span className="qs-muted">{label}</span>
      <span className="diag-value">{children}</span>
    </div>
  );
}

function Card({ icon, title, badge, badgeClass = 'qs-badge-green', children }: { icon: ReactNode; title: string; badge?: ReactNode; badgeClass?: string; children: ReactNode }) {
  return (
    <section className="settings-card diag-card" aria-label={title}>
      <div className="diag-card-head">
        <h3 className="settings-card-title">
          {icon} {title}
        </h3>
        {badge !== undefined ? <span className={`qs-badge ${badgeClass}`}>{badge}</span> : null}
      </div>
      {children}
    </section>
  );
}

export function DiagnosticsScreen({ dataDir, dbVersion, dbConnected, deviceId, projectCount }: DiagnosticsScreenProps) {
  const mounted = useMounted();
  const loads = useAnswerGuard();
  const [bundle, setBundle] = useState<DiagnosticsBundle | null>(null);
  const [projects, setProjects] = useState<Project[]>([]);
  const [buildStatuses, setBuildStatuses] = useState<ProviderConfigStatus[]>([]);
  const [loading, setLoading] = useState(true);
  const [checking, setChecking] = useState(false);
  const [backingUp, setBackingUp] = useState(false);
  const [exporting, setExporting] = useState(false);
  const [rebuilding, setRebuilding] = useState(false);
  const [message, setMessage] = useState<ScreenMessage | null>(null);
  const [selectedRebuildProjectId, setSelectedRebuildProjectId] = useState('');
  const [rebuildReport, setRebuildReport] = useState<ManifestRebuildReport | null>(null);
  const [rebuildDialogOpen, setRebuildDialogOpen] = useState(false);

  const loadDiagnostics = useCallback(async () => {
    // Only the snapshot asked last is shown: one asked before a backup or rebuild tells of before it.
    const wanted = loads.ask();
    const current = () => mounted.current && wanted();
    setLoading(true);
    try {
      const [snapshot, projectList, statuses] = await Promise.all([
        getDiagnosticsBundle(),
        listProjects(),
        getProviderConfigStatuses().catch(() => [] as ProviderConfigStatus[]),
      ]);
      if (!current()) return;
      setBundle(snapshot);
      setProjects(projectList);
      setBuildStatuses(statuses);
      if (projectList.length > 0) setSelectedRebuildProjectId((current) => current || projectList[0].id);
    } catch (error) {
      console.error('Failed to load diagnostics bundle:', error);
      if (current()) setMessage({ type: 'error', text: 'Failed to load system diagnostics.' });
    } finally {
      if (current()) setLoading(false);
    }
  }, [loads, mounted]);

  useEffect(() => {
    void loadDiagnostics();
  }, [loadDiagnostics]);

  // One maintenance action: its busy flag, the message its answer gives, or its fixed failure text.
  const runAction = async (setRunning: (running: boolean) => void, work: () => Promise<ScreenMessage>, failureLog: string, failureText: string) => {
    setRunning(true);
    try {
      setMessage(await work());
    } catch (error) {
      console.error(failureLog, error);
      setMessage({ type: 'error', text: failureText });
    } finally {
      setRunning(false);
    }
  };

  const verifyIntegrity = () =>
    runAction(
      setChecking,
      async () => {
        const report = await checkDatabaseIntegrity();
        void loadDiagnostics();
        // A pass is shown only when the answer says so.
        return report?.integrityOk === true ? { type: 'success', text: INTEGRITY_PASSED } : { type: 'error', text: INTEGRITY_FAILED };
      },
      'Integrity check failed:',
      'Database integrity check encountered an error.',
    );

  const backup = () =>
    runAction(
      setBackingUp,
      async () => {
        const path = await createDatabaseBackup();
        void loadDiagnostics();
        return { type: 'success', text: `Database snapshot backup created successfully: ${path}` };
      },
      'Failed to create database backup:',
      'Failed to create database backup snapshot.',
    );

  const exportJson = () =>
    runAction(
      setExporting,
      async () => {
        saveTextAsDownload(await exportDiagnosticsJson(), diagnosticsExportFileName(new Date()), 'application/json');
        return { type: 'success', text: 'Sanitized diagnostics bundle exported successfully (all paths & tokens redacted).' };
      },
      'Failed to export diagnostics JSON:',
      'Failed to export diagnostics bundle.',
    );

  const rebuild = async () => {
    if (!selectedRebuildProjectId) return;
    setRebuilding(true);
    setRebuildReport(null);
    try {
      const report = await rebuildProjectFromCloudManifest(selectedRebuildProjectId);
      setRebuildReport(report);
      setMessage({ type: 'success', text: `Index successfully reconstructed from cloud manifest! Recovered ${report.fileStatesRebuilt} files.` });
      void loadDiagnostics();
    } catch (error) {
      console.error('Rebuild from cloud manifest failed:', error);
      setMessage({ type: 'error', text: `Rebuild failed: ${getErrorMessage(error)}` });
    } finally {
      setRebuilding(false);
    }
  };

  if (loading && !bundle) {
    return (
      <ScreenLayout padded className="diagnostics-screen">
        <h2 className="diag-loading">Loading System Diagnostics...</h2>
      </ScreenLayout>
    );
  }

  const system = bundle?.system;
  const database = bundle?.database;
  const pendingChanges = bundle?.pendingChanges ?? [];
  const logs = bundle?.sanitizedLogs ?? [];
  const providerLines = providerStatusLines(bundle?.provider);
  const shownStatuses = shownBuildStatuses(buildStatuses, bundle?.provider?.providerType);
  const corrupted = database?.integrityOk === false;

  return (
    <ScreenLayout padded scrollable="y" maxWidth="wide" className="diagnostics-screen">
      <header className="qs-screen-head qs-head-row">
        <div>
          <h1 className="screen-title">System Health &amp; Diagnostics</h1>
          <p className="qs-muted">Zero-telemetry local inspection of daemon state, database integrity, storage health, and recovery tools.</p>
        </div>
        <div className="qs-row">
          <Button leftIcon={<RefreshCw size={14} aria-hidden="true" />} isLoading={loading} loadingText="Refreshing..." onClick={() => void loadDiagnostics()}>
            {' Refresh'}
          </Button>
          <Button variant="primary" leftIcon={<Download size={14} aria-hidden="true" />} isLoading={exporting} loadingText="Exporting..." onClick={() => void exportJson()}>
            {' Export Diagnostics JSON'}
          </Button>
        </div>
      </header>

      {message ? (
        <AlertBanner variant={message.type} onClose={() => setMessage(null)} className="qs-gap-top">
          {message.text}
        </AlertBanner>
      ) : null}

      <div className="diag-hero">
        <h2>AI Context Synchronization Engine</h2>
        <p>Universal, secure developer context synchronization across AI coding agents, machines, and storage providers. Zero proprietary backend required.</p>
      </div>

      <div className="diag-grid">
        <Card icon={<Cpu size={16} aria-hidden="true" />} title="Core Runtime" badge="Online">
          <Row label="Quillset Version:">v{system?.appVersion || APP_VERSION}</Row>
          <Row label="OS & Architecture:">
            {`${system?.osType || 'OS'} ${system?.osVersion || ''} (${system?.platformArch || 'arch'})`}
          </Row>
          <Row label="Daemon Uptime:">{formatUptime(system?.uptimeSeconds ?? 0)}</Row>
          <Row label="Device Identity:">
            <Breakable text={deviceId || system?.deviceId || 'bootstrap-device-init'} />
          </Row>
          <Row label="Data Directory:" block>
            <code className="qs-mono">
              <Breakable text={dataDir || system?.dataDir || '~/.quillset'} />
            </code>
          </Row>
        </Card>

        <Card
          icon={<Database size={16} aria-hidden="true" />}
          title="SQLite Index"
          badge={corrupted ? 'Corruption Detected' : `Schema v${dbVersion ?? database?.schemaVersion ?? 1}`}
          badgeClass={corrupted ? 'qs-badge-red' : 'qs-badge-green'}
        >
          <Row label="Connection:">{dbConnected === true ? 'Active (WAL)' : dbConnected === false ? 'Disconnected' : ''}</Row>
          <Row label="Projects Registered:">{projectCount}</Row>
          <Row label="Database Size:">{formatByteSize(database?.fileSizeBytes ?? 0)}</Row>
          <Row label="Last Backup:">
            <Breakable text={database?.lastBackupPath || 'None yet'} />
          </Row>
          <Row label="Tracked Files / Queue:">{`${database?.tableCounts?.tracked_contexts ?? 0} files / ${pendingChanges.length} pending`}</Row>
          <div className="diag-actions">
            <Button size="sm" fullWidth isLoading={checking} loadingText="Checking..." onClick={() => void verifyIntegrity()}>
              Verify Integrity
            </Button>
            <Button size="sm" fullWidth isLoading={backingUp} loadingText="Backing up..." onClick={() => void backup()}>
              Backup Snapshot
            </Button>
          </div>
        </Card>

        <Card icon={<GitBranch size={16} aria-hidden="true" />} title="Project Identity" badge="Git Normalized" badgeClass="qs-badge-blue">
          <Row label="Remote Normalizer:">Active (SSH/HTTPS)</Row>
          <Row label="Credentials:">Auto-Stripped</Row>
          <Row label="Normalization Standard:">RFC-3986 / Git Remote</Row>
          <Row label="Active Watchers:">{`${bundle?.watcher?.watchedProjectsCount ?? 0} active`}</Row>
        </Card>

        <Card icon={<Cloud size={16} aria-hidden="true" />} title="Cloud Providers" badge={`${providerLines.length} connected`} badgeClass="qs-badge-blue">
          {providerLines.length === 0 ? (
            <p className="qs-muted qs-small">No remote storage providers currently connected.</p>
          ) : (
            providerLines.map((line) => (
              <div key={line.providerType} className="diag-provider">
                <div className="qs-row qs-space-between">
                  <strong>{providerLabel(line.providerType)}</strong>
                  <span className={`qs-badge ${line.isOnline ? 'qs-badge-green' : 'qs-badge-orange'}`}>{line.isOnline ? 'Online' : 'Offline'}</span>
                </div>
                <div className="qs-muted qs-small">{`Status: ${line.status} | Failures: ${line.consecutiveFailures}`}</div>
                {line.lastErrorMessage ? <div className="qs-red qs-small">Error: {line.lastErrorMessage}</div> : null}
              </div>
            ))
          )}
        </Card>

        <Card icon={<Settings2 size={16} aria-hidden="true" />} title="Build Configuration" badge="OAuth / Native" badgeClass="qs-badge-purple">
          {shownStatuses.length === 0 ? (
            <p className="qs-muted qs-small">Checking build configuration...</p>
          ) : (
            shownStatuses.map((status) => (
              <div key={status.providerType} className="diag-build-row">
                <div>
                  <strong className="qs-small">{buildConfigProviderName(status.providerType)}</strong>
                  <div className="qs-muted qs-small">
                    <Breakable text={status.details} />
                  </div>
                </div>
                <span className={`qs-badge ${BADGE_CLASSES[buildConfigBadgeTone(status)]}`} data-tone={buildConfigBadgeTone(status)}>
                  {status.statusLabel}
                </span>
              </div>
            ))
          )}
        </Card>
      </div>

      <Card icon={<Activity size={16} aria-hidden="true" />} title="Pending Changes Queue" badge={`${pendingChanges.length} queued`} badgeClass="qs-badge-orange">
        <p className="qs-muted qs-small">File modifications and additions awaiting debounce or cloud synchronization.</p>
        {pendingChanges.length === 0 ? (
          <p className="qs-small">
            <CheckCircle2 size={14} aria-hidden="true" className="qs-green" /> Pending changes queue is empty. All local modifications are committed to index or synced.
          </p>
        ) : (
          <div className="qs-table-scroll">
            <table className="qs-table">
              <thead>
                <tr>
                  <th>Project</th>
                  <th>Relative Path</th>
                  <th>Change Type</th>
                  <th>Detected At</th>
                  <th>Retries</th>
                </tr>
              </thead>
              <tbody>
                {pendingChanges.map((change) => (
                  <tr key={change.id}>
                    <td>{change.projectName || change.projectId}</td>
                    <td>
                      <code className="qs-mono">{change.relativePath}</code>
                    </td>
                    <td>
                      <span className="qs-badge">{change.changeType}</span>
                    </td>
                    <td>{new Date(change.detectedAt).toLocaleTimeString()}</td>
                    <td>{change.retryCount}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        )}
      </Card>

      <Card icon={<LifeBuoy size={16} aria-hidden="true" />} title="Disaster Recovery: Rebuild Index from Cloud Manifest">
        <p className="qs-muted qs-small">
          If your local SQLite index is lost or corrupted, safely reconstruct tracked state from your remote cloud manifest without issuing deletions.
        </p>
        <Button variant="outline" className="diag-warning-button" leftIcon={<Wrench size={14} aria-hidden="true" />} onClick={() => setRebuildDialogOpen(true)}>
          Rebuild Index...
        </Button>
        {rebuildReport ? (
          <div className="diag-report" aria-label="Last Rebuild Report">
            <strong>Last Rebuild Report</strong>
            <Row label="Recovered Files:">{rebuildReport.fileStatesRebuilt}</Row>
            <Row label="Matched On Disk:">{rebuildReport.diskFilesMatched}</Row>
            <Row label="Missing Locally:">{rebuildReport.diskFilesMissing}</Row>
            <Row label="Pending Changes Cleared:">{rebuildReport.pendingChangesCleared}</Row>
          </div>
        ) : null}
      </Card>

      <Card icon={<ScrollText size={16} aria-hidden="true" />} title="Recent Daemon Activity Logs (Sanitized)" badge={`${logs.length} entries`} badgeClass="">
        <p className="qs-muted qs-small">Circular in-memory log buffer. Tokens, secrets, and personal home paths are redacted.</p>
        {logs.length === 0 ? (
          <p className="qs-muted qs-small">No recent log lines in buffer.</p>
        ) : (
          <div className="diag-logs">
            {logs.map((line, index) => (
              <div key={index} className="diag-log-line">
                {line}
              </div>
            ))}
          </div>
        )}
      </Card>

      <section className="settings-card diag-guide" aria-label="Diagnostics & Troubleshooting Guide">
        <h3 className="settings-card-title">Diagnostics &amp; Troubleshooting Guide</h3>
        <p>
          <strong>Sync Conflicts:</strong> When changes occur both locally and in cloud storage simultaneously, Quillset stops and asks before it overwrites either side, and never merges them on its own.
          The sync that finds them opens the conflict dialog; to reopen it later, use <em>Resolve</em> on the Dashboard&apos;s Recent Activity or <em>Resolve Conflicts</em> in
          Activity History.
        </p>
        <p>
          <strong>File Watcher Issues:</strong> Make sure the project folder is readable by your user; a very large tree may need a higher inotify watch limit
          (<code>fs.inotify.max_user_watches</code>). If files are not being detected automatically, trigger a manual sync or restart Quillset.
        </p>
        <p>
          <strong>Privacy Guarantee:</strong> Diagnostics files exported with Quillset are 100% sanitized. No context file contents, source code, access tokens, passwords, or
          personal user folder names are ever included.
        </p>
      </section>

      {rebuildDialogOpen ? (
        <RebuildIndexDialog
          projects={projects}
          selectedProjectId={selectedRebuildProjectId}
          onSelectProject={setSelectedRebuildProjectId}
          rebuilding={rebuilding}
          onClose={() => setRebuildDialogOpen(false)}
          onStart={async () => {
            await rebuild();
            if (mounted.current) setRebuildDialogOpen(false);
          }}
        />
      ) : null}
    </ScreenLayout>
  );
}
