import { fireEvent, render, screen, within } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { StorageConnection } from '../../bridge/types';
import { AuthProvider, useAuth } from '../../context/AuthContext';
import { flush, installBridge, type CommandHandler } from '../../test/bridge';
import { holdAnswers } from '../../test/heldAnswers';
import { AppThemeProvider } from '../../theme/AppThemeProvider';
import { project } from '../shared/testFixtures';
import { githubDeviceFlow } from '../storage/githubDeviceFlow';
import { ruleInputFromBrowse } from './onboardingModel';
import { OnboardingWizard } from './OnboardingWizard';

afterEach(() => githubDeviceFlow.cancel());

const github = (overrides: Partial<StorageConnection> = {}): StorageConnection => ({
  id: 'gh-1',
  providerType: 'github',
  accountName: 'octo',
  destinationPath: null,
  isActive: true,
  ...overrides,
});

function ConnectionProbe() {
  const { connection } = useAuth();
  return <output aria-label="context connection">{connection ? `${connection.id}|${connection.destinationPath ?? ''}` : 'none'}</output>;
}

function Host({ callbacks }: { callbacks: Record<string, ReturnType<typeof vi.fn>> }) {
  const [open, setOpen] = useState(true);
  return (
    <AppThemeProvider>
      <AuthProvider>
        <button type="button" onClick={() => setOpen(false)}>
          host close
        </button>
        <ConnectionProbe />
        {open ? <OnboardingWizard onComplete={callbacks.onComplete} onDismiss={callbacks.onDismiss} onNavLayoutChange={callbacks.onNavLayoutChange} /> : null}
      </AuthProvider>
    </AppThemeProvider>
  );
}

async function renderWizard(active: StorageConnection | null = null, handlers: Record<string, CommandHandler> = {}, hold?: string) {
  const bridge = installBridge({
    get_active_storage_connection: () => active,
    get_icloud_platform_status: () => ({ status: 'platform_not_supported', message: '', isSupported: false }),
    get_github_connection_health: () => ({ state: 'healthy', message: 'ok', latencyMs: 1 }),
    list_github_repositories: () => [],
    set_onboarding_version: () => null,
    register_project: (args) => project('new', { localPath: args.localPath as string }),
    discover_remote_workspaces: () => [],
    create_github_context_repository: (args) => ({ id: 7, full_name: `octo/${args.repoName as string}`, private: true }),
    select_github_repository: (args) => github({ destinationPath: args.repoFullName as string }),
    open_external_url: () => null,
    ...handlers,
  });
  const held = hold ? holdAnswers(bridge, hold) : undefined;
  const callbacks = { onComplete: vi.fn(), onDismiss: vi.fn(), onNavLayoutChange: vi.fn() };
  render(<Host callbacks={callbacks} />);
  await flush();
  return { bridge, held, ...callbacks };
}

const click = async (name: string | RegExp) => {
  fireEvent.click(screen.getByRole('button', { name }));
  await flush();
};
const toStep3 = async (continueLabel = 'Continue to Project Setup →') => {
  await click('Continue to Storage Setup →');
  await click(continueLabel);
};
const typeProject = (path: string) => fireEvent.change(screen.getByLabelText(/Project Root Directory Path/), { target: { value: path } });
const stored = (key: string) => localStorage.getItem(key);
const ruleChips = () => within(screen.getByRole('list', { name: 'Custom rules' })).queryAllByRole('listitem');
const tab = async (name: string) => {
  fireEvent.click(screen.getByRole('tab', { name }));
  await flush();
};

