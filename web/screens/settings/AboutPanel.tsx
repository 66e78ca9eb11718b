import { Rocket } from 'lucide-react';
import { useState } from 'react';
import { AppVersionLabel } from '../../bridge/AppVersionLabel';
import type { UpdateEnvironment } from '../../bridge/types';
import { AlertBanner, Button, SettingsCard } from '../../shell/elements';
import { SoftwareUpdatesCard } from '../updates';

export const RELAUNCH_DELAY_MS = 400;

export interface AboutPanelProps {
  dataDir: string;
  deviceId: string;
  updateEnvironment: UpdateEnvironment | null;
  onRelaunchOnboarding: () => void;
}

export function AboutPanel({ dataDir, deviceId, updateEnvironment, onRelaunchOnboarding }: AboutPanelProps) {
  const [relaunchFeedback, setRelaunchFeedback] = useState<string | null>(null);

  const relaunch = () => {
    setRelaunchFeedback('Launching onboarding wizard...');
    // Not cancelled when the screen goes away: the wizard still opens over the shell.
    setTimeout(() => {
      setRelaunchFeedback(null);
      onRelaunchOnboarding();
    }, RELAUNCH_DELAY_MS);
  };

  return (
    <div className="settings-subpanel">
      <section className="settings-card settings-about" aria-label="About Quillset">
        <div className="settings-brand">
          <img src="/quillset-logo.png" alt="Quillset logo" width={44} height={44} />
          <div>
            <div className="qs-row">
              <h2 className="settings-brand-name">Quillset</h2>
              <span className="qs-badge qs-badge-blue">
                <AppVersionLabel prefix="v" />
              </span>
            </div>
            <div className="qs-muted qs-small">Designed &amp; built by Corvanta</div>
          </div>
        </div>
        <p>
          Cross-platform developer utility to manage and synchronize AI development context across projects, devices, coding agents, and user-selected storage
          providers.
        </p>
        <dl className="settings-details">
          <div>
            <dt>Device Identity</dt>
            <dd>
              <code className="qs-mono">{deviceId}</code>
            </dd>
          </div>
          <div>
            <dt>Local Data Directory</dt>
            <dd>
              <code className="qs-mono">{dataDir}</code>
            </dd>
          </div>
          <div>
            <dt>Sync Engine</dt>
            <dd>Deterministic 3-Way Reconciliation</dd>
          </div>
          <div>
            <dt>Storage Model</dt>
            <dd>User-Owned Storage (Zero Cloud Lock-In)</dd>
          </div>
        </dl>
      </section>

      <SoftwareUpdatesCard environment={updateEnvironment} />

      <SettingsCard
        icon={<Rocket size={18} aria-hidden="true" />}
        title="Onboarding & Initial Setup"
        description="Need to reconfigure your default storage provider, choose context preset templates, or register additional projects? Launch the setup wizard anytime."
      >
        <p className="qs-muted qs-small">Relaunching setup preserves all your existing local files and projects.</p>
        <Button variant="primary" onClick={relaunch}>
          Relaunch Onboarding Setup Wizard
        </Button>
      </SettingsCard>

      {relaunchFeedback ? (
        <AlertBanner variant="success" className="qs-gap-top">
          {relaunchFeedback}
        </AlertBanner>
      ) : null}
    </div>
  );
}
