import { Loader2 } from 'lucide-react';
import { useState, type FormEvent } from 'react';
import { openExternalUrl } from '../../bridge/commands';
import { getErrorMessage } from '../../bridge/invoke';
import type { DeviceCodeResponse, GitHubRepo, RepositoryProbeResult } from '../../bridge/types';
import { Button, CopyButton } from '../../shell/elements';
import { existingContextBanner } from './storageText';

const TOKEN_PLACEHOLDER = 'ghp_... or github_pat_...';

function openAddress(url: string) {
  openExternalUrl(url).catch((error) => console.error('Could not open browser:', getErrorMessage(error)));
}

function VerificationLink({ uri }: { uri: string }) {
  return (
    <a
      href={uri}
      className="qs-link"
      onClick={(event) => {
        event.preventDefault();
        openAddress(uri);
      }}
    >
      {uri} ↗
    </a>
  );
}

function ModeSelector({ mode, setMode, device, token }: { mode: 'device' | 'token'; setMode: (mode: 'device' | 'token') => void; device: [string, string]; token: [string, string] }) {
  return (
    <div className="storage-mode-selector" role="group" aria-label="Sign-in method">
      {(
        [
          ['device', 'OAuth Device Flow', device],
          ['token', 'Personal Access Token', token],
        ] as const
      ).map(([value, label, [badge, line]]) => (
        <button key={value} type="button" className={`storage-mode${mode === value ? ' selected' : ''}`} aria-pressed={mode === value} onClick={() => setMode(value)}>
          <strong>{label}</strong> <span className="qs-badge">{badge}</span>
          <span className="qs-muted storage-mode-line">{line}</span>
        </button>
      ))}
    </div>
  );
}

export interface GithubSignInProps {
  mode: 'device' | 'token';
  setMode: (mode: 'device' | 'token') => void;
  token: string;
  setToken: (token: string) => void;
  busy: boolean;
  deviceCode: DeviceCodeResponse | null;
  polling: boolean;
  submitToken: () => void;
  startDeviceFlow: () => void;
  cancelDeviceFlow: () => void;
}

function TokenInput({ token, setToken, label, id }: { token: string; setToken: (token: string) => void; label: string; id: string }) {
  return (
    <>
      <label htmlFor={id}>{label}</label>
      <input id={id} className="qs-input" type="password" required autoComplete="off" placeholder={TOKEN_PLACEHOLDER} value={token} onChange={(event) => setToken(event.target.value)} />
    </>
  );
}

const submitWith = (submit: () => void) => (event: FormEvent) => {
  event.preventDefault();
  submit();
};

export function GithubSignInPanel(props: GithubSignInProps) {
  const { mode, setMode, token, setToken, busy, deviceCode, polling } = props;
  const expiresMinutes = Math.round((deviceCode?.expires_in || 900) / 60);
  return (
    <div className="storage-panel">
      <ModeSelector
        mode={mode}
        setMode={setMode}
        device={['Recommended', '1-Click browser sign-in without manual token generation']}
        token={['Manual Token', 'Authenticate using classic or fine-grained GitHub PAT']}
      />
      {mode === 'token' ? (
        <form className="storage-card" onSubmit={submitWith(props.submitToken)}>
          <h3>Personal Access Token (PAT)</h3>
          <p>
            Authenticate using a personal access token generated from your GitHub developer settings with <code>repo</code> scope.
          </p>
          <TokenInput token={token} setToken={setToken} label="GitHub Personal Access Token (classic or fine-grained)" id="github-pat" />
          <p className="qs-muted">
            Requires <code>repo</code> scope to create and sync your private context repository.
          </p>
          <p className="qs-muted">Your token is never stored in SQLite or log files. It is saved directly to your desktop keyring.</p>
          <Button type="submit" variant="primary" disabled={busy || token.trim() === ''}>
            {busy ? 'Connecting...' : 'Connect with GitHub PAT'}
          </Button>
        </form>
      ) : deviceCode ? (
        <div className="storage-device-cards">
          <div className="storage-card">
            <h3>Your One-Time Authorization Code</h3>
            <p className="qs-muted">Expires in {expiresMinutes} minutes</p>
            <div className="storage-user-code">{deviceCode.user_code}</div>
            <CopyButton value={deviceCode.user_code} label="Copy Code" copiedLabel="Copied!" />
          </div>
          <div className="storage-card">
            <h3>Authorize on GitHub</h3>
            <p>
              Open the GitHub device authorization page and paste your code <code>{deviceCode.user_code}</code> to authorize:
            </p>
            <Button variant="primary" onClick={() => openAddress(deviceCode.verification_uri)}>
              Open GitHub in Browser ↗
            </Button>
            <VerificationLink uri={deviceCode.verification_uri} />
          </div>
          <div className="storage-card">
            <h3>Verification Status</h3>
            {polling ? (
              <p role="status">
                <Loader2 size={14} aria-hidden="true" className="qs-spin" /> Waiting for GitHub authorization in your browser... Keep this window open.
              </p>
            ) : (
              <p role="status">Polling completed or idle.</p>
            )}
            <Button variant="secondary" onClick={props.cancelDeviceFlow}>
              Cancel / Start Over
            </Button>
          </div>
        </div>
      ) : (
        <div className="storage-card">
          <h3>1-Click GitHub Browser Authentication</h3>
          <p>
            Authenticate directly through your web browser using GitHub&apos;s secure OAuth Device Authorization flow. No need to create, copy, or maintain Personal Access
            Tokens manually.
          </p>
          <ol>
            <li>
              Click <strong>Start Device Flow</strong> to request code
            </li>
            <li>Copy code &amp; open GitHub in your browser</li>
            <li>Confirm authorization — Quillset connects</li>
          </ol>
          <p className="qs-muted">Official GitHub OAuth Device Flow. Zero plaintext secrets on disk; tokens are stored in your desktop keyring.</p>
          <Button variant="primary" disabled={busy} onClick={props.startDeviceFlow}>
            {busy ? 'Requesting code...' : 'Start GitHub Device Flow'}
          </Button>
        </div>
      )}
    </div>
  );
}

