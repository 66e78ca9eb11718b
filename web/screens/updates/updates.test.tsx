import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { UpdateEnvironment } from '../../bridge/types';
import { App } from '../../shell/App';
import { flush, installBridge, type CommandHandler } from '../../test/bridge';
import { SoftwareUpdatesCard } from './SoftwareUpdatesCard';
import { UpdateAvailableModal } from './UpdateAvailableModal';
import { checkForUpdates, forgetCachedUpdateRelease, installUpdate, UPDATE_DOWNLOAD_EVENT, type UpdateInfo } from './updater';

const RELEASES = 'https://example.invalid/quillset/releases';
const portable: UpdateEnvironment = { packageType: 'portable', supportsInAppUpdate: true, currentVersion: '0.1.13', downloadUrl: RELEASES };
const deb: UpdateEnvironment = { ...portable, packageType: 'deb', supportsInAppUpdate: false };
const release = { rid: 7, version: '0.2.0', currentVersion: '0.1.13', date: '2026-12-01T00:00:00Z', body: 'Faster sync\nFewer prompts', rawJson: {} };

const info = (environment: UpdateEnvironment): UpdateInfo => ({
  version: '0.2.0',
  currentVersion: '0.1.13',
  date: null,
  body: 'Faster sync\nFewer prompts',
  supportsInAppUpdate: environment.supportsInAppUpdate,
  packageType: environment.packageType,
  downloadUrl: environment.downloadUrl,
});

/** A download that reports `events` and then never answers, as a successful install ends the program. */
function downloadReporting(bridge: { emit: (event: string, payload: unknown) => void }, events: unknown[], outcome: Promise<unknown> = new Promise(() => {})) {
  return ({ onEvent }: Record<string, unknown>) => {
    for (const event of events) bridge.emit(String(onEvent), event);
    return outcome;
  };
}

function updaterBridge(environment: UpdateEnvironment, handlers: Record<string, CommandHandler> = {}) {
  return installBridge({
    get_update_environment: () => environment,
    'plugin:updater|check': () => release,
    open_external_url: () => null,
    ...handlers,
  });
}

beforeEach(() => {
  forgetCachedUpdateRelease();
});

describe('checkForUpdates', () => {
  it('reports "up-to-date" without the bridge and never asks for a release', async () => {
    await expect(checkForUpdates(true)).resolves.toEqual({ hasUpdate: false, status: 'up-to-date' });
    // Nothing was cached either: an install has no release to use.
    updaterBridge(portable, { 'plugin:updater|check': () => null });
    await expect(installUpdate(info(portable), () => {})).resolves.toEqual({ success: false, error: 'No update handle available for installation' });
  });

  it('fills the update from the release and the environment, the running version as fallback', async () => {
    updaterBridge(deb, { 'plugin:updater|check': () => ({ rid: 1, version: '0.3.0-rc.1', date: null, body: null }) });
    expect(await checkForUpdates()).toEqual({
      hasUpdate: true,
      status: 'available',
      update: { version: '0.3.0-rc.1', currentVersion: '0.1.13', date: null, body: null, supportsInAppUpdate: false, packageType: 'deb', downloadUrl: RELEASES },
    });
  });

  it('turns a failure into its text, warning only for the silent check', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    updaterBridge(portable, { 'plugin:updater|check': () => Promise.reject({ code: 'UPDATER_ERROR', message: 'Update endpoint answered HTTP 500' }) });
    expect(await checkForUpdates(true)).toEqual({ hasUpdate: false, status: 'error', error: 'Update endpoint answered HTTP 500' });
    expect(warn).not.toHaveBeenCalled();
    expect(await checkForUpdates(false)).toEqual({ hasUpdate: false, status: 'error', error: 'Update endpoint answered HTTP 500' });
    expect(warn).toHaveBeenCalledWith('Background update check silently ignored error:', 'Update endpoint answered HTTP 500');
  });
});

