// The page's side of the self-updater: the check, the cached release and the installation
// with its progress figure. The shell's updater does the work behind two built-in commands.
import { getUpdateEnvironment, openExternalUrl } from '../../bridge/commands';
import { getErrorMessage, invokeCommand, isDesktopBridgeAvailable, subscribeBackendEvent } from '../../bridge/invoke';
import type { UpdateEnvironment } from '../../bridge/types';
import { APP_VERSION } from '../../bridge/version';

export { getUpdateEnvironment };

/** A newer release as the shell's check answers it; `rid` names the release the shell keeps. */
export interface UpdateRelease {
  rid: number;
  version: string;
  currentVersion?: string | null;
  date?: string | null;
  body?: string | null;
  rawJson?: unknown;
}

/** What the dialog and the card show of a found update. */
export interface UpdateInfo {
  version: string;
  currentVersion: string;
  date: string | null;
  body: string | null;
  supportsInAppUpdate: boolean;
  packageType: string;
  downloadUrl: string;
}

export type UpdateCheckResult =
  | { hasUpdate: true; status: 'available'; update: UpdateInfo }
  | { hasUpdate: false; status: 'up-to-date' }
  | { hasUpdate: false; status: 'error'; error: string };

export type UpdateInstallResult = { success: true } | { success: false; error: string };

/** The event the shell reports download progress on; its name travels as `onEvent`. */
export const UPDATE_DOWNLOAD_EVENT = 'updater-download-progress';

export type DownloadEvent =
  | { event: 'Started'; data?: { contentLength?: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished'; data?: unknown };

// The release of the last check that found one. Kept for the page's life: an install started
// from a dialog or card uses the release of the check that opened it.
let cachedUpdateRelease: UpdateRelease | null = null;

/** Tests start each case with an empty slot; the page itself never clears it. */
export function forgetCachedUpdateRelease(): void {
  cachedUpdateRelease = null;
}

export async function checkUpdaterRelease(): Promise<UpdateRelease | null> {
  const release = await invokeCommand<UpdateRelease | null>('plugin:updater|check', {}, () => null);
  return release ?? null;
}

/** Never rejects: a failure is an "error" result, and only a manual check stays quiet about it. */
export async function checkForUpdates(manual = false): Promise<UpdateCheckResult> {
  try {
    const environment: UpdateEnvironment = await getUpdateEnvironment();
    if (!isDesktopBridgeAvailable()) return { hasUpdate: false, status: 'up-to-date' };
    const release = await checkUpdaterRelease();
    if (!release) return { hasUpdate: false, status: 'up-to-date' };
    cachedUpdateRelease = release;
    return {
      hasUpdate: true,
      status: 'available',
      update: {
        version: release.version,
        currentVersion: release.currentVersion || environment.currentVersion || APP_VERSION,
        date: release.date ?? null,
        body: release.body ?? null,
        supportsInAppUpdate: environment.supportsInAppUpdate,
        packageType: environment.packageType,
        downloadUrl: environment.downloadUrl,
      },
    };
  } catch (error) {
    const text = getErrorMessage(error);
    if (!manual) console.warn('Background update check silently ignored error:', text);
    return { hasUpdate: false, status: 'error', error: text };
  }
}

/** Turns the download events into a percentage: nothing until "Finished" when the size is unknown. */
export function progressTracker(onProgress: (percent: number) => void): (payload: unknown) => void {
  let received = 0;
  let total = 0;
  return (payload) => {
    const message = payload as DownloadEvent | null;
    switch (message?.event) {
      case 'Started':
        total = Number(message.data?.contentLength ?? 0) || 0;
        break;
      case 'Progress':
        received += Number(message.data?.chunkLength ?? 0) || 0;
        if (total > 0) onProgress(Math.min(100, Math.round((received / total) * 100)));
        break;
      case 'Finished':
        onProgress(100);
        break;
      default:
        break;
    }
  };
}

/** Never rejects. A copy the package manager owns opens the releases page; any other copy is
 * downloaded, checked and replaced by the shell, which then ends the program. */
export async function installUpdate(info: UpdateInfo, onProgress: (percent: number) => void): Promise<UpdateInstallResult> {
  try {
    if (!info.supportsInAppUpdate) {
      await openExternalUrl(info.downloadUrl);
      return { success: true };
    }
    if (!cachedUpdateRelease) cachedUpdateRelease = await checkUpdaterRelease();
    const release = cachedUpdateRelease;
    if (!release) throw new Error('No update handle available for installation');
    // Subscribed before the call so that "Started" cannot be missed; released whatever happens.
    const unlisten = await subscribeBackendEvent(UPDATE_DOWNLOAD_EVENT, progressTracker(onProgress));
    try {
      await invokeCommand('plugin:updater|download_and_install', { onEvent: UPDATE_DOWNLOAD_EVENT, rid: release.rid }, () => null);
    } finally {
      unlisten();
    }
    return { success: true };
  } catch (error) {
    const text = getErrorMessage(error);
    console.error('Update installation failed:', text);
    return { success: false, error: text };
  }
}