export function GithubReauthBody(props: GithubSignInProps) {
  const { mode, setMode, token, setToken, busy, deviceCode, polling } = props;
  return (
    <div className="storage-panel">
      <ModeSelector mode={mode} setMode={setMode} device={['1-Click', 'Authorize in browser via one-time code']} token={['PAT', 'Update with classic or fine-grained token']} />
      {mode === 'token' ? (
        <form className="storage-card" onSubmit={submitWith(props.submitToken)}>
          <TokenInput token={token} setToken={setToken} label="GitHub Personal Access Token" id="github-pat-reauth" />
          <Button type="submit" variant="primary" disabled={busy || token.trim() === ''}>
            {busy ? 'Updating Token...' : 'Update Token & Re-authenticate'}
          </Button>
        </form>
      ) : deviceCode ? (
        <div className="storage-device-cards">
          <div className="storage-card">
            <h3>One-Time User Code</h3>
            <div className="storage-user-code">{deviceCode.user_code}</div>
            <CopyButton size="sm" value={deviceCode.user_code} label="Copy Code" copiedLabel="Copied!" />
          </div>
          <div className="storage-card">
            <h3>Authorize on GitHub</h3>
            <Button variant="primary" onClick={() => openAddress(deviceCode.verification_uri)}>
              Open Browser ↗
            </Button>
            <VerificationLink uri={deviceCode.verification_uri} />
          </div>
          {polling ? (
            <p role="status">
              <Loader2 size={14} aria-hidden="true" className="qs-spin" /> Waiting for GitHub authorization in browser...
            </p>
          ) : null}
        </div>
      ) : (
        <div className="storage-card">
          <h3>Renew GitHub Browser Session</h3>
          <p>Request a one-time code and authorize in your browser to refresh your credentials.</p>
          <Button variant="primary" disabled={busy} onClick={props.startDeviceFlow}>
            {busy ? 'Requesting code...' : 'Start GitHub Device Flow'}
          </Button>
        </div>
      )}
    </div>
  );
}

export interface RepositorySetupProps {
  repositories: GitHubRepo[];
  loading: boolean;
  busy: boolean;
  chosen: string;
  setChosen: (name: string) => void;
  create: (name: string) => void;
  link: (name: string) => void;
}