describe('installUpdate', () => {
  it.each<[string, unknown[], number[]]>([
    [
      'a known size',
      [{ event: 'Started', data: { contentLength: 200 } }, { event: 'Progress', data: { chunkLength: 50 } }, { event: 'Progress', data: { chunkLength: 101 } }, { event: 'Progress', data: { chunkLength: 99 } }, { event: 'Finished' }],
      [25, 76, 100, 100],
    ],
    ['no size', [{ event: 'Started', data: {} }, { event: 'Progress', data: { chunkLength: 50 } }, { event: 'Progress', data: { chunkLength: 50 } }, { event: 'Finished' }], [100]],
    ['a null size', [{ event: 'Started', data: { contentLength: null } }, { event: 'Progress', data: { chunkLength: 10 } }, { event: 'Finished' }], [100]],
  ])('reports progress for %s, subscribed before the call and released after it', async (_, events, expected) => {
    const bridge = updaterBridge(portable);
    bridge.handlers['plugin:updater|download_and_install'] = downloadReporting(bridge, events, Promise.resolve(null));
    await checkForUpdates(true);
    const seen: number[] = [];
    await expect(installUpdate(info(portable), (percent) => seen.push(percent))).resolves.toEqual({ success: true });
    expect(seen).toEqual(expected);
    expect(bridge.callsOf('plugin:updater|download_and_install')).toEqual([{ onEvent: UPDATE_DOWNLOAD_EVENT, rid: 7 }]);
    expect(bridge.listenerCount(UPDATE_DOWNLOAD_EVENT)).toBe(0);
  });

  it('installs the release of the last check and hands back the failure text, releasing the subscription', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const bridge = updaterBridge(portable, {
      'plugin:updater|download_and_install': () => Promise.reject({ code: 'UPDATER_ERROR', message: 'Signature verification failed: the signature does not match' }),
    });
    await checkForUpdates(true);
    bridge.handlers['plugin:updater|check'] = () => ({ ...release, rid: 8 });
    const result = await installUpdate(info(portable), () => {});
    expect(result).toEqual({ success: false, error: 'Signature verification failed: the signature does not match' });
    expect(bridge.callsOf('plugin:updater|download_and_install')).toEqual([{ onEvent: UPDATE_DOWNLOAD_EVENT, rid: 7 }]);
    expect(bridge.listenerCount(UPDATE_DOWNLOAD_EVENT)).toBe(0);
    expect(error).toHaveBeenCalledWith('Update installation failed:', 'Signature verification failed: the signature does not match');
  });

  it('opens the releases page for a package-manager copy and succeeds without downloading', async () => {
    const bridge = updaterBridge(deb);
    await checkForUpdates(true);
    await expect(installUpdate(info(deb), () => {})).resolves.toEqual({ success: true });
    expect(bridge.callsOf('open_external_url')).toEqual([{ url: RELEASES }]);
    expect(bridge.callsOf('plugin:updater|download_and_install')).toEqual([]);

    vi.spyOn(console, 'error').mockImplementation(() => {});
    bridge.handlers.open_external_url = () => Promise.reject({ code: 'IO_ERROR', message: 'Failed to launch default browser: no handler' });
    await expect(installUpdate(info(deb), () => {})).resolves.toEqual({ success: false, error: 'Failed to launch default browser: no handler' });
  });
});

