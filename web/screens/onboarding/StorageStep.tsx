import { Cloud, GitBranch, HardDrive, Loader2, Lock } from 'lucide-react';
import { useState, type KeyboardEvent } from 'react';
import { openExternalUrl } from '../../bridge/commands';
import { getErrorMessage } from '../../bridge/invoke';
import { AlertBanner, Button, CopyButton } from '../../shell/elements';
import { offeredProviders, type CatalogEntry } from '../storage/storageText';
import { DEFAULT_REPOSITORY_NAME, type StorageStep as StorageStepModel } from './useStorageStep';
import '../shared/workspace.css';
import '../storage/storage.css';
import './onboarding.css';

const TOKEN_PLACEHOLDER = `ghp_${'x'.repeat(20)} (Requires repo, workflow scopes)`;
const NEW_TOKEN_URL = 'https://github.com/settings/tokens/new?scopes=repo,workflow&description=Quillset%20Sync';

function openAddress(url: string) {
  openExternalUrl(url).catch((error) => console.error('Could not open browser:', getErrorMessage(error)));
}

const PROVIDER_ICONS: Record<string, typeof Cloud> = { github: GitBranch, icloud_drive: HardDrive };

function ProviderCard({ entry, selected, onSelect }: { entry: CatalogEntry; selected: boolean; onSelect: () => void }) {
  const Icon = PROVIDER_ICONS[entry.type] ?? Cloud;
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      onSelect();
    }
  };
  return (
    <div role="radio" aria-checked={selected} tabIndex={0} className={`onb-provider-card${selected ? ' selected' : ''}`} onClick={onSelect} onKeyDown={onKeyDown}>
      <Icon size={22} aria-hidden="true" />
      <div>
        <div className="qs-row">
          <strong>{entry.title}</strong> <span className="qs-badge">{entry.badge}</span>
        </div>
        <p className="qs-muted qs-small">{entry.description}</p>
      </div>
    </div>
  );
}

function Tabs<T extends string>({ label, value, options, onChange }: { label: string; value: T; options: Array<[T, string]>; onChange: (value: T) => void }) {
  return (
    <div className="qs-row onb-tabs" role="tablist" aria-label={label}>
      {options.map(([key, text]) => (
        <button key={key} type="button" role="tab" aria-selected={value === key} className={`storage-tab${value === key ? ' selected' : ''}`} onClick={() => onChange(key)}>
          {text}
        </button>
      ))}
    </div>
  );
}

function RepositoryChoice({ step }: { step: StorageStepModel }) {
  const [query, setQuery] = useState('');
  const { connection, repositories, loadingRepos, selectedRepo } = step;
  const destination = connection?.destinationPath ?? '';
  const options = [
    ...(destination && !repositories.some((repo) => repo.full_name === destination) ? [{ value: destination, mark: '🔒' }] : []),
    ...repositories.map((repo) => ({ value: repo.full_name, mark: repo.private ? '🔒' : '🌐' })),
  ].filter((option) => option.value.toLowerCase().includes(query.toLowerCase()));
  const value = selectedRepo || destination;
  return (
    <div className="onb-repo-choice">
      <input
        type="search"
        className="qs-input"
        aria-label="Search repositories"
        placeholder="Search repositories"
        value={query}
        disabled={loadingRepos}
        onChange={(event) => setQuery(event.target.value)}
      />
      <select
        className="qs-select"
        aria-label="Context repository"
        value={options.some((option) => option.value === value) ? value : ''}
        disabled={loadingRepos}
        onChange={(event) => step.setSelectedRepo(event.target.value)}
      >
        <option value="" disabled>
          {options.length === 0 ? (loadingRepos ? 'Loading repositories...' : 'No repositories found') : 'Select context repository'}
        </option>
        {options.map((option) => (
          <option key={option.value} value={option.value}>
            {option.mark} {option.value}
          </option>
        ))}
      </select>
      <p className="qs-small">
        Your AI context will be linked to <strong>{selectedRepo || destination || 'the selected repository'}</strong> upon setup completion.
      </p>
    </div>
  );
}

function ConnectedView({ step }: { step: StorageStepModel }) {
  const { connection, repoMode, newRepoName } = step;
  return (
    <div className="onb-connected">
      <p className="qs-row">
        <span>
          Connected as <strong>@{connection?.accountName || 'github-user'}</strong>
        </span>
        <span className="qs-badge qs-badge-green">Authenticated ✓</span>
      </p>
      <h4>Context Repository (Private)</h4>
      <Tabs
        label="Context repository choice"
        value={repoMode}
        options={[
          ['create', 'Create New Repo'],
          ['select', 'Select Existing Repo'],
        ]}
        onChange={step.setRepoMode}
      />
      {repoMode === 'create' ? (
        <div className="onb-repo-create">
          <input
            className="qs-input"
            aria-label="New repository name"
            placeholder="e.g. quillset-context"
            value={newRepoName}
            onChange={(event) => step.setNewRepoName(event.target.value)}
          />
          <p className="qs-small">
            A private GitHub repository named <strong>{newRepoName.trim() || DEFAULT_REPOSITORY_NAME}</strong> will be created and linked when completing onboarding.
          </p>
        </div>
      ) : (
        <RepositoryChoice step={step} />
      )}
      {connection?.destinationPath ? (
        <p className="qs-small">
          Currently Linked: <code>{connection.destinationPath}</code>
        </p>
      ) : null}
    </div>
  );
}

