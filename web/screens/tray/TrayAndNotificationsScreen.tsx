import { Bell, MonitorSmartphone, Pause, Play, RefreshCw, Upload, Download } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useAnswerGuard } from '../../bridge/answerGuard';
import { executeTrayAction, getTrayMenuState, getUserSettings, updateUserSettings } from '../../bridge/commands';
import { getErrorMessage } from '../../bridge/invoke';
import { defaultUserSettings } from '../../bridge/preview';
import type { TrayMenuState, TrayProjectEntry, UserSettings } from '../../bridge/types';
import { Button, ScreenLayout, SettingsCard, SettingToggleRow } from '../../shell/elements';
import { useMounted, useTimers } from '../shared/useTimers';
import '../shared/workspace.css';
import './tray.css';

export const TRAY_REFRESH_MS = 3000;
export const SAVE_FEEDBACK_MS = 2500;
export const ACTION_FEEDBACK_MS = 3000;
/** True on every desktop: closing hides the window only to a tray that a desktop shows. */
export const NO_TRAY_NOTE = 'Where the desktop shows no system tray, closing the window quits Quillset.';

type Tone = 'success' | 'info' | 'warning' | 'danger' | 'secondary' | 'neutral';

const TONES: Record<string, Tone> = { synced: 'success', syncing: 'info', pending: 'warning', conflict: 'danger', paused: 'secondary' };

export function trayTone(state: string): Tone {
  return TONES[state] ?? 'neutral';
}

/** The status a simulator row shows: the first that applies. */
export function trayRowStatus(entry: Pick<TrayProjectEntry, 'isPaused' | 'state' | 'pendingChangesCount'>): string {
  if (entry.isPaused) return 'Paused';
  if (entry.state === 'conflict') return '! Conflict';
  if (entry.pendingChangesCount > 0) return `↑ ${entry.pendingChangesCount} pending`;
  return '✓ Synced';
}

type SettingKey = Exclude<keyof UserSettings, 'updatedAt'>;

const PAUSE_CONTROLS: Array<[string, string, number | undefined]> = [
  ['15m', 'pause_sync', 900],
  ['1h', 'pause_sync', 3600],
  ['Until Resumed', 'pause_sync', undefined],
  ['Resume All', 'resume_sync', undefined],
];

