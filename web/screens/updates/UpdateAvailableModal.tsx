import { Progress } from 'antd';
import { Download } from 'lucide-react';
import { useState } from 'react';
import { AlertBanner, Button } from '../../shell/elements';
import { Dialog } from '../shared/Dialog';
import { installUpdate, type UpdateInfo } from './updater';
import { installButtonLabel, packageTypeDescription } from './updateText';
import '../shared/workspace.css';
import './updates.css';

export interface UpdateAvailableModalProps {
  update: UpdateInfo | null;
  open: boolean;
  onClose: () => void;
}

export function UpdateAvailableModal({ update, open, onClose }: UpdateAvailableModalProps) {
  const [installing, setInstalling] = useState(false);
  const [progress, setProgress] = useState(0);
  const [error, setError] = useState<string | null>(null);

  if (!open || !update) return null;

  const install = async () => {
    setInstalling(true);
    setError(null);
    setProgress(0);
    try {
      const result = await installUpdate(update, setProgress);
      if (result.success) onClose();
      else setError(result.error || 'Failed to install update');
    } finally {
      setInstalling(false);
    }
  };

  return (
    <Dialog
      title="Update Available"
      icon={<Download size={18} aria-hidden="true" className="qs-blue" />}
      width={520}
      // While the package is being installed the dialog offers no way out.
      onClose={installing ? undefined : onClose}
      footer={
        <>
          <Button disabled={installing} onClick={onClose}>
            Later
          </Button>
          <Button variant="primary" isLoading={installing} onClick={() => void install()}>
            {installButtonLabel(update.supportsInAppUpdate)}
          </Button>
        </>
      }
    >
      <p>
        A new version of <strong>Quillset</strong> is available to download and install.
      </p>
      <div className="qs-update-grid">
        <span className="qs-muted">Current Version:</span>
        <span>v{update.currentVersion}</span>
        <span className="qs-muted">New Version:</span>
        <span className="qs-update-new-version">v{update.version}</span>
        <span className="qs-muted">Package Type:</span>
        <span>{packageTypeDescription(update.packageType)}</span>
      </div>
      {update.body ? (
        <div>
          <div className="qs-label">Release Notes</div>
          <div className="qs-update-notes">{update.body}</div>
        </div>
      ) : null}
      {!update.supportsInAppUpdate ? (
        <AlertBanner variant="info" title="System Package Installation Detected">
          Because this instance was installed from a system package (.deb or MSI), automatic binary replacement is disabled to protect package manager
          integrity. Clicking Download Update will open the release page in your browser.
        </AlertBanner>
      ) : null}
      {installing ? (
        <div>
          <div className="qs-small">{progress < 100 ? 'Downloading update package...' : 'Verifying cryptographic signature & installing...'}</div>
          <Progress percent={progress} size="small" aria-label="Update progress" />
        </div>
      ) : null}
      {error ? (
        <AlertBanner variant="error" title="Update Failed">
          {error}
        </AlertBanner>
      ) : null}
    </Dialog>
  );
}