function SignInView({ step }: { step: StorageStepModel }) {
  const { signInMode, flow, authenticating, token } = step;
  const code = flow.deviceCode;
  return (
    <div className="onb-sign-in">
      <h4>Connect GitHub Account</h4>
      <Tabs
        label="GitHub sign-in method"
        value={signInMode}
        options={[
          ['device', 'Browser Login'],
          ['pat', 'Personal Access Token'],
        ]}
        onChange={step.setSignInMode}
      />
      {signInMode === 'device' ? (
        code || flow.polling ? (
          <div className="onb-device-code">
            <p>Your One-Time Code:</p>
            <div className="storage-user-code">{code?.user_code}</div>
            {code?.user_code ? <CopyButton size="sm" value={code.user_code} label="Copy Code" copiedLabel="Copied!" /> : null}
            <p role="status">
              <Loader2 size={14} aria-hidden="true" className="qs-spin" /> Waiting for GitHub authorization in your browser...
            </p>
            {code?.verification_uri ? (
              <a
                href={code.verification_uri}
                className="onb-link"
                onClick={(event) => {
                  event.preventDefault();
                  openAddress(code.verification_uri);
                }}
              >
                Open GitHub Page
              </a>
            ) : null}
          </div>
        ) : (
          <div>
            <p>Sign in through GitHub in your web browser. Fast, one-click authorization.</p>
            <p className="qs-muted qs-small">Zero server tracking. Tokens stored securely in your desktop keyring.</p>
            <Button variant="primary" disabled={authenticating} onClick={step.startDeviceSignIn}>
              {authenticating ? 'Opening GitHub...' : 'Sign In with GitHub'}
            </Button>
          </div>
        )
      ) : (
        <form
          className="onb-token-form"
          onSubmit={(event) => {
            event.preventDefault();
            void step.submitToken();
          }}
        >
          <input
            type="password"
            className="qs-input"
            aria-label="GitHub Personal Access Token"
            autoComplete="off"
            placeholder={TOKEN_PLACEHOLDER}
            value={token}
            disabled={authenticating}
            onChange={(event) => step.setToken(event.target.value)}
          />
          <Button type="submit" variant="primary" disabled={authenticating || token.trim() === ''} isLoading={authenticating}>
            Connect Token
          </Button>
          <p className="qs-small">
            Need a token? Generate one with standard repo scopes.{' '}
            <a
              href={NEW_TOKEN_URL}
              className="onb-link"
              onClick={(event) => {
                event.preventDefault();
                openAddress(NEW_TOKEN_URL);
              }}
            >
              Create GitHub Token
            </a>
          </p>
        </form>
      )}
    </div>
  );
}

export function StorageStep({ step }: { step: StorageStepModel }) {
  const providers = offeredProviders(step.icloudStatus);
  return (
    <section className="onb-step" aria-labelledby="onb-storage-title">
      <h2 id="onb-storage-title">Choose Your Storage Provider</h2>
      <p className="qs-muted">
        Select where your AI context manifests and files will be synchronized. Credentials are saved securely in your desktop keyring.
      </p>
      <div role="radiogroup" aria-label="Storage Provider Options" className="onb-provider-cards">
        {providers.map((entry) => (
          <ProviderCard key={entry.type} entry={entry} selected={step.provider === entry.type} onSelect={() => step.selectProvider(entry.type)} />
        ))}
      </div>
      {step.provider === 'github' ? (
        <div className="onb-github-panel">
          {step.stepError ? <AlertBanner variant="error">{step.stepError}</AlertBanner> : null}
          {step.stepSuccess ? <AlertBanner variant="success">{step.stepSuccess}</AlertBanner> : null}
          {step.connection?.providerType === 'github' ? <ConnectedView step={step} /> : <SignInView step={step} />}
        </div>
      ) : null}
      <p className="qs-small onb-privacy">
        <Lock size={12} aria-hidden="true" /> <strong>Privacy Guarantee:</strong> Quillset stores credentials only in your desktop keyring. Your context is synced directly
        to your chosen provider with zero intermediary servers.
      </p>
    </section>
  );
}