export function TrayAndNotificationsScreen({ onSettingsUpdated }: { onSettingsUpdated?: (settings: UserSettings) => void }) {
  const mounted = useMounted();
  const later = useTimers();
  const [settings, setSettings] = useState<UserSettings>(defaultUserSettings);
  const [trayState, setTrayState] = useState<TrayMenuState | null>(null);
  const [saving, setSaving] = useState(false);
  const [feedback, setFeedback] = useState<string | null>(null);
  // Only the snapshot asked last is shown: a refresh asked before an action tells of the state before it.
  const snapshots = useAnswerGuard();
  // Until the stored record is known, a toggle is kept as the value the user chose and saved on top of it.
  const settingsKnown = useRef(false);
  const chosenBeforeLoad = useRef<Partial<Record<SettingKey, boolean>>>({});
  const shownSettings = useRef(settings);
  shownSettings.current = settings;

  useEffect(() => {
    const wanted = snapshots.ask();
    // The record shown, with what the user chose meanwhile, once the stored one answered (or failed to).
    const settle = (base: UserSettings | null) => {
      settingsKnown.current = true;
      const chosen = chosenBeforeLoad.current;
      chosenBeforeLoad.current = {};
      if (Object.keys(chosen).length === 0) {
        if (base) setSettings(base);
        return;
      }
      const merged = { ...(base ?? shownSettings.current), ...chosen };
      setSettings(merged);
      void save(merged);
    };
    Promise.all([getUserSettings(), getTrayMenuState()]).then(
      ([stored, snapshot]) => {
        if (!mounted.current) return;
        settle(stored);
        if (wanted()) setTrayState(snapshot);
      },
      (error: unknown) => {
        console.error('Failed to load desktop settings:', error);
        if (mounted.current) settle(null);
      },
    );
    const timer = setInterval(() => void refreshSnapshot('Failed to refresh tray menu state:'), TRAY_REFRESH_MS);
    return () => clearInterval(timer);
    // Runs once when the screen is shown; what it calls reads the latest state through refs and setters.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [mounted]);

  const refreshSnapshot = async (failureLog: string) => {
    const wanted = snapshots.ask();
    try {
      const snapshot = await getTrayMenuState();
      if (mounted.current && wanted()) setTrayState(snapshot);
    } catch (error) {
      console.error(failureLog, error);
    }
  };

  const toggle = async (key: SettingKey) => {
    if (typeof settings[key] !== 'boolean') return;
    const next = { ...settings, [key]: !settings[key] };
    setSettings(next);
    // Saving now would write the defaults shown over every other stored setting.
    if (!settingsKnown.current) {
      chosenBeforeLoad.current[key] = next[key];
      return;
    }
    await save(next);
  };

  const save = async (next: UserSettings) => {
    setSaving(true);
    try {
      const stored = await updateUserSettings(next);
      if (!mounted.current) return;
      setSettings(stored);
      onSettingsUpdated?.(stored);
      setFeedback('Settings saved');
      later(() => setFeedback(null), SAVE_FEEDBACK_MS);
    } catch (error) {
      console.error('Failed to save user settings:', error);
      if (mounted.current) setFeedback('Failed to save settings');
    } finally {
      if (mounted.current) setSaving(false);
    }
  };

  const runAction = async (action: string, durationSecs?: number) => {
    setFeedback(`Executing ${action}...`);
    try {
      const result = await executeTrayAction(action, null, durationSecs);
      if (!mounted.current) return;
      setFeedback(result.message);
      await refreshSnapshot('Failed to refresh tray menu state:');
      later(() => setFeedback(null), ACTION_FEEDBACK_MS);
    } catch (error) {
      console.error('Failed to execute tray action:', error);
      if (mounted.current) setFeedback(`Action failed: ${getErrorMessage(error)}`);
    }
  };

  const row = (key: SettingKey, label: string, description: string, options: { master?: boolean; disabled?: boolean } = {}) => (
    <SettingToggleRow
      id={`desktop-${key}`}
      label={label}
      description={description}
      checked={settings[key]}
      onChange={() => void toggle(key)}
      disabled={saving || options.disabled}
      master={options.master}
    />
  );

  const notificationsOn = settings.notificationsEnabled;
  // Resuming is the action to take only while something is paused.
  const anyPaused = !!trayState?.projects.some((entry) => entry.isPaused);

  return (
    <ScreenLayout padded scrollable="y" maxWidth="standard" className="tray-screen">
      <header className="qs-screen-head qs-head-row">
        <div>
          <h1 className="screen-title">System Tray &amp; Desktop Notifications</h1>
          <p className="qs-muted">Configure background execution lifecycle, system tray integration, and batched notification alerts.</p>
        </div>
        {feedback ? (
          <span className="tray-feedback" role="status">
            {feedback}
          </span>
        ) : null}
      </header>

      <SettingsCard icon={<MonitorSmartphone size={18} aria-hidden="true" />} title="Background & System Tray" description="Keep Quillset running quietly in the background system tray.">
        {row(
          'minimizeToTrayOnClose',
          'Minimize to System Tray on Close',
          `When closing the main application window, keep Quillset active in the background system tray instead of quitting. ${NO_TRAY_NOTE}`,
        )}
        {row('autoStartOnLogin', 'Start Quillset at Login', 'Automatically launch Quillset in the background when logging into your workstation.')}
      </SettingsCard>

      <SettingsCard icon={<Bell size={18} aria-hidden="true" />} title="Desktop Notifications" description="Non-intrusive notifications for actionable development context events.">
        {row('notificationsEnabled', 'Enable Desktop Notifications', 'Master switch for native OS desktop notification banners.', { master: true })}
        <div className={['tray-notification-group', !notificationsOn && 'tray-dimmed'].filter(Boolean).join(' ')}>
          {row('notifyOnConflict', 'Sync Conflicts Detected', 'Alert when 3-way concurrent modifications require human inspection and resolution.', { disabled: !notificationsOn })}
          {row('notifyOnAuthExpiry', 'Storage Provider Authentication Expiration', 'Alert when an OAuth token expires or cloud credentials need renewal.', {
            disabled: !notificationsOn,
          })}
          {row('notifyOnProjectDiscovery', 'AI Context Discovered in Projects', 'Notify when newly scanned project folders contain AI rules or agent prompt presets.', {
            disabled: !notificationsOn,
          })}
        </div>
      </SettingsCard>

      <SettingsCard title="Live System Tray Quick Menu" description="Simulate and test tray menu actions directly.">
        {trayState ? (
          <div className="tray-simulator" aria-label="Tray menu simulator">
            <div className="tray-sim-head">
              <span className={`tray-dot tray-tone-${trayTone(trayState.aggregateState)}`} aria-hidden="true">
                ●
              </span>
              <strong className="tray-sim-title">Quillset • {trayState.statusLabel}</strong>
              <span className={`qs-badge tray-tone-${trayTone(trayState.aggregateState)}`}>{trayState.aggregateState.toUpperCase()}</span>
            </div>
            {trayState.projects.length === 0 ? (
              <p className="qs-muted qs-small">No projects registered yet</p>
            ) : (
              <ul className="tray-sim-projects">
                {trayState.projects.map((entry) => (
                  <li key={entry.projectId} className="tray-sim-project">
                    <span>{entry.projectName}</span>
                    <span className={`tray-sim-status tray-tone-${trayTone(entry.isPaused ? 'paused' : entry.state)}`}>{trayRowStatus(entry)}</span>
                  </li>
                ))}
              </ul>
            )}
            <div className="qs-row tray-sim-actions">
              <Button size="sm" leftIcon={<RefreshCw size={14} aria-hidden="true" />} onClick={() => void runAction('sync_now')}>
                Sync Now
              </Button>
              <Button size="sm" leftIcon={<Upload size={14} aria-hidden="true" />} onClick={() => void runAction('sync_to_remote')}>
                Sync to Remote
              </Button>
              <Button size="sm" leftIcon={<Download size={14} aria-hidden="true" />} onClick={() => void runAction('sync_from_remote')}>
                Sync from Remote
              </Button>
            </div>
            <div className="qs-row tray-sim-pause">
              <span className="qs-muted qs-small">Pause Controls:</span>
              {PAUSE_CONTROLS.map(([label, action, seconds]) => (
                <Button
                  key={label}
                  size="xs"
                  variant={action === 'resume_sync' && anyPaused ? 'primary' : 'secondary'}
                  leftIcon={action === 'resume_sync' ? <Play size={12} aria-hidden="true" /> : <Pause size={12} aria-hidden="true" />}
                  onClick={() => void runAction(action, seconds)}
                >
                  {label}
                </Button>
              ))}
            </div>
          </div>
        ) : null}
      </SettingsCard>
    </ScreenLayout>
  );
}
