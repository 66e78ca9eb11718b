import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ConnectionHealth, SyncResult } from '../../bridge/types';
import { AuthProvider, useAuth } from '../../context/AuthContext';
import { SyncStateProvider } from '../../context/SyncStateContext';
import { flush, installBridge, type CommandHandler } from '../../test/bridge';
import { holdAnswers } from '../../test/heldAnswers';
import { project } from '../shared/testFixtures';
import { CloudStorageScreen } from './CloudStorageScreen';
import { RepositoryBanners } from './GithubPanels';
import { githubDeviceFlow } from './githubDeviceFlow';
import { isCloudIdRegistered, normalizeIdentity, statusPill, syncNowOutcome } from './storageText';

afterEach(() => githubDeviceFlow.cancel());

const conn = (providerType: string, overrides: Record<string, unknown> = {}) => ({
  id: `c-${providerType}`,
  providerType,
  accountName: 'me',
  destinationPath: null as string | null,
  isActive: true,
  ...overrides,
});

const result = (status: SyncResult['status'], operationsCount = 1, message = ''): SyncResult => ({
  projectId: 'p',
  status,
  committedFiles: [],
  deletedFiles: [],
  conflicts: [],
  newRemoteVersion: null,
  operationsCount,
  message,
});

function ConnectionProbe() {
  const { connection } = useAuth();
  return <output aria-label="context connection">{connection ? `${connection.id}|${connection.destinationPath ?? ''}` : 'none'}</output>;
}

function Host({ props }: { props: Record<string, unknown> }) {
  const [shown, setShown] = useState(true);
  return (
    <AuthProvider>
      <SyncStateProvider>
        <button type="button" onClick={() => setShown((value) => !value)}>
          toggle screen
        </button>
        <ConnectionProbe />
        {shown ? <CloudStorageScreen onConnectionUpdated={props.onConnectionUpdated as never} onNavigateTab={props.onNavigateTab as never} {...props} /> : null}
      </SyncStateProvider>
    </AuthProvider>
  );
}

function renderStorage(active: ReturnType<typeof conn> | null, handlers: Record<string, CommandHandler> = {}, props: Record<string, unknown> = {}, holding: string[] = []) {
  const health: ConnectionHealth = { state: 'healthy', message: 'ok', latencyMs: 12 };
  const bridge = installBridge({
    get_active_storage_connection: () => active,
    list_storage_connections: () => (active ? [active] : []),
    get_provider_config_statuses: () => [],
    get_icloud_platform_status: () => ({ status: 'supported', message: '', isSupported: true }),
    get_provider_capabilities: () => ({ supportsBatchAtomicCommit: true, supportsNativeHistory: true, supportsConcurrencyToken: false, supportsDirectFileWatch: false }),
    list_projects: () => [],
    list_github_repositories: () => [],
    probe_github_repository: () => ({ type: 'brand_new' }),
    get_github_connection_health: () => health,
    get_google_drive_connection_health: () => health,
    get_dropbox_connection_health: () => health,
    get_icloud_connection_health: () => health,
    open_external_url: () => null,
    discover_remote_workspaces: () => [],
    ...handlers,
  });
  const held = Object.fromEntries(holding.map((command) => [command, holdAnswers(bridge, command)]));
  const all = { onConnectionUpdated: vi.fn(), onNavigateTab: vi.fn(), ...props };
  render(<Host props={all} />);
  return { bridge, held, ...all };
}

const errorBanner = () => screen.getByRole('alert');