describe('the silent check of the shell', () => {
  const shellHandlers: Record<string, CommandHandler> = {
    get_app_info: () => ({ name: 'Quillset', version: '0.1.13', deviceId: 'device-1', dataDir: '/home/me/.quillset' }),
    get_database_status: () => ({ isConnected: true, schemaVersion: 8, dbPath: '/db' }),
    list_projects: () => [],
    get_network_state: () => 'online',
    list_shortcut_settings: () => [],
    get_onboarding_version: () => 1,
    get_active_storage_connection: () => null,
  };

  it('opens nothing without the bridge', async () => {
    render(<App />);
    await flush(10_000);
    expect(screen.queryByRole('dialog', { name: 'Update Available' })).toBeNull();
  });

  it('opens "Update Available" with the release 3 s after start, and "Later" only closes it', async () => {
    const bridge = updaterBridge(portable, shellHandlers);
    render(<App />);
    await flush(2999);
    expect(bridge.callsOf('plugin:updater|check')).toEqual([]);
    await flush(1);
    const dialog = screen.getByRole('dialog', { name: 'Update Available' });
    expect(within(dialog).getByText('v0.2.0')).toBeInTheDocument();
    expect(within(dialog).getByText('v0.1.13')).toBeInTheDocument();
    expect(within(dialog).getByText('Standalone Application')).toBeInTheDocument();
    expect(within(dialog).getByText(/Faster sync/).textContent).toBe('Faster sync\nFewer prompts');
    expect(within(dialog).queryByText('System Package Installation Detected')).toBeNull();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Later' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    await flush(60_000);
    expect(bridge.callsOf('plugin:updater|check')).toHaveLength(1);
  });

  it('shows nothing when the check fails', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    updaterBridge(portable, { ...shellHandlers, 'plugin:updater|check': () => Promise.reject({ code: 'UPDATER_ERROR', message: 'offline' }) });
    render(<App />);
    await flush(3000);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.queryByText('offline')).toBeNull();
  });
});