describe('custom tracking rules in the wizard', () => {
  it.each([
    ['/src/', 'file', "Whole code directory 'src/' cannot be tracked directly"],
    ['SRC', 'folder', "Whole code directory 'SRC' cannot be tracked directly"],
    ['/', 'file', 'Please enter a valid file or folder path.'],
    ['   ', 'file', 'Please enter a valid file or folder path.'],
    ['Docs/AI', 'file', "Rule for 'Docs/AI' already exists."],
    ['/Docs/AI', 'folder', "Rule for 'Docs/AI' already exists."],
  ])('refuses %j as a %s rule', async (input, type, text) => {
    localStorage.setItem('quillset_custom_tracking_rules', JSON.stringify([{ id: 'rule-1', type: 'folder', path: 'docs/ai' }]));
    await renderWizard();
    await click('Continue to Storage Setup →');
    await click('Local-Only Mode (Configure Later)');
    fireEvent.change(screen.getByLabelText('Rule type'), { target: { value: type } });
    fireEvent.change(screen.getByLabelText('Rule path'), { target: { value: input } });
    fireEvent.keyDown(screen.getByLabelText('Rule path'), { key: 'Enter' });
    expect(screen.getByRole('alert')).toHaveTextContent(text);
    expect(ruleChips()).toHaveLength(1);
    // Typing clears the refusal.
    fireEvent.change(screen.getByLabelText('Rule path'), { target: { value: 'x' } });
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('adds a rule without its leading slashes, stores it at once, and removes it again', async () => {
    await renderWizard();
    await click('Continue to Storage Setup →');
    await click('Local-Only Mode (Configure Later)');
    fireEvent.change(screen.getByLabelText('Rule type'), { target: { value: 'folder' } });
    fireEvent.change(screen.getByLabelText('Rule path'), { target: { value: '  //docs/ai ' } });
    await click('+ Add Rule');
    expect(screen.getByLabelText('Rule path')).toHaveValue('');
    const rules = JSON.parse(stored('quillset_custom_tracking_rules') ?? '[]');
    expect(rules).toEqual([{ id: expect.stringMatching(/^rule-\d+$/), type: 'folder', path: 'docs/ai' }]);
    expect(ruleChips()[0]).toHaveTextContent('Folder docs/ai×');
    await click('Remove rule docs/ai');
    expect(stored('quillset_custom_tracking_rules')).toBe('[]');
  });

  it.each([
    ['/work/app', '/work/app/docs/ai/prompts.md', 'docs/ai/prompts.md'],
    ['/work/app/', '/work/app/docs/ai/prompts.md', 'docs/ai/prompts.md'],
    [' /work/app ', '/work/app/CLAUDE.md', 'CLAUDE.md'],
    ['/work/app', '/elsewhere/prompts.md', '/elsewhere/prompts.md'],
    ['/work/app', '/work/apple/prompts.md', '/work/apple/prompts.md'],
    ['', '/work/app/prompts.md', '/work/app/prompts.md'],
  ])('with the project %j, browsing to %j fills %j', (root, chosen, expected) => {
    expect(ruleInputFromBrowse(root, chosen)).toBe(expected);
  });

  it('browses from the project folder with the picker of the rule type, fills the field without adding, and shows a picker failure', async () => {
    const { bridge } = await renderWizard(null, {
      pick_project_file: () => '/work/app/docs/ai/prompts.md',
      pick_project_directory: () => Promise.reject({ code: 'INTERNAL_ERROR', message: '' }),
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await click('Continue to Storage Setup →');
    await click('Local-Only Mode (Configure Later)');
    typeProject(' /work/app ');
    fireEvent.click(screen.getByTitle('Browse file'));
    await flush();
    expect(bridge.callsOf('pick_project_file')).toEqual([{ defaultPath: '/work/app' }]);
    expect(screen.getByLabelText('Rule path')).toHaveValue('docs/ai/prompts.md');
    expect(ruleChips()).toHaveLength(0);
    fireEvent.change(screen.getByLabelText('Rule type'), { target: { value: 'folder' } });
    fireEvent.click(screen.getByTitle('Browse subfolder'));
    await flush();
    expect(screen.getByRole('alert')).toHaveTextContent('Failed to browse context path');
    expect(screen.getByLabelText('Rule path')).toHaveValue('docs/ai/prompts.md');
  });
});

describe('finishing the wizard', () => {
  it('without a connection registers the folder with no storage, runs no repository command and no discovery', async () => {
    const { bridge, onComplete } = await renderWizard();
    await toStep3('Local-Only Mode (Configure Later)');
    typeProject('  /work/app  ');
    fireEvent.change(screen.getByLabelText('Synchronization Schedule'), { target: { value: 'manual' } });
    await click('Review & Launch →');
    expect(screen.getByText('Local-Only Mode')).toBeInTheDocument();
    // Nothing will sync: the summary says the projects stay here.
    expect(screen.queryByText('Ready to Sync')).toBeNull();
    expect(screen.getByText('Local Only')).toBeInTheDocument();
    expect(screen.getByText('Your projects stay local until you connect cloud storage (Cloud Storage tab).')).toBeInTheDocument();
    // The schedule is one value across steps 3 and 4: the last change wins.
    fireEvent.change(screen.getByRole('combobox', { name: 'Synchronization Schedule' }), { target: { value: 'immediate' } });
    await click('Launch Context Explorer →');
    const commands = bridge.invoke.mock.calls.map(([name]) => name);
    expect(commands).not.toContain('create_github_context_repository');
    expect(commands).not.toContain('select_github_repository');
    expect(commands).not.toContain('discover_remote_workspaces');
    expect(bridge.callsOf('register_project')).toEqual([{ localPath: '/work/app', storageConnectionId: null, syncPolicy: { type: 'immediate' } }]);
    expect(bridge.callsOf('set_onboarding_version')).toEqual([{ version: 1 }]);
    expect(onComplete).toHaveBeenCalledWith(expect.objectContaining({ id: 'new', localPath: '/work/app' }), undefined);
  });

  it('in create mode creates the repository only at finish, links it, registers with the connection and discovers', async () => {
    const { bridge, onComplete } = await renderWizard(github());
    await click('Continue to Storage Setup →');
    expect(screen.getByText(/Connected as/)).toHaveTextContent('Connected as @octo');
    fireEvent.change(screen.getByLabelText('New repository name'), { target: { value: '  team-context ' } });
    await click('Continue to Project Setup →');
    expect(bridge.callsOf('create_github_context_repository')).toEqual([]);
    typeProject('/work/app');
    await click('Review & Launch →');
    expect(screen.getByText('GitHub (octo/team-context)')).toBeInTheDocument();
    expect(screen.getByText('Ready to Sync')).toBeInTheDocument();
    expect(screen.getByText('5 Presets Active')).toBeInTheDocument();
    await click('Launch Context Explorer →');
    expect(bridge.callsOf('create_github_context_repository')).toEqual([{ connectionId: 'gh-1', repoName: 'team-context', private: true }]);
    expect(bridge.callsOf('register_project')).toEqual([{ localPath: '/work/app', storageConnectionId: 'gh-1', syncPolicy: { type: 'interval', seconds: 900 } }]);
    expect(bridge.callsOf('discover_remote_workspaces')).toEqual([{ connectionId: 'gh-1' }]);
    expect(screen.getByLabelText('context connection')).toHaveTextContent('gh-1|octo/team-context');
    expect(onComplete).toHaveBeenCalledWith(expect.objectContaining({ id: 'new' }), 'gh-1');
  });

  it('in select mode sends nothing when the target is already the linked repository', async () => {
    const linked = github({ destinationPath: 'octo/ctx' });
    const { bridge, onComplete } = await renderWizard(linked, {
      list_github_repositories: () => [
        { id: 1, full_name: 'octo/other', private: false },
        { id: 2, full_name: 'octo/ctx', private: true },
      ],
    });
    await click('Continue to Storage Setup →');
    await tab('Select Existing Repo');
    expect(screen.getByLabelText('Context repository')).toHaveValue('octo/ctx');
    await toStep3Continue();
    await click('Review & Launch →');
    expect(screen.getByText('GitHub (octo/ctx)')).toBeInTheDocument();
    await click('Launch Dashboard & Workspaces →');
    expect(bridge.callsOf('select_github_repository')).toEqual([]);
    expect(bridge.callsOf('create_github_context_repository')).toEqual([]);
    expect(bridge.callsOf('register_project')).toEqual([]);
    expect(onComplete).toHaveBeenCalledWith(undefined, 'gh-1');
  });

  it('in select mode links another chosen repository', async () => {
    const { bridge } = await renderWizard(github({ destinationPath: 'octo/ctx' }), {
      list_github_repositories: () => [{ id: 1, full_name: 'octo/other', private: false }],
    });
    await click('Continue to Storage Setup →');
    await tab('Select Existing Repo');
    // The linked repository is offered first when the list lacks it.
    expect(within(screen.getByLabelText('Context repository')).getAllByRole('option').map((option) => option.textContent)).toEqual([
      'Select context repository',
      '🔒 octo/ctx',
      '🌐 octo/other',
    ]);
    fireEvent.change(screen.getByLabelText('Context repository'), { target: { value: 'octo/other' } });
    await toStep3Continue();
    await click('Review & Launch →');
    await click('Go to Dashboard');
    expect(bridge.callsOf('select_github_repository')).toEqual([{ connectionId: 'gh-1', repoFullName: 'octo/other' }]);
  });

  it('"Go to Dashboard" registers the folder but hands over no project', async () => {
    const { bridge, onComplete } = await renderWizard();
    await toStep3('Local-Only Mode (Configure Later)');
    typeProject('/work/app');
    await click('Review & Launch →');
    await click('Go to Dashboard');
    expect(bridge.callsOf('register_project')).toHaveLength(1);
    expect(onComplete).toHaveBeenCalledWith(undefined, undefined);
  });

  it.each([
    ['register_project', { register_project: () => Promise.reject({ code: 'VALIDATION_ERROR', message: 'Path does not exist: /nope' }) }, 'Path does not exist: /nope', 'Track Your First Project & Rules'],
    ['set_onboarding_version', { set_onboarding_version: () => Promise.reject({ code: 'DATABASE_ERROR', message: '' }) }, 'Failed to complete onboarding', 'Track Your First Project & Rules'],
    [
      'create_github_context_repository',
      { create_github_context_repository: () => Promise.reject({ code: 'GITHUB_API_ERROR', message: 'Repository already exists' }) },
      'Repository already exists',
      'Choose Your Storage Provider',
    ],
  ])('a failed %s shows its text on the step to mend and completes nothing', async (_command, handlers, text, heading) => {
    const { bridge, onComplete } = await renderWizard(github(), handlers as Record<string, CommandHandler>);
    await toStep3();
    typeProject('/nope');
    await click('Review & Launch →');
    await click('Launch Context Explorer →');
    expect(screen.getByRole('heading', { level: 2 })).toHaveTextContent(heading);
    expect(screen.getAllByRole('alert').at(-1)).toHaveTextContent(text);
    expect(onComplete).not.toHaveBeenCalled();
    if (heading !== 'Choose Your Storage Provider') {
      // Typing into the project path clears the message.
      typeProject('/work/app');
      expect(screen.queryByRole('alert')).toBeNull();
    } else {
      expect(bridge.callsOf('register_project')).toEqual([]);
    }
  });

  async function toStep3Continue() {
    await click('Continue to Project Setup →');
  }
});

describe('leaving without finishing', () => {
  const changeEverything = async () => {
    fireEvent.click(screen.getByRole('radio', { name: 'Dark' }));
    fireEvent.click(screen.getByRole('radio', { name: 'Top Tabs' }));
    fireEvent.click(screen.getByRole('button', { name: 'Select accent Electric Purple' }));
    await click('Continue to Storage Setup →');
    await click('Local-Only Mode (Configure Later)');
    fireEvent.change(screen.getByLabelText('Rule path'), { target: { value: 'prompts.json' } });
    await click('+ Add Rule');
    expect(document.documentElement).toHaveClass('dark');
    expect(stored('quillset_nav_layout')).toBe('top');
    expect(stored('quillset-accent')).toBe('purple');
    expect(JSON.parse(stored('quillset_custom_tracking_rules') ?? '[]')).toHaveLength(2);
  };
  const seed = () => {
    localStorage.setItem('quillset-theme', 'light');
    localStorage.setItem('quillset-accent', 'green');
    localStorage.setItem('quillset_nav_layout', 'both');
    localStorage.setItem('quillset_custom_tracking_rules', JSON.stringify([{ id: 'rule-1', type: 'file', path: 'a.md' }]));
  };
  const expectRestored = () => {
    expect(document.documentElement).not.toHaveClass('dark');
    expect(stored('quillset-theme')).toBe('light');
    expect(stored('quillset-accent')).toBe('green');
    expect(stored('quillset_nav_layout')).toBe('both');
    expect(JSON.parse(stored('quillset_custom_tracking_rules') ?? '[]')).toEqual([{ id: 'rule-1', type: 'file', path: 'a.md' }]);
  };

  it('skip stores the version, puts back theme, accent, layout and rules, then dismisses', async () => {
    seed();
    const { bridge, onDismiss, onNavLayoutChange } = await renderWizard();
    // A stored "both" matches neither layout option.
    expect(screen.getByRole('radio', { name: 'Sidebar' })).not.toBeChecked();
    expect(screen.getByRole('radio', { name: 'Top Tabs' })).not.toBeChecked();
    await changeEverything();
    expect(onNavLayoutChange).toHaveBeenLastCalledWith('top');
    await click('Skip onboarding');
    expect(bridge.callsOf('set_onboarding_version')).toEqual([{ version: 1 }]);
    expectRestored();
    expect(onNavLayoutChange).toHaveBeenLastCalledWith('both');
    expect(onDismiss).toHaveBeenCalledTimes(1);
  });

  it('a host close undoes the same and calls no command', async () => {
    seed();
    const { bridge, onNavLayoutChange } = await renderWizard();
    await changeEverything();
    const before = bridge.invoke.mock.calls.length;
    await click('host close');
    expectRestored();
    expect(onNavLayoutChange).toHaveBeenLastCalledWith('both');
    expect(bridge.invoke.mock.calls.length).toBe(before);
  });

  it('a failed skip shows its text, undoes nothing and stays open', async () => {
    const { onDismiss } = await renderWizard(null, { set_onboarding_version: () => Promise.reject({ code: 'DATABASE_ERROR', message: 'disk full' }) });
    fireEvent.click(screen.getByRole('radio', { name: 'Dark' }));
    await click('Skip Setup');
    expect(screen.getByRole('alert')).toHaveTextContent('disk full');
    expect(stored('quillset-theme')).toBe('dark');
    expect(onDismiss).not.toHaveBeenCalled();
  });

  it('finishing keeps the new appearance, also when the host closes the wizard afterwards', async () => {
    seed();
    await renderWizard();
    await changeEverything();
    await click('Review & Launch →');
    await click('Launch Dashboard & Workspaces →');
    await click('host close');
    expect(stored('quillset-theme')).toBe('dark');
    expect(stored('quillset_nav_layout')).toBe('top');
    expect(JSON.parse(stored('quillset_custom_tracking_rules') ?? '[]')).toHaveLength(2);
  });
});

describe('storage step', () => {
  it('Continue refuses a blank repository name in create mode and picks the first repository in select mode', async () => {
    await renderWizard(github(), { list_github_repositories: () => [{ id: 1, full_name: 'octo/first', private: true }] });
    await click('Continue to Storage Setup →');
    fireEvent.change(screen.getByLabelText('New repository name'), { target: { value: '   ' } });
    await click('Continue to Project Setup →');
    expect(screen.getByRole('alert')).toHaveTextContent('Please enter a repository name.');
    expect(screen.getByRole('heading', { level: 2 })).toHaveTextContent('Choose Your Storage Provider');
    await tab('Select Existing Repo');
    await click('Continue to Project Setup →');
    await click('Review & Launch →');
    expect(screen.getByText('GitHub (octo/first)')).toBeInTheDocument();
  });

  it('keeps the repository the user picked while the starting point was still being read', async () => {
    const { held } = await renderWizard(
      github({ destinationPath: 'octo/ctx' }),
      { list_github_repositories: () => [{ id: 1, full_name: 'octo/ctx', private: true }, { id: 2, full_name: 'octo/other', private: false }] },
      'get_icloud_platform_status',
    );
    await click('Continue to Storage Setup →');
    await tab('Select Existing Repo');
    fireEvent.change(screen.getByLabelText('Context repository'), { target: { value: 'octo/other' } });
    await held!.releaseAll();
    expect(screen.getByLabelText('Context repository')).toHaveValue('octo/other');
  });

  it('shows "No repositories found" for an account without any and asks again only on "Select Existing Repo"', async () => {
    const { bridge } = await renderWizard(github());
    await click('Continue to Storage Setup →');
    await tab('Select Existing Repo');
    expect(screen.getByRole('option', { name: 'No repositories found' })).toBeInTheDocument();
    const asked = bridge.callsOf('list_github_repositories').length;
    await tab('Create New Repo');
    await flush(10_000);
    expect(bridge.callsOf('list_github_repositories')).toHaveLength(asked);
    await tab('Select Existing Repo');
    expect(bridge.callsOf('list_github_repositories')).toHaveLength(asked + 1);
  });

  it.each([
    ['denied', 'Authorization was denied on GitHub.'],
    ['expired', 'The device code expired. Please try again.'],
    ['error', 'Authentication error: bad client'],
  ])('a device sign-in %s clears the code and brings the sign-in button back', async (status, text) => {
    await renderWizard(null, {
      start_github_device_flow: () => ({ device_code: 'dc', user_code: 'WXYZ-1234', verification_uri: 'https://github.com/login/device', interval: 5 }),
      poll_github_device_flow: () => ({ status: status === 'error' ? { status, message: 'bad client' } : { status }, connection: null, user: null }),
    });
    await click('Continue to Storage Setup →');
    await click('Sign In with GitHub');
    expect(screen.getByText('WXYZ-1234')).toBeInTheDocument();
    await flush(5000);
    expect(screen.getByRole('alert')).toHaveTextContent(text);
    expect(screen.queryByText('WXYZ-1234')).toBeNull();
    expect(screen.getByRole('button', { name: 'Sign In with GitHub' })).toBeEnabled();
  });

  it('keeps a running device sign-in across its tabs and the steps, and adopts its connection', async () => {
    const polls: string[] = ['pending', 'pending', 'complete'];
    const { bridge } = await renderWizard(null, {
      start_github_device_flow: () => ({ device_code: 'dc', user_code: 'WXYZ-1234', verification_uri: 'https://github.com/login/device' }),
      poll_github_device_flow: () => {
        const status = polls.shift() ?? 'pending';
        return { status: { status }, connection: status === 'complete' ? github() : null, user: { login: 'octo' } };
      },
    });
    await click('Continue to Storage Setup →');
    await click('Sign In with GitHub');
    expect(bridge.callsOf('open_external_url')).toEqual([]);
    fireEvent.click(screen.getByText('Open GitHub Page'));
    expect(bridge.callsOf('open_external_url')).toEqual([{ url: 'https://github.com/login/device' }]);
    fireEvent.click(screen.getByRole('tab', { name: 'Personal Access Token' }));
    await flush(5000);
    fireEvent.click(screen.getByRole('tab', { name: 'Browser Login' }));
    expect(screen.getByText('WXYZ-1234')).toBeInTheDocument();
    await click('← Back');
    await flush(5000);
    await click('Continue to Storage Setup →');
    expect(screen.getByText('WXYZ-1234')).toBeInTheDocument();
    await flush(5000);
    expect(bridge.callsOf('poll_github_device_flow')).toHaveLength(3);
    expect(screen.getByText('Authenticated successfully as @octo!')).toBeInTheDocument();
    expect(screen.getByText(/Connected as/)).toHaveTextContent('@octo');
    expect(screen.getByLabelText('context connection')).toHaveTextContent('gh-1|');
  });

  it('a token sign-in clears the field on success and keeps it on failure', async () => {
    let answer: () => unknown = () => Promise.reject({ code: 'AUTH_ERROR', message: 'Bad credentials' });
    const { bridge } = await renderWizard(null, { authenticate_github_pat: () => answer() });
    await click('Continue to Storage Setup →');
    fireEvent.click(screen.getByRole('tab', { name: 'Personal Access Token' }));
    const field = () => screen.getByLabelText('GitHub Personal Access Token');
    expect(field()).toHaveAttribute('placeholder', 'ghp_xxxxxxxxxxxxxxxxxxxx (Requires repo, workflow scopes)');
    fireEvent.change(field(), { target: { value: ' ghp_bad ' } });
    await click('Connect Token');
    expect(screen.getByRole('alert')).toHaveTextContent('Bad credentials');
    expect(field()).toHaveValue(' ghp_bad ');
    answer = () => ({ status: { status: 'complete' }, connection: github(), user: { login: 'octo' } });
    await click('Connect Token');
    expect(bridge.callsOf('authenticate_github_pat').at(-1)).toEqual({ token: 'ghp_bad' });
    expect(screen.getByText('Authenticated successfully as @octo!')).toBeInTheDocument();
    expect(screen.getByLabelText('context connection')).toHaveTextContent('gh-1|');
  });
});