describe('storage texts', () => {
  const github = conn('github');
  it.each([
    [{ state: 'healthy', message: 'Token refresh failed' }, '⚠️ Expired'],
    [{ state: 'disconnected' }, '⚠️ Expired'],
    [{ state: 'degraded', message: 'slow' }, '⚠️ Degraded'],
    [{ state: 'healthy', message: 'Connected' }, '● Active Sync'],
    [null, '● Active Sync'],
  ])('pill of an active connection with health %j reads %s', (health, pill) => {
    expect(statusPill('github', 'github', github, health as ConnectionHealth | null)).toBe(pill);
  });

  it('pill of other cards is Selected or Available', () => {
    expect(statusPill('github', 'github', conn('google_drive'), null)).toBe('Selected');
    expect(statusPill('github', 'google_drive', conn('google_drive'), null)).toBe('Available');
    expect(statusPill('github', 'github', conn('github', { isActive: false }), null)).toBe('Selected');
  });

  const local = (id: string, localPath: string | null = `/w/${id}`) => project(id, { localPath });
  it.each([
    ['nothing registered, nothing synced', [], 0, [], { error: 'No local projects are registered on this machine yet. Please add your project folder in the Projects tab first, then sync.' }],
    ['an empty answer over registered projects', [], 2, [local('a'), local('b')], { error: 'Sync failed for 2 of 2 project(s).' }],
    ['an empty answer with only cloud-only workspaces', [], 1, [local('a', null)], { success: 'Sync completed: all tracked context files are up to date.' }],
    ['one conflict among three', [result('success'), result('conflict'), result('failed')], 3, [local('a'), local('b'), local('c')], { error: 'Sync completed with 1 conflict(s). Please review conflicts in Context Explorer.' }],
    ['a failed result', [result('success'), result('failed')], 2, [local('a'), local('b')], { error: 'Sync failed for 1 of 2 project(s).' }],
    ['one run missing', [result('success')], 2, [local('a'), local('b')], { error: 'Sync failed for 1 of 2 project(s).' }],
    ['empty messages', [result('success', 2), result('success', 3)], 2, [local('a'), local('b')], { success: 'Successfully synchronized 5 change(s).' }],
    ['a first message', [result('success', 2, 'Pushed 2 files')], 1, [local('a')], { success: 'Pushed 2 files' }],
  ] as const)('Sync Now with %s', (_name, results, count, projects, outcome) => {
    expect(syncNowOutcome([...results], count, [...projects])).toEqual(outcome);
  });

  it.each([
    ['https://GitHub.com/Acme/Widgets.git', 'github.com/acme/widgets', true],
    ['git@github.com:acme/widgets.git', 'github.com/acme/widgets', true],
    ['github.com/acme/other', 'github.com/acme/widgets', false],
  ])('a local identity %s matches the cloud id %s: %s', (identity, cloudId, matches) => {
    expect(isCloudIdRegistered(cloudId, [project('x', { name: 'zzz', canonicalIdentity: identity })])).toBe(matches);
  });

  it('normalises a git@ identity to host/owner/name', () => {
    expect(normalizeIdentity('git@host:owner/name.git')).toBe('host/owner/name');
  });
});

describe('existing-context banner', () => {
  const probe = { type: 'existing_quill_set_repo' as const, project_ids: ['github.com/acme/one', 'github.com/acme/two'] };
  const base = { probing: false, probe, anyPending: false, syncing: false, goToProjects: vi.fn(), syncNow: vi.fn() };

  it('is up to date with one local match and names the unregistered cloud project', () => {
    render(<RepositoryBanners {...base} projects={[project('l', { canonicalIdentity: 'https://github.com/acme/one.git' })]} projectsCount={1} />);
    const banner = screen.getByRole('status');
    expect(banner).toHaveTextContent('Cloud Storage Synced & Up to Date:');
    expect(banner).toHaveTextContent('💡 1 cloud project not registered on this device (github.com/acme/two).');
    expect(within(banner).getByRole('button')).toHaveTextContent('Pull / Refresh');
  });

  it('sends the user to Projects when nothing is registered here', () => {
    render(<RepositoryBanners {...base} projects={[]} projectsCount={0} />);
    const banner = screen.getByRole('status');
    expect(banner).toHaveTextContent('Existing Context Found in Cloud:');
    expect(banner).toHaveTextContent('This repository contains AI context data for 2 projects: github.com/acme/one, github.com/acme/two.');
    expect(banner).toHaveTextContent('To restore these files to this machine, register your local project directory in the Projects tab.');
    fireEvent.click(within(banner).getByRole('button', { name: 'Go to Projects Tab' }));
    expect(base.goToProjects).toHaveBeenCalled();
  });
});

