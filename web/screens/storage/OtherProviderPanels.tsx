import { useEffect, useRef, type FormEvent } from 'react';
import { useAnswerGuard } from '../../bridge/answerGuard';
import { getIcloudPlatformStatus } from '../../bridge/commands';
import { getErrorMessage } from '../../bridge/invoke';
import type { PlatformSupportStatus } from '../../bridge/types';
import { Button } from '../../shell/elements';

export const DEFAULT_FOLDERS: Record<string, string> = { google_drive: '/Quillset', dropbox: '/Apps/Quillset' };

export const PANEL_TEXTS = {
  google_drive: {
    name: 'Google Drive',
    browserLine: '1-Click Google account authorization in your browser',
    tokenBadge: 'Bearer Token',
    tokenLine: 'Paste a Google OAuth bearer access token',
    envVar: 'QUILLSET_GOOGLE_CLIENT_ID',
    folderLabel: 'Destination Folder Path',
    folderHint: ' (isolated folder access)',
    tokenHeading: 'Manual Google OAuth Token',
    tokenText: 'Enter an existing Google OAuth access token (or Bearer token) to connect without the browser PKCE loop.',
    tokenLabel: 'Google OAuth Access Token',
    tokenPlaceholder: 'ya29....',
    tokenNotice: 'Access token is validated and stored in your system keyring (Secret Service).',
    browserHeading: 'Google Drive Browser Authentication',
    steps: ['Approve permissions in your Google account', 'Tokens saved securely to your desktop keyring'],
    emptyToken: 'Please enter a valid Google OAuth access token.',
  },
  dropbox: {
    name: 'Dropbox',
    browserLine: '1-Click Dropbox App Folder sign-in in browser',
    tokenBadge: 'Scoped Token',
    tokenLine: 'Paste a Dropbox OAuth scoped access token',
    envVar: 'QUILLSET_DROPBOX_CLIENT_ID',
    folderLabel: 'App Folder Path',
    folderHint: ' (sandboxed app folder)',
    tokenHeading: 'Manual Dropbox Access Token',
    tokenText: 'Enter an existing Dropbox OAuth access token to connect without opening the browser.',
    tokenLabel: 'Dropbox OAuth Access Token',
    tokenPlaceholder: 'sl....',
    tokenNotice: 'Access token is validated and securely stored in your desktop keyring.',
    browserHeading: 'Dropbox App Folder Authentication',
    steps: ['Grant App Folder permission on Dropbox', 'Automatic local token exchange and storage'],
    emptyToken: 'Please enter a valid Dropbox OAuth access token.',
  },
} as const;

export type TokenProvider = keyof typeof PANEL_TEXTS;

export interface TokenProviderPanelProps {
  provider: TokenProvider;
  notConfigured: boolean;
  folder: string;
  setFolder: (folder: string) => void;
  manualToken: boolean;
  setManualToken: (on: boolean) => void;
  token: string;
  setToken: (token: string) => void;
  busy: boolean;
  connectBrowser: () => void;
  connectToken: () => void;
}

export function TokenProviderPanel(props: TokenProviderPanelProps) {
  const { provider, folder, manualToken, token, busy } = props;
  const texts = PANEL_TEXTS[provider];
  const fallback = DEFAULT_FOLDERS[provider];
  const submit = (event: FormEvent) => {
    event.preventDefault();
    props.connectToken();
  };
  return (
    <div className="storage-panel">
      <div className="storage-mode-selector" role="group" aria-label="Sign-in method">
        <button type="button" className={`storage-mode${!manualToken ? ' selected' : ''}`} aria-pressed={!manualToken} onClick={() => props.setManualToken(false)}>
          <strong>Browser Sign-In (OAuth PKCE)</strong> <span className="qs-badge">Recommended</span>
          <span className="qs-muted storage-mode-line">{texts.browserLine}</span>
        </button>
        <button type="button" className={`storage-mode${manualToken ? ' selected' : ''}`} aria-pressed={manualToken} onClick={() => props.setManualToken(true)}>
          <strong>Manual Access Token</strong> <span className="qs-badge">{texts.tokenBadge}</span>
          <span className="qs-muted storage-mode-line">{texts.tokenLine}</span>
        </button>
      </div>
      {props.notConfigured ? (
        <div className="storage-banner warning" role="note">
          ⚠️ <strong>Notice:</strong> {texts.name} integration is not configured in this Quillset build. Set <code>{texts.envVar}</code> in your environment or authenticate
          using an access token below.
        </div>
      ) : null}
      <label htmlFor={`${provider}-folder`}>{texts.folderLabel}</label>
      <input id={`${provider}-folder`} className="qs-input" value={folder === '' ? fallback : folder} onChange={(event) => props.setFolder(event.target.value)} />
      <p className="qs-muted">
        Default: <code>{fallback}</code>
        {texts.folderHint}
      </p>
      {manualToken ? (
        <form className="storage-card" onSubmit={submit}>
          <h3>{texts.tokenHeading}</h3>
          <p>{texts.tokenText}</p>
          <label htmlFor={`${provider}-token`}>{texts.tokenLabel}</label>
          <input id={`${provider}-token`} className="qs-input" type="password" autoComplete="off" placeholder={texts.tokenPlaceholder} value={token} onChange={(event) => props.setToken(event.target.value)} />
          <p className="qs-muted">{texts.tokenNotice}</p>
          <div className="qs-row">
            <Button type="submit" variant="primary" disabled={busy || token.trim() === ''}>
              {busy ? 'Authenticating...' : 'Save Token & Connect'}
            </Button>
            <Button variant="secondary" onClick={() => props.setManualToken(false)}>
              Cancel
            </Button>
          </div>
        </form>
      ) : (
        <div className="storage-card">
          <h3>{texts.browserHeading}</h3>
          {provider === 'google_drive' ? (
            <p>Connect your Google Drive account using OAuth 2.0 with PKCE. Quillset will sync context files to the designated application folder.</p>
          ) : (
            <p>
              Connect your Dropbox account with scoped App Folder access. Context files are synced under <code>/Apps/Quillset</code> with cursor-based delta updates.
            </p>
          )}
          <ol>
            <li>
              Click <strong>Connect {texts.name}</strong>
            </li>
            <li>{texts.steps[0]}</li>
            <li>{texts.steps[1]}</li>
          </ol>
          {provider === 'google_drive' ? (
            <p className="qs-muted">
              Scoped exclusively to Quillset created files (<code>drive.file</code> scope). Zero access to your personal documents. Refresh tokens are stored in your desktop keyring.
            </p>
          ) : (
            <p className="qs-muted">App Folder sandboxing guarantees Quillset cannot see or modify any other files in your Dropbox.</p>
          )}
          <Button variant="primary" disabled={busy} onClick={props.connectBrowser}>
            {busy ? `Connecting ${texts.name}...` : `Connect ${texts.name} (OAuth PKCE)`}
          </Button>
        </div>
      )}
    </div>
  );
}