export function RepositorySetup({ repositories, loading, busy, chosen, setChosen, create, link }: RepositorySetupProps) {
  const [tab, setTab] = useState<'create' | 'select'>('create');
  const [name, setName] = useState('quillset-context');
  return (
    <div className="storage-card">
      <h3>Configure Context Repository</h3>
      <p className="qs-muted">Choose or create the private repository where your AI context files will be synchronized.</p>
      <div className="qs-row" role="tablist" aria-label="Repository setup">
        <button type="button" role="tab" aria-selected={tab === 'create'} className={`storage-tab${tab === 'create' ? ' selected' : ''}`} onClick={() => setTab('create')}>
          Create Dedicated Private Repo
        </button>
        <button type="button" role="tab" aria-selected={tab === 'select'} className={`storage-tab${tab === 'select' ? ' selected' : ''}`} onClick={() => setTab('select')}>
          Select Existing Repository
        </button>
      </div>
      {tab === 'create' ? (
        <form className="storage-form" onSubmit={submitWith(() => create(name))}>
          <label htmlFor="repo-name">Repository Name</label>
          <input id="repo-name" className="qs-input" required placeholder="quillset-context" value={name} onChange={(event) => setName(event.target.value)} />
          <label className="qs-row">
            <input type="checkbox" checked disabled readOnly /> Private Repository (Enforced for Security)
          </label>
          <Button type="submit" variant="primary" disabled={busy}>
            {busy ? 'Creating Repository...' : 'Create & Link Context Repository'}
          </Button>
        </form>
      ) : (
        <form className="storage-form" onSubmit={submitWith(() => link(chosen))}>
          <label htmlFor="repo-choice">Choose Repository</label>
          {loading ? (
            <p className="qs-muted">Loading your repositories...</p>
          ) : repositories.length > 0 ? (
            <select id="repo-choice" className="qs-select" value={chosen} onChange={(event) => setChosen(event.target.value)}>
              {repositories.map((repo) => (
                <option key={repo.id} value={repo.full_name}>
                  {repo.full_name} {repo.private ? '(Private)' : '(Public)'}
                </option>
              ))}
            </select>
          ) : (
            <p className="qs-muted">No repositories found.</p>
          )}
          <Button type="submit" variant="primary" disabled={busy || !chosen}>
            {busy ? 'Linking Repository...' : 'Link Selected Repository'}
          </Button>
        </form>
      )}
    </div>
  );
}

export function RepositorySelector({ destination, repositories, loading, busy, onPick }: { destination: string; repositories: GitHubRepo[]; loading: boolean; busy: boolean; onPick: (name: string) => void }) {
  const options = repositories.map((repo) => ({ value: repo.full_name, label: `${repo.full_name} ${repo.private ? '🔒' : '🌐'}` }));
  if (!options.some((option) => option.value === destination)) options.unshift({ value: destination, label: `${destination} 🔒` });
  return (
    <select
      className="qs-select"
      aria-label="Select context repository"
      aria-busy={loading || busy}
      disabled={busy}
      value={destination}
      onChange={(event) => {
        if (event.target.value !== destination) onPick(event.target.value);
      }}
    >
      {options.map((option) => (
        <option key={option.value} value={option.value}>
          {option.label}
        </option>
      ))}
    </select>
  );
}

export interface RepositoryBannersProps {
  probing: boolean;
  probe: RepositoryProbeResult | null;
  projects: Parameters<typeof existingContextBanner>[1];
  projectsCount: number;
  anyPending: boolean;
  syncing: boolean;
  goToProjects: () => void;
  syncNow: () => void;
}

const codeList = (ids: string[]) =>
  ids.map((id, index) => (
    <span key={id}>
      {index > 0 ? ', ' : ''}
      <code>{id}</code>
    </span>
  ));

export function RepositoryBanners({ probing, probe, projects, projectsCount, anyPending, syncing, goToProjects, syncNow }: RepositoryBannersProps) {
  if (probing) return <div className="storage-banner info" role="status">🔍 Scanning repository for existing Quillset context...</div>;
  if (!probe) return null;
  if (probe.type === 'brand_new') {
    return (
      <div className="storage-banner info" role="status">
        🆕 <strong>Brand-New Context Repository:</strong> This repository is clean. Your first sync will initialize the Quillset context structure.
      </div>
    );
  }
  if (probe.type !== 'existing_quill_set_repo') return null;
  const banner = existingContextBanner(probe.project_ids, projects, projectsCount, anyPending);
  const u = banner.unregistered.length;
  return (
    <div className={`storage-banner ${banner.upToDate ? 'success' : 'info'}`} role="status">
      <p>
        {banner.upToDate ? '✅' : '📦'} <strong>{banner.heading}</strong> {banner.text}
        {banner.upToDate ? null : <>{codeList(banner.ids)}.</>}
      </p>
      {banner.localCount === 0 ? (
        <p>
          To restore these files to this machine, register your local project directory in the <strong>Projects</strong> tab. Quillset will match the repository and download
          your AI context.
        </p>
      ) : u > 0 ? (
        <p>
          💡 {u} cloud project{u === 1 ? '' : 's'} not registered on this device ({codeList(banner.unregistered)}).
        </p>
      ) : banner.upToDate ? (
        <p>✓ Everything is up to date. No pull or restoration required.</p>
      ) : null}
      {banner.localCount === 0 ? (
        <Button variant="primary" size="sm" onClick={goToProjects}>
          Go to Projects Tab
        </Button>
      ) : (
        <Button
          variant={banner.upToDate ? 'secondary' : 'primary'}
          size="sm"
          disabled={syncing}
          leftIcon={syncing ? <Loader2 size={12} aria-hidden="true" className="qs-spin" /> : undefined}
          onClick={syncNow}
        >
          {syncing ? 'Syncing...' : banner.upToDate ? 'Pull / Refresh' : 'Pull & Restore Context'}
        </Button>
      )}
    </div>
  );
}
