import { Download, RefreshCw } from 'lucide-react';
import { useEffect, useState } from 'react';
import { AppVersionLabel } from '../../bridge/AppVersionLabel';
import type { UpdateEnvironment } from '../../bridge/types';
import { AlertBanner, Button, SettingsCard } from '../../shell/elements';
import { checkForUpdates, getUpdateEnvironment, installUpdate, type UpdateInfo } from './updater';
import { CHECK_FAILED_TEXT, installButtonLabel, packageKindLabel } from './updateText';
import '../shared/workspace.css';
import './updates.css';

export type UpdateStatus = 'idle' | 'checking' | 'up-to-date' | 'available' | 'downloading' | 'error';

/** The host screen asks for the environment once when it mounts; a failure leaves it empty. */
export function useUpdateEnvironment(): UpdateEnvironment | null {
  const [environment, setEnvironment] = useState<UpdateEnvironment | null>(null);
  useEffect(() => {
    let live = true;
    getUpdateEnvironment().then(
      (answer) => {
        if (live) setEnvironment(answer);
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  return environment;
}

export interface SoftwareUpdatesCardProps {
  environment: UpdateEnvironment | null;
}

export function SoftwareUpdatesCard({ environment }: SoftwareUpdatesCardProps) {
  const [updateStatus, setUpdateStatus] = useState<UpdateStatus>('idle');
  const [update, setUpdate] = useState<UpdateInfo | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [progress, setProgress] = useState(0);

  const check = async () => {
    setUpdateStatus('checking');
    setError(null);
    const result = await checkForUpdates(true);
    if (result.status === 'available' && result.update) {
      setUpdate(result.update);
      setUpdateStatus('available');
    } else if (result.status === 'up-to-date') {
      setUpdate(null);
      setUpdateStatus('up-to-date');
    } else {
      setError(('error' in result && result.error) || CHECK_FAILED_TEXT);
      setUpdateStatus('error');
    }
  };

  const install = async () => {
    if (!update) return;
    setUpdateStatus('downloading');
    setProgress(0);
    setError(null);
    const result = await installUpdate(update, setProgress);
    if (result.success) {
      setUpdateStatus('idle');
    } else {
      setError(result.error || 'Failed to install update.');
      setUpdateStatus('error');
    }
  };

  const checking = updateStatus === 'checking';
  const busy = checking || updateStatus === 'downloading';

  return (
    <SettingsCard title="Software Updates" description="Keep Quillset up to date with new features, agent context presets, and security patches.">
      <div className="qs-update-card">
        <div className="qs-row qs-space-between qs-nowrap">
          <div className="qs-stack qs-update-version-block">
            <div>
              Current Version: <AppVersionLabel prefix="v" className="qs-update-code" />
              {environment ? <span className="qs-muted"> ({packageKindLabel(environment.packageType)})</span> : null}
            </div>
            <div className="qs-small qs-muted">Cryptographically signed releases from GitHub Releases.</div>
          </div>
          <Button
            variant="secondary"
            leftIcon={<RefreshCw size={14} aria-hidden="true" className={checking ? 'qs-spin' : undefined} />}
            disabled={busy}
            onClick={() => void check()}
          >
            {checking ? 'Checking...' : 'Check for Updates'}
          </Button>
        </div>

        {updateStatus === 'up-to-date' ? <AlertBanner variant="success">Quillset is up to date. You&apos;re running the latest version.</AlertBanner> : null}

        {updateStatus === 'available' && update ? (
          <div className="qs-update-available">
            <div className="qs-row qs-nowrap">
              <Download size={18} aria-hidden="true" className="qs-green" />
              <div className="qs-grow">
                <div className="qs-update-headline">Quillset v{update.version} is available!</div>
                <div className="qs-small qs-muted">
                  Current: v{update.currentVersion} • New: v{update.version}
                </div>
              </div>
              <Button variant="primary" size="sm" onClick={() => void install()}>
                {installButtonLabel(update.supportsInAppUpdate)}
              </Button>
            </div>
            {update.body ? <div className="qs-update-notes qs-update-notes--small">{update.body}</div> : null}
          </div>
        ) : null}

        {updateStatus === 'downloading' ? (
          <div className="qs-update-available">
            <div className="qs-small">{progress < 100 ? `Downloading update (${progress}%)...` : 'Verifying cryptographic signature and installing...'}</div>
            <div className="qs-update-bar" role="progressbar" aria-label="Update download progress" aria-valuemin={0} aria-valuemax={100} aria-valuenow={progress}>
              <div className="qs-update-bar-fill" style={{ width: `${progress}%` }} />
            </div>
          </div>
        ) : null}

        {updateStatus === 'error' ? <AlertBanner variant="error">{error || CHECK_FAILED_TEXT}</AlertBanner> : null}
      </div>
    </SettingsCard>
  );
}