describe('CloudStorageScreen', () => {
  it('shows the GitHub sign-in without a connection, and Sync Now over a connection reports missing runs as failures', async () => {
    const { bridge } = renderStorage(conn('github', { destinationPath: 'me/ctx' }), {
      trigger_immediate_sync: () => [],
      list_projects: () => [project('a'), project('b')],
    });
    await flush();
    expect(screen.getByText('GitHub Storage Provider')).toBeInTheDocument();
    expect(screen.getByText('● Active Sync')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Sync Now' }));
    await flush();
    expect(bridge.callsOf('trigger_immediate_sync')).toEqual([{}]);
    expect(errorBanner()).toHaveTextContent('Sync failed for 2 of 2 project(s).');
    fireEvent.click(screen.getByRole('button', { name: 'Test Connection' }));
    await flush();
    expect(screen.getByText(/Health check completed\./)).toBeInTheDocument();
    expect(screen.getByText('HEALTHY (12ms)')).toBeInTheDocument();
  });

  it('shows an active local-folder connection as the selected card where its provider is not offered, with true notes and no keyring', async () => {
    renderStorage(conn('icloud_drive', { destinationPath: '/store' }), {
      get_icloud_platform_status: () => ({ status: 'platform_not_supported', message: '', isSupported: false }),
      get_provider_capabilities: () => ({ supportsBatchAtomicCommit: false, supportsNativeHistory: false, supportsConcurrencyToken: false, supportsDirectFileWatch: true }),
    });
    await flush();
    const cards = screen.getAllByRole('button', { pressed: true }).concat(screen.getAllByRole('button', { pressed: false })).filter((card) => card.classList.contains('storage-provider-card'));
    expect(cards.map((card) => [card.querySelector('strong')?.textContent, card.getAttribute('aria-pressed'), card.querySelector('.storage-pill')?.textContent]).sort()).toEqual([
      ['GitHub', 'false', 'Available'],
      ['iCloud Drive', 'true', '● Active Sync'],
    ]);
    expect(screen.getByText('iCloud Drive Storage Provider')).toBeInTheDocument();
    expect(screen.getByText('Filesystem atomic replacement')).toBeInTheDocument();
    expect(screen.getByText('None needed (a folder on this machine)')).toBeInTheDocument();
  });

  it("notes for GitHub what it does in place of the capabilities it lacks", async () => {
    renderStorage(conn('github', { destinationPath: 'me/ctx' }));
    await flush();
    const notes = within(screen.getByRole('region', { name: 'Capabilities' })).getAllByRole('listitem').map((item) => item.querySelector('.qs-muted')?.textContent);
    expect(notes).toEqual([
      'Single atomic commit across multiple files',
      'Native commit / revision history tracking',
      'No per-file token: a commit that would not fast-forward the branch is refused',
      "Repository changes are fetched when a project syncs, by hand or on its policy's schedule",
    ]);
    expect(screen.getByText('🔒 Desktop keyring (No Plaintext)')).toBeInTheDocument();
  });

  it('switches nothing without a project: it names the target and mode and selects the active provider again', async () => {
    const { bridge } = renderStorage(conn('google_drive'));
    await flush();
    expect(screen.getByText('Google Drive Storage Provider')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: /GitHub/ }));
    const dialog = screen.getByRole('dialog');
    expect(dialog).toHaveTextContent('You are switching from GOOGLE_DRIVE to GITHUB.');
    const confirm = within(dialog).getByRole('button', { name: 'Confirm Provider Switch' });
    expect(confirm).toBeDisabled();
    fireEvent.click(within(dialog).getByLabelText(/Start Fresh in New Provider/));
    fireEvent.click(confirm);
    await flush();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(bridge.callsOf('switch_storage_provider')).toEqual([]);
    expect(screen.getByText(/Switched active provider mode/)).toHaveTextContent('Switched active provider mode to github (Fresh setup).');
    expect(screen.getByText('Google Drive Storage Provider')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Sync Now' })).toBeInTheDocument();
  });

  it('keeps the provider the user picked when a load from before the pick answers late', async () => {
    const drive = conn('google_drive');
    let active: typeof drive | null = drive;
    let late: ((answer: unknown) => void) | null = null;
    let holdNext = false;
    renderStorage(drive, {
      get_active_storage_connection: () => {
        if (!holdNext) return active;
        holdNext = false;
        return new Promise((resolve) => (late = resolve));
      },
      get_provider_capabilities: ({ providerType }) => ({
        supportsBatchAtomicCommit: providerType === 'github',
        supportsNativeHistory: true,
        supportsConcurrencyToken: false,
        supportsDirectFileWatch: false,
      }),
    });
    await flush();
    // The screen opens afresh while the back end has no active connection yet (the
    // connection context already holds one); its first load answers only after the user picked a card.
    fireEvent.click(screen.getByRole('button', { name: 'toggle screen' }));
    active = null;
    holdNext = true;
    fireEvent.click(screen.getByRole('button', { name: 'toggle screen' }));
    await flush();
    expect(late).not.toBeNull();
    fireEvent.click(screen.getByRole('button', { name: /Google Drive/ }));
    await flush();
    expect(screen.getByText('Google Drive Storage Provider')).toBeInTheDocument();

    late!(null);
    await flush();
    expect(screen.getByText('Google Drive Storage Provider')).toBeInTheDocument();
    expect(screen.getByText('Individual resource updates')).toBeInTheDocument();
    expect(screen.queryByText('GitHub Storage Provider')).toBeNull();
  });

  describe('late GitHub answers', () => {
    const repo = (id: number, fullName: string) => ({ id, full_name: fullName, private: true });

    it('a probe asked for the repository linked before answers for nothing once another one is linked', async () => {
      let linked = 'me/old';
      const { bridge } = renderStorage(conn('github', { destinationPath: linked }), {
        list_github_repositories: () => [repo(1, 'me/old'), repo(2, 'me/new')],
        select_github_repository: ({ connectionId, repoFullName }) => {
          linked = repoFullName as string;
          return conn('github', { id: connectionId, destinationPath: linked });
        },
        probe_github_repository: () => (linked === 'me/old' ? { type: 'existing_quill_set_repo', project_ids: ['github.com/me/old-project'] } : { type: 'brand_new' }),
      });
      const probes = holdAnswers(bridge, 'probe_github_repository');
      await flush();
      fireEvent.change(screen.getByLabelText('Select context repository'), { target: { value: 'me/new' } });
      await flush();
      // The probe of the old repository, then those of the new one; the new ones answer first.
      while (probes.held() > 1) await probes.release(1);
      expect(screen.getByText(/Brand-New Context Repository:/)).toBeInTheDocument();
      await probes.release();
      expect(screen.getByText(/Brand-New Context Repository:/)).toBeInTheDocument();
      expect(screen.queryByText(/old-project/)).toBeNull();
    });

    it('a repository list answering after the user picked a repository keeps the pick', async () => {
      const { held } = renderStorage(conn('github'), { list_github_repositories: () => [repo(1, 'me/one'), repo(2, 'me/two')] }, {}, ['list_github_repositories', 'list_storage_connections']);
      const { list_github_repositories: lists, list_storage_connections: connections } = held;
      await flush();
      // The connection context knows the connection before the screen's own load ends: both list.
      await connections.release();
      expect(lists.held()).toBe(2);
      await lists.release();
      fireEvent.click(screen.getByRole('tab', { name: 'Select Existing Repository' }));
      fireEvent.change(screen.getByLabelText('Choose Repository'), { target: { value: 'me/two' } });
      await lists.release();
      expect(screen.getByLabelText('Choose Repository')).toHaveValue('me/two');
    });

    it('a repository list of the account signed in before never replaces that of the account signed in since', async () => {
      const { bridge } = renderStorage(conn('github'), {
        list_github_repositories: ({ connectionId }) => (connectionId === 'renewed' ? [repo(2, 'other/ctx')] : [repo(1, 'me/old-ctx')]),
        authenticate_github_pat: () => ({ status: { status: 'complete' }, connection: conn('github', { id: 'renewed' }), user: { login: 'other' } }),
      });
      const lists = holdAnswers(bridge, 'list_github_repositories');
      await flush();
      fireEvent.click(screen.getByRole('button', { name: 'Re-authenticate' }));
      fireEvent.click(screen.getByRole('button', { name: /Personal Access Token/ }));
      const field = screen.getByLabelText('GitHub Personal Access Token');
      fireEvent.change(field, { target: { value: 'ghp_other' } });
      fireEvent.submit(field.closest('form')!);
      await flush();
      while (lists.held() > 1) await lists.release(1);
      await lists.release();
      fireEvent.click(screen.getByRole('tab', { name: 'Select Existing Repository' }));
      expect(screen.getByLabelText('Choose Repository')).toHaveValue('other/ctx');
      expect(screen.queryByRole('option', { name: /me\/old-ctx/ })).toBeNull();
    });
  });

  it('keeps polling after the screen is left and completes into the connection context and the host', async () => {
    let answer: unknown = { status: { status: 'pending' }, connection: null, user: null };
    const { bridge, onConnectionUpdated } = renderStorage(null, {
      start_github_device_flow: () => ({ device_code: 'dc', user_code: 'WXYZ-1234', verification_uri: 'https://github.com/login/device', interval: 5 }),
      poll_github_device_flow: () => answer,
    });
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Start GitHub Device Flow' }));
    await flush();
    expect(screen.getByText('WXYZ-1234', { selector: '.storage-user-code' })).toBeInTheDocument();
    expect(screen.getByText('Expires in 15 minutes')).toBeInTheDocument();
    // The browser opens once, when asked.
    expect(bridge.callsOf('open_external_url')).toEqual([]);
    fireEvent.click(screen.getByRole('button', { name: 'Open GitHub in Browser ↗' }));
    await flush();
    expect(bridge.callsOf('open_external_url')).toEqual([{ url: 'https://github.com/login/device' }]);
    fireEvent.click(screen.getByRole('button', { name: 'toggle screen' }));
    await flush(5000);
    answer = { status: { status: 'complete' }, connection: conn('github', { id: 'new-gh' }), user: { login: 'octo' } };
    await flush(5000);
    expect(screen.getByLabelText('context connection')).toHaveTextContent('new-gh|');
    expect(onConnectionUpdated).toHaveBeenCalledWith(expect.objectContaining({ id: 'new-gh' }));
    expect(bridge.callsOf('poll_github_device_flow')).toHaveLength(2);
    fireEvent.click(screen.getByRole('button', { name: 'toggle screen' }));
    await flush();
    expect(screen.getByText('Configure Context Repository')).toBeInTheDocument();
  });

  it('keeps the linked repository across a token re-authentication before reporting success', async () => {
    const order: string[] = [];
    const { bridge } = renderStorage(conn('github', { destinationPath: 'me/ctx' }), {
      authenticate_github_pat: () => {
        order.push('pat');
        return { status: { status: 'complete' }, connection: conn('github', { id: 'renewed' }), user: { login: 'octo' } };
      },
      select_github_repository: ({ connectionId, repoFullName }) => {
        order.push('select');
        return conn('github', { id: connectionId, destinationPath: repoFullName });
      },
    });
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Re-authenticate' }));
    fireEvent.click(screen.getByRole('button', { name: /Personal Access Token/ }));
    const field = screen.getByLabelText('GitHub Personal Access Token');
    fireEvent.change(field, { target: { value: '   ' } });
    fireEvent.submit(field.closest('form')!);
    expect(errorBanner()).toHaveTextContent('Please enter a valid GitHub Personal Access Token.');
    fireEvent.change(field, { target: { value: '  ghp_secret  ' } });
    fireEvent.submit(field.closest('form')!);
    await flush();
    expect(bridge.callsOf('authenticate_github_pat')).toEqual([{ token: 'ghp_secret' }]);
    expect(bridge.callsOf('select_github_repository')).toEqual([{ connectionId: 'renewed', repoFullName: 'me/ctx' }]);
    expect(order).toEqual(['pat', 'select']);
    expect(screen.getByText(/Successfully authenticated as GitHub user 'octo'/)).toBeInTheDocument();
    expect(screen.getByLabelText('context connection')).toHaveTextContent('renewed|me/ctx');
  });

  it('creates the context repository and shows the brand-new banner from the probe', async () => {
    const { bridge } = renderStorage(conn('github'), {
      create_github_context_repository: ({ repoName }) => ({ id: 9, full_name: `me/${repoName as string}`, private: true }),
    });
    await flush();
    expect(screen.getByRole('tab', { name: 'Select Existing Repository' })).toBeInTheDocument();
    fireEvent.click(screen.getByRole('tab', { name: 'Select Existing Repository' }));
    expect(screen.getByText('No repositories found.')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('tab', { name: 'Create Dedicated Private Repo' }));
    const name = screen.getByLabelText('Repository Name');
    fireEvent.change(name, { target: { value: '  ' } });
    fireEvent.submit(name.closest('form')!);
    expect(errorBanner()).toHaveTextContent('Please enter a repository name.');
    fireEvent.change(name, { target: { value: 'quillset-context' } });
    fireEvent.submit(name.closest('form')!);
    await flush();
    expect(bridge.callsOf('create_github_context_repository')).toEqual([{ connectionId: 'c-github', repoName: 'quillset-context', private: true }]);
    expect(screen.getByText(/Brand-New Context Repository:/)).toBeInTheDocument();
    expect(bridge.callsOf('list_github_repositories')).toHaveLength(1);
  });

  it.each([
    ['google_drive', 'Connect Google Drive (OAuth PKCE)', 'start_google_drive_oauth_flow', { redirectPort: 8080, destinationFolder: '/Quillset' }],
    ['dropbox', 'Connect Dropbox (OAuth PKCE)', 'start_dropbox_oauth_flow', { redirectPort: 8080, destinationFolder: '/Apps/Quillset' }],
    ['icloud_drive', 'Enable iCloud Drive', 'connect_icloud_drive', { customContainerRoot: null }],
  ])('signs in to %s after a sign-out with the default folder', async (provider, buttonName, command, args) => {
    const { bridge } = renderStorage(conn(provider, { destinationPath: '/custom' }), {
      disconnect_storage_connection: () => null,
      [command]: () => conn(provider, { id: 'again' }),
    });
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Sign Out' }));
    fireEvent.click(screen.getByRole('button', { name: 'Confirm Sign Out' }));
    await flush();
    expect(bridge.callsOf('disconnect_storage_connection')).toEqual([{ connectionId: `c-${provider}` }]);
    fireEvent.click(screen.getByRole('button', { name: buttonName }));
    await flush();
    expect(bridge.callsOf(command)).toEqual([args]);
    expect(bridge.callsOf('discover_remote_workspaces')).toEqual([{ connectionId: 'again' }]);
  });

  it('re-authenticates Google Drive with the connection destination', async () => {
    const { bridge } = renderStorage(conn('google_drive', { destinationPath: '/Team/Ctx' }), {
      start_google_drive_oauth_flow: () => conn('google_drive', { id: 'again', destinationPath: '/Team/Ctx' }),
    });
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Re-authenticate' }));
    fireEvent.click(screen.getByRole('button', { name: 'Re-authenticate Google Drive (OAuth PKCE)' }));
    await flush();
    expect(bridge.callsOf('start_google_drive_oauth_flow')).toEqual([{ redirectPort: 8080, destinationFolder: '/Team/Ctx' }]);
  });

  it('refuses a token of blanks before any call', async () => {
    const { bridge } = renderStorage(conn('dropbox'), { disconnect_storage_connection: () => null });
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Sign Out' }));
    fireEvent.click(screen.getByRole('button', { name: 'Confirm Sign Out' }));
    await flush();
    fireEvent.click(screen.getByRole('button', { name: /Manual Access Token/ }));
    const field = screen.getByLabelText('Dropbox OAuth Access Token');
    fireEvent.change(field, { target: { value: '   ' } });
    await act(async () => {
      fireEvent.submit(field.closest('form')!);
    });
    expect(errorBanner()).toHaveTextContent('Please enter a valid Dropbox OAuth access token.');
    expect(bridge.callsOf('authenticate_dropbox_token')).toEqual([]);
  });
});