describe('UpdateAvailableModal', () => {
  it('cannot be closed while installing, shows progress, and stays open with the failure', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const bridge = updaterBridge(portable);
    let fail: (error: unknown) => void = () => {};
    bridge.handlers['plugin:updater|download_and_install'] = downloadReporting(
      bridge,
      [{ event: 'Started', data: { contentLength: 1000 } }, { event: 'Progress', data: { chunkLength: 400 } }],
      new Promise((_, reject) => (fail = reject)),
    );
    const onClose = vi.fn();
    await act(async () => void (await checkForUpdates(true)));
    render(<UpdateAvailableModal update={info(portable)} open onClose={onClose} />);
    const dialog = screen.getByRole('dialog', { name: 'Update Available' });
    expect(within(dialog).getByRole('button', { name: 'Close' })).toBeInTheDocument();

    fireEvent.click(within(dialog).getByRole('button', { name: 'Update Now' }));
    await flush();
    expect(within(dialog).queryByRole('button', { name: 'Close' })).toBeNull();
    expect(within(dialog).getByRole('button', { name: 'Later' })).toBeDisabled();
    expect(within(dialog).getByRole('button', { name: 'Update Now' })).toBeDisabled();
    fireEvent.keyDown(dialog, { key: 'Escape' });
    expect(onClose).not.toHaveBeenCalled();
    expect(within(dialog).getByText('Downloading update package...')).toBeInTheDocument();
    expect(within(dialog).getByRole('progressbar')).toHaveAttribute('aria-valuenow', '40');

    act(() => bridge.emit(UPDATE_DOWNLOAD_EVENT, { event: 'Finished' }));
    expect(within(dialog).getByText('Verifying cryptographic signature & installing...')).toBeInTheDocument();

    await act(async () => fail({ code: 'UPDATER_ERROR', message: 'Signature verification failed' }));
    await flush();
    expect(within(dialog).getByRole('alert')).toHaveTextContent('Update Failed Signature verification failed');
    expect(within(dialog).getByRole('button', { name: 'Later' })).toBeEnabled();
    fireEvent.keyDown(dialog, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('offers "Download Update" for a package-manager copy, opens the releases page and closes', async () => {
    const bridge = updaterBridge(deb);
    const onClose = vi.fn();
    render(<UpdateAvailableModal update={info(deb)} open onClose={onClose} />);
    expect(screen.getByRole('alert')).toHaveTextContent('System Package Installation Detected Because this instance was installed from a system package (.deb or MSI)');
    fireEvent.click(screen.getByRole('button', { name: 'Download Update' }));
    await flush();
    expect(bridge.callsOf('open_external_url')).toEqual([{ url: RELEASES }]);
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe('SoftwareUpdatesCard', () => {
  const checkButton = () => screen.getByRole('button', { name: /Check for Updates|Checking\.\.\./ });

  it.each<[string, UpdateEnvironment | null, string | null]>([
    ['no environment yet', null, null],
    ['deb', deb, 'Standalone Application'],
    ['portable', portable, 'Standalone Application'],
    ['dev', { ...deb, packageType: 'dev' }, 'Development Build'],
  ])('names the installation kind for %s', (_, environment, label) => {
    render(<SoftwareUpdatesCard environment={environment} />);
    const row = screen.getByText(/Current Version:/);
    expect(row).toHaveTextContent(label ? `Current Version: v${__APP_VERSION__} (${label})` : `Current Version: v${__APP_VERSION__}`);
  });

  it.each<[string, CommandHandler, string]>([
    ['nothing newer', () => null, "Quillset is up to date. You're running the latest version."],
    ['a failed check', () => Promise.reject({ code: 'UPDATER_ERROR', message: 'Update endpoint answered HTTP 404' }), 'Update endpoint answered HTTP 404'],
  ])('shows %s after a check', async (_, check, text) => {
    updaterBridge(portable, { 'plugin:updater|check': check });
    render(<SoftwareUpdatesCard environment={portable} />);
    fireEvent.click(checkButton());
    await flush();
    expect(screen.getByRole('alert')).toHaveTextContent(text);
    expect(checkButton()).toBeEnabled();
  });

  it('walks checking, available, downloading and back to an error that a new check clears', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const bridge = updaterBridge(portable);
    let answer: (value: unknown) => void = () => {};
    bridge.handlers['plugin:updater|check'] = () => new Promise((resolve) => (answer = resolve));
    render(<SoftwareUpdatesCard environment={portable} />);

    fireEvent.click(checkButton());
    await flush();
    expect(checkButton()).toHaveTextContent('Checking...');
    expect(checkButton()).toBeDisabled();
    await act(async () => answer(release));
    await flush();
    expect(screen.getByText('Quillset v0.2.0 is available!')).toBeInTheDocument();
    expect(screen.getByText('Current: v0.1.13 • New: v0.2.0')).toBeInTheDocument();
    expect(screen.getByText(/Fewer prompts/)).toBeInTheDocument();

    let fail: (error: unknown) => void = () => {};
    bridge.handlers['plugin:updater|download_and_install'] = downloadReporting(
      bridge,
      [{ event: 'Started', data: { contentLength: 400 } }, { event: 'Progress', data: { chunkLength: 100 } }],
      new Promise((_, reject) => (fail = reject)),
    );
    fireEvent.click(screen.getByRole('button', { name: 'Update Now' }));
    await flush();
    expect(screen.getByText('Downloading update (25%)...')).toBeInTheDocument();
    expect(screen.getByRole('progressbar')).toHaveAttribute('aria-valuenow', '25');
    expect(checkButton()).toBeDisabled();
    act(() => bridge.emit(UPDATE_DOWNLOAD_EVENT, { event: 'Finished' }));
    expect(screen.getByText('Verifying cryptographic signature and installing...')).toBeInTheDocument();

    await act(async () => fail({ code: 'UPDATER_ERROR', message: 'Download ended early' }));
    await flush();
    expect(screen.getByRole('alert')).toHaveTextContent('Download ended early');
    expect(screen.queryByText('Quillset v0.2.0 is available!')).toBeNull();

    bridge.handlers['plugin:updater|check'] = () => null;
    fireEvent.click(checkButton());
    await flush();
    expect(screen.getByRole('alert')).toHaveTextContent("Quillset is up to date. You're running the latest version.");
  });

  it('returns to idle after opening the releases page for a package-manager copy', async () => {
    const bridge = updaterBridge(deb);
    render(<SoftwareUpdatesCard environment={deb} />);
    fireEvent.click(checkButton());
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Download Update' }));
    await flush();
    expect(bridge.callsOf('open_external_url')).toEqual([{ url: RELEASES }]);
    expect(screen.queryByText('Quillset v0.2.0 is available!')).toBeNull();
    expect(screen.queryByRole('alert')).toBeNull();
  });
});