export interface IcloudSetupPanelProps {
  status: PlatformSupportStatus | null;
  /** Each answer of the panel's own platform check; "platform_not_supported" withdraws the panel. */
  onStatus: (status: PlatformSupportStatus) => void;
  folder: string;
  setFolder: (folder: string) => void;
  busy: boolean;
  enable: () => void;
}

export function IcloudSetupPanel({ status, onStatus, folder, setFolder, busy, enable }: IcloudSetupPanelProps) {
  const onStatusRef = useRef(onStatus);
  onStatusRef.current = onStatus;
  const checks = useAnswerGuard();
  // The platform is asked about the folder as shown and typed; only the latest answer counts.
  useEffect(() => {
    const wanted = checks.ask();
    getIcloudPlatformStatus(folder.trim() || null).then(
      (answer) => {
        if (wanted()) onStatusRef.current(answer);
      },
      (error: unknown) => console.error('Failed to detect iCloud platform status:', getErrorMessage(error)),
    );
  }, [folder, checks]);

  return (
    <div className="storage-panel">
      {status && !status.isSupported ? (
        <div className="storage-banner warning" role="note">
          ⚠️ <strong>Platform Notice:</strong> {status.message}
        </div>
      ) : null}
      <div className="storage-card">
        <h3>iCloud Drive Storage</h3>
        <p>
          Synchronizes context files to your personal iCloud Drive folder (<code>Quillset/</code> in iCloud Drive) with direct native filesystem monitoring.
        </p>
        <label htmlFor="icloud-folder">iCloud Drive Folder</label>
        <input id="icloud-folder" className="qs-input" value="Quillset" readOnly />
        <label htmlFor="icloud-override">Storage Path Override (Optional)</label>
        <input id="icloud-override" className="qs-input" placeholder="Leave empty for default iCloud Drive folder" value={folder} onChange={(event) => setFolder(event.target.value)} />
        <p className="qs-muted">Zero external credentials required. Uses your existing macOS iCloud Drive connection directly.</p>
        <Button variant="primary" disabled={busy} onClick={enable}>
          {busy ? 'Initializing iCloud...' : 'Enable iCloud Drive'}
        </Button>
      </div>
    </div>
  );
}

export const REAUTH_TEXTS: Record<string, { heading: string; line: string; button: string; busy: string }> = {
  google_drive: {
    heading: 'Re-authenticate Google Drive',
    line: 'Re-authenticate using OAuth 2.0 PKCE to refresh your secure session token in your desktop keyring.',
    button: 'Re-authenticate Google Drive (OAuth PKCE)',
    busy: 'Connecting Google Drive...',
  },
  dropbox: {
    heading: 'Re-authenticate Dropbox',
    line: 'Re-authenticate using OAuth 2.0 PKCE to refresh your App Folder access token.',
    button: 'Re-authenticate Dropbox (OAuth PKCE)',
    busy: 'Connecting Dropbox...',
  },
  icloud_drive: { heading: 'Reconnect iCloud Drive', line: 'Refresh local container bindings for iCloud Drive.', button: 'Reconnect iCloud Drive', busy: 'Reconnecting...' },
};

export function SimpleReauthBody({ provider, busy, run }: { provider: string; busy: boolean; run: () => void }) {
  const texts = REAUTH_TEXTS[provider];
  if (!texts) return null;
  return (
    <div className="storage-card">
      <h4>{texts.heading}</h4>
      <p>{texts.line}</p>
      <Button variant="primary" disabled={busy} onClick={run}>
        {busy ? texts.busy : texts.button}
      </Button>
    </div>
  );
}
