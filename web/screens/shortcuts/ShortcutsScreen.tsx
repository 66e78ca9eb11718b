import { AlertTriangle, Loader2, RotateCcw, Search } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import {
  clearShortcutSetting,
  listShortcutSettings,
  resetShortcutSettingsToDefaults,
  updateShortcutSetting,
  validateShortcutBinding,
} from '../../bridge/commands';
import { useAnswerGuard } from '../../bridge/answerGuard';
import { getErrorMessage } from '../../bridge/invoke';
import type { ShortcutScope, ShortcutSettingView } from '../../bridge/types';
import { AlertBanner, Button, ScreenLayout } from '../../shell/elements';
import { Dialog } from '../shared/Dialog';
import { useMounted } from '../shared/useTimers';
import { displayCombination, filterShortcuts, isMacPlatform, tokensOfKeyPress, type ScopeFilter } from './shortcutText';
import '../shared/workspace.css';
import './shortcuts.css';

const SCOPE_OPTION_LABELS: Record<ShortcutScope, string> = { global: 'Global (OS)', app: 'App-Local' };

export function ShortcutsScreen() {
  const mounted = useMounted();
  const isMac = useMemo(isMacPlatform, []);
  const [settings, setSettings] = useState<ShortcutSettingView[]>([]);
  const [loading, setLoading] = useState(true);
  const [search, setSearch] = useState('');
  const [scopeFilter, setScopeFilter] = useState<ScopeFilter>('all');
  const [errorBanner, setErrorBanner] = useState<string | null>(null);
  const [successBanner, setSuccessBanner] = useState<string | null>(null);
  const [recordingAction, setRecordingAction] = useState<string | null>(null);
  const [tokens, setTokens] = useState<string[]>([]);
  const [recordingError, setRecordingError] = useState<string | null>(null);
  const [resetOpen, setResetOpen] = useState(false);
  const settingsRef = useRef(settings);
  settingsRef.current = settings;
  // The first load counts only while no reset answered before it.
  const loads = useAnswerGuard();
  // Each key press is checked; only the check of the last press of the recording under way counts.
  const checks = useAnswerGuard();
  // Moves on at every reset: a row change asked before it answers for a row no longer shown.
  const resets = useAnswerGuard();
  // A row's changes go to the back end one after another, each made on the row as the one before
  // it left it: a quick second change never sends the first one's field back as it was.
  const rowQueues = useRef(new Map<string, Promise<void>>());
  const storedRows = useRef(new Map<string, ShortcutSettingView>());

  useEffect(() => {
    (async () => {
      const wanted = loads.ask();
      setLoading(true);
      try {
        const list = await listShortcutSettings();
        if (mounted.current && wanted()) setSettings(list);
      } catch (error) {
        console.error('Failed to load keyboard shortcuts configuration:', error);
        if (mounted.current) setErrorBanner('Failed to load keyboard shortcuts configuration.');
      } finally {
        if (mounted.current) setLoading(false);
      }
    })();
  }, [loads, mounted]);

  const rowOf = useCallback(
    (actionId: string): ShortcutSettingView | undefined => storedRows.current.get(actionId) ?? settingsRef.current.find((setting) => setting.actionId === actionId),
    [],
  );
  const scopeOf = useCallback((actionId: string): ShortcutScope => rowOf(actionId)?.scope ?? 'app', [rowOf]);

  const endRecording = useCallback(() => {
    checks.moveOn();
    setRecordingAction(null);
    setTokens([]);
    setRecordingError(null);
  }, [checks]);

  useEffect(() => {
    if (!recordingAction) return undefined;
    // Capture phase on the window: no other key handling, the shell's shortcuts included, sees these keys.
    const onKeyDown = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopPropagation();
      if (event.key === 'Escape') {
        endRecording();
        return;
      }
      const pressed = tokensOfKeyPress(event);
      const wanted = checks.ask();
      setTokens(pressed.tokens);
      if (pressed.modifiersOnly) return;
      validateShortcutBinding(recordingAction, pressed.tokens.join('+'), scopeOf(recordingAction)).then(
        () => {
          if (mounted.current && wanted()) setRecordingError(null);
        },
        (error: unknown) => {
          if (mounted.current && wanted()) setRecordingError(getErrorMessage(error));
        },
      );
    };
    window.addEventListener('keydown', onKeyDown, true);
    return () => window.removeEventListener('keydown', onKeyDown, true);
  }, [recordingAction, endRecording, scopeOf, mounted, checks]);

  const replaceRow = (updated: ShortcutSettingView) =>
    setSettings((list) => list.map((setting) => (setting.actionId === updated.actionId ? updated : setting)));

  /** Queues a change of one row, made on the row as stored by the change before it. */
  const changeRow = (actionId: string, change: (row: ShortcutSettingView) => Promise<ShortcutSettingView>, done: (updated: ShortcutSettingView) => void, failed: (error: unknown) => void) => {
    const untouched = resets.since();
    const previous = rowQueues.current.get(actionId) ?? Promise.resolve();
    const next = previous.then(async () => {
      const row = rowOf(actionId);
      if (!row || !untouched()) return;
      try {
        const updated = await change(row);
        if (!untouched()) return;
        storedRows.current.set(actionId, updated);
        if (!mounted.current) return;
        replaceRow(updated);
        done(updated);
      } catch (error) {
        if (mounted.current && untouched()) failed(error);
      }
    });
    rowQueues.current.set(actionId, next);
    return next;
  };

  const startRecording = (actionId: string) => {
    checks.moveOn();
    setRecordingAction(actionId);
    setTokens([]);
    setRecordingError(null);
    setErrorBanner(null);
    setSuccessBanner(null);
  };

  const saveRecording = async () => {
    if (!recordingAction || tokens.length === 0) return;
    const combination = tokens.join('+');
    await changeRow(
      recordingAction,
      async (row) => {
        const normalised = await validateShortcutBinding(row.actionId, combination, row.scope);
        return updateShortcutSetting(row.actionId, normalised, row.scope, true);
      },
      (updated) => {
        setSuccessBanner(`Shortcut for "${updated.name}" updated to ${displayCombination(updated.keyCombination, isMac)}.`);
        endRecording();
      },
      (error) => setRecordingError(getErrorMessage(error)),
    );
  };

  const showRowError = (error: unknown) => setErrorBanner(getErrorMessage(error));

  const changeScope = async (setting: ShortcutSettingView, scope: ShortcutScope) => {
    if (setting.isDestructive && scope === 'global') {
      setErrorBanner('Destructive file operations cannot have a global shortcut.');
      return;
    }
    setErrorBanner(null);
    await changeRow(
      setting.actionId,
      (row) => updateShortcutSetting(row.actionId, row.keyCombination, scope, row.isEnabled),
      (updated) => setSuccessBanner(`Scope for "${updated.name}" changed to ${scope.toUpperCase()}.`),
      showRowError,
    );
  };

  const toggleEnabled = async (setting: ShortcutSettingView, isEnabled: boolean) => {
    setErrorBanner(null);
    await changeRow(
      setting.actionId,
      (row) => updateShortcutSetting(row.actionId, row.keyCombination, row.scope, isEnabled),
      (updated) => setSuccessBanner(`"${updated.name}" ${isEnabled ? 'enabled' : 'disabled'}.`),
      showRowError,
    );
  };

  const clearBinding = async (setting: ShortcutSettingView) => {
    setErrorBanner(null);
    await changeRow(
      setting.actionId,
      (row) => clearShortcutSetting(row.actionId),
      (updated) => setSuccessBanner(`Shortcut for "${updated.name}" cleared.`),
      showRowError,
    );
  };

  const resetAll = async () => {
    setErrorBanner(null);
    try {
      const list = await resetShortcutSettingsToDefaults();
      if (!mounted.current) return;
      // What was asked before the reset no longer stands, the first load included.
      loads.moveOn();
      resets.moveOn();
      storedRows.current.clear();
      setSettings(list);
      setLoading(false);
      setResetOpen(false);
      setSuccessBanner('All keyboard shortcuts have been reset to factory defaults.');
    } catch (error) {
      if (mounted.current) setErrorBanner(getErrorMessage(error));
    }
  };

  const shown = filterShortcuts(settings, search, scopeFilter);
  const chips: Array<[ScopeFilter, string, number]> = [
    ['all', 'All Scopes', settings.length],
    ['global', 'Global', settings.filter((setting) => setting.scope === 'global').length],
    ['app', 'App-Local', settings.filter((setting) => setting.scope === 'app').length],
  ];

  return (
    <ScreenLayout padded scrollable="y" maxWidth="wide" className="shortcuts-screen">
      <header className="qs-screen-head qs-head-row">
        <div>
          <h1 className="screen-title">Keyboard Shortcuts</h1>
          <p className="qs-muted">Configure app-local and global keybindings. Destructive operations strictly require app-focus confirmation.</p>
        </div>
        <Button variant="secondary" leftIcon={<RotateCcw size={14} aria-hidden="true" />} onClick={() => setResetOpen(true)}>
          Reset to Defaults
        </Button>
      </header>

      {errorBanner ? (
        <AlertBanner variant="error" onClose={() => setErrorBanner(null)} className="qs-gap-top">
          {errorBanner}
        </AlertBanner>
      ) : null}
      {successBanner ? (
        <AlertBanner variant="success" onClose={() => setSuccessBanner(null)} className="qs-gap-top">
          {successBanner}
        </AlertBanner>
      ) : null}

      <div className="shortcuts-filter-bar settings-card">
        <label className="shortcuts-search">
          <Search size={14} aria-hidden="true" />
          <input
            className="qs-input qs-grow"
            type="search"
            aria-label="Search actions or keybindings"
            placeholder="Search actions or keybindings..."
            value={search}
            onChange={(event) => setSearch(event.target.value)}
          />
        </label>
        <div className="shortcuts-chips" role="group" aria-label="Scope filter">
          {chips.map(([value, label, count]) => (
            <button
              key={value}
              type="button"
              className={['shortcuts-chip', scopeFilter === value && 'shortcuts-chip-active'].filter(Boolean).join(' ')}
              aria-pressed={scopeFilter === value}
              onClick={() => setScopeFilter(value)}
            >
              {`${label} (${count})`}
            </button>
          ))}
        </div>
      </div>

      <section className="settings-card" aria-label="Shortcut bindings">
        {loading ? (
          <div className="qs-center-note" role="status" aria-busy="true">
            <Loader2 size={18} className="qs-spin" aria-hidden="true" /> Loading shortcut configuration...
          </div>
        ) : shown.length === 0 ? (
          <p className="qs-center-note qs-muted">No shortcuts match your search or filter criteria.</p>
        ) : (
          <div className="qs-table-scroll">
            <table className="qs-table shortcuts-table">
              <thead>
                <tr>
                  <th>Action</th>
                  <th>Current Keybinding</th>
                  <th>Scope</th>
                  <th>Status</th>
                  <th>Enabled</th>
                  <th>Actions</th>
                </tr>
              </thead>
              <tbody>
                {shown.map((setting) => {
                  const recording = recordingAction === setting.actionId;
                  return (
                    <tr
                      key={setting.id}
                      className={[!setting.isEnabled && 'shortcut-row-disabled', recording && 'shortcut-row-recording'].filter(Boolean).join(' ') || undefined}
                    >
                      <td>
                        <div className="shortcut-name">
                          {setting.name}
                          {setting.isDestructive ? (
                            <span className="qs-badge qs-badge-red" title="Destructive file operation">
                              Destructive
                            </span>
                          ) : null}
                        </div>
                        <div className="qs-muted qs-small">{setting.description}</div>
                      </td>
                      <td>
                        {recording ? (
                          <span className="shortcut-recording" aria-live="polite">
                            <span className="shortcut-recording-dot" aria-hidden="true" />
                            {tokens.length > 0 ? displayCombination(tokens.join('+'), isMac) : 'Press key combo...'}
                          </span>
                        ) : setting.keyCombination ? (
                          <kbd className="shortcut-keycap">{displayCombination(setting.keyCombination, isMac)}</kbd>
                        ) : (
                          <span className="qs-muted">Unassigned</span>
                        )}
                      </td>
                      <td>
                        {setting.supportedScopes.length > 1 ? (
                          <select
                            className="qs-select"
                            aria-label={`Scope of ${setting.name}`}
                            value={setting.scope}
                            disabled={!setting.isEnabled || recording}
                            onChange={(event) => void changeScope(setting, event.target.value as ShortcutScope)}
                          >
                            {setting.supportedScopes.map((scope) => (
                              <option key={scope} value={scope} disabled={scope === 'global' && setting.isDestructive}>
                                {SCOPE_OPTION_LABELS[scope]}
                              </option>
                            ))}
                          </select>
                        ) : (
                          <span className="qs-badge">{setting.scope === 'global' ? 'Global Only' : 'App-Local Only'}</span>
                        )}
                      </td>
                      <td>
                        <span className={['qs-badge', setting.isEnabled ? 'qs-badge-green' : ''].join(' ')}>
                          {!setting.isEnabled ? 'Disabled' : setting.scope === 'global' ? 'OS Active' : 'App Active'}
                        </span>
                      </td>
                      <td>
                        <input
                          type="checkbox"
                          role="switch"
                          className="shortcut-switch"
                          aria-label={`Enable ${setting.name}`}
                          checked={setting.isEnabled}
                          onChange={(event) => void toggleEnabled(setting, event.target.checked)}
                        />
                      </td>
                      <td>
                        <div className="qs-row">
                          {recording ? (
                            <>
                              <Button variant="primary" size="xs" disabled={tokens.length === 0 || recordingError !== null} onClick={() => void saveRecording()}>
                                Save
                              </Button>
                              <Button size="xs" onClick={endRecording}>
                                Cancel
                              </Button>
                            </>
                          ) : (
                            <>
                              <Button size="xs" onClick={() => startRecording(setting.actionId)}>
                                Record
                              </Button>
                              {setting.keyCombination ? (
                                <Button size="xs" variant="ghost" title="Clear binding" onClick={() => void clearBinding(setting)}>
                                  Clear
                                </Button>
                              ) : null}
                            </>
                          )}
                        </div>
                      </td>
                    </tr>
                  );
                })}
              </tbody>
            </table>
          </div>
        )}
      </section>

      {recordingError ? (
        <div className="shortcut-toast shortcut-recording-toast" role="alert">
          <AlertTriangle size={16} aria-hidden="true" />
          <span>{recordingError}</span>
        </div>
      ) : null}

      {resetOpen ? (
        <Dialog
          title="Reset Keyboard Shortcuts?"
          onClose={() => setResetOpen(false)}
          width={460}
          footer={
            <>
              <Button onClick={() => setResetOpen(false)}>Cancel</Button>
              <Button variant="danger" onClick={() => void resetAll()}>
                Reset to Defaults
              </Button>
            </>
          }
        >
          <p>
            This will reset all keyboard shortcuts, scopes, and keybindings back to their original factory defaults. Any custom bindings you configured will be
            overwritten.
          </p>
        </Dialog>
      ) : null}
    </ScreenLayout>
  );
}
