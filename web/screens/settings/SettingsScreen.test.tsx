import { fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { Project, ReconciliationDecision } from '../../bridge/types';
import type { NavLayout } from '../../shell/preferences';
import { flush, installBridge, type CommandHandler } from '../../test/bridge';
import { holdAnswers } from '../../test/heldAnswers';
import { AppThemeProvider } from '../../theme/AppThemeProvider';
import { createCustomAccent } from '../../theme/accent';
import { checkCustomRulePath, type CustomTrackingRule } from '../shared/customTrackingRules';
import { project } from '../shared/testFixtures';
import { customColourOf } from './AppearancePanel';
import { SettingsScreen } from './SettingsScreen';

const PROTECTED_TEXT = (path: string) =>
  `Whole code directory '${path}' cannot be tracked directly because syncing thousands of source code files causes latency and sync bloat. Please specify a specific subfolder (e.g. 'src/modules/x') or specific file (e.g. 'prompts.json').`;

describe('custom tracking rules', () => {
  const existing: CustomTrackingRule[] = [{ id: 'rule-1', type: 'file', path: 'DOCS/AI' }];
  it.each([
    ['/src/', { error: PROTECTED_TEXT('src/') }],
    ['SRC', { error: PROTECTED_TEXT('SRC') }],
    ['  //node_modules ', { error: PROTECTED_TEXT('node_modules') }],
    ['/', { error: 'Please enter a valid file or folder path.' }],
    ['   ', { error: 'Please enter a valid file or folder path.' }],
    ['docs/ai', { error: "Rule for 'docs/ai' already exists." }],
    [' /src/modules/prompts ', { path: 'src/modules/prompts' }],
    ['prompts.json', { path: 'prompts.json' }],
  ])('%j gives %j', (input, outcome) => {
    expect(checkCustomRulePath(input, existing)).toEqual(outcome);
  });

  it.each([
    ['1f6feb', '#1f6feb'],
    ['#ABCDEF', '#ABCDEF'],
    ['#12', null],
    ['abcdeg', null],
    ['##12345', null],
  ])('a typed custom colour %j applies %j', (typed, colour) => {
    expect(customColourOf(typed)).toBe(colour);
  });
});

interface Harness {
  navLayout?: NavLayout;
  isSidebarPinned?: boolean;
  projects?: Project[];
  decisions?: Record<string, ReconciliationDecision[]>;
  handlers?: Record<string, CommandHandler>;
}

function renderSettings({ navLayout = 'sidebar', isSidebarPinned = true, projects = [], decisions = {}, handlers = {} }: Harness = {}) {
  const held = { ...decisions };
  const bridge = installBridge({
    list_shortcut_settings: () => [],
    get_update_environment: () => ({ packageType: 'portable', supportsInAppUpdate: true, currentVersion: '0.1.13', downloadUrl: '' }),
    list_projects: () => projects,
    list_reconciliation_decisions: (args) => held[args.projectId as string] ?? [],
    revoke_reconciliation_decision: (args) => {
      held[args.projectId as string] = (held[args.projectId as string] ?? []).filter((decision) => decision.relativePath !== args.relativePath);
      return true;
    },
    clear_reconciliation_decisions: () => 0,
    set_global_ingest_policy: () => projects.length,
    ...handlers,
  });
  const callbacks = { onRelaunchOnboarding: vi.fn(), onNavLayoutChange: vi.fn(), onToggleSidebarPin: vi.fn() };
  render(
    <AppThemeProvider>
      <SettingsScreen dataDir="/data" deviceId="dev-1" navLayout={navLayout} isSidebarPinned={isSidebarPinned} {...callbacks} />
    </AppThemeProvider>,
  );
  return { bridge, callbacks };
}

const openSubTab = async (label: string) => {
  fireEvent.click(within(screen.getByRole('navigation', { name: 'Settings sections' })).getByRole('button', { name: label }));
  await flush();
};

const decision = (relativePath: string, decisionType: ReconciliationDecision['decisionType'] = 'keep_remote_only'): ReconciliationDecision => ({
  id: `d-${relativePath}`,
  relativePath,
  decisionType,
});

describe('SettingsScreen', () => {
  it('mounts the shortcut editor first and the tray screen under its sub-tab', async () => {
    const { bridge } = renderSettings({ handlers: { get_user_settings: () => Promise.reject(new Error('x')), get_tray_menu_state: () => Promise.reject(new Error('x')) } });
    await flush();
    expect(screen.getByRole('heading', { name: 'Keyboard Shortcuts' })).toBeInTheDocument();
    expect(bridge.callsOf('list_shortcut_settings')).toHaveLength(1);
    await openSubTab('Tray & Notifications');
    expect(screen.getByRole('heading', { name: 'System Tray & Desktop Notifications' })).toBeInTheDocument();
    // The update environment is asked once, on mount, not when the About sub-tab opens.
    await openSubTab('About & Onboarding');
    expect(screen.getByRole('heading', { name: 'Software Updates' })).toBeInTheDocument();
    expect(bridge.callsOf('get_update_environment')).toHaveLength(1);
  });

  it('applies a typed custom colour at once, ignores #12, and lets the theme fall back when Custom Hex takes #12', async () => {
    renderSettings();
    await openSubTab('Appearance & Theme');
    fireEvent.click(screen.getByRole('radio', { name: /Custom Hex/ }));
    const field = screen.getByRole('textbox', { name: 'Custom hex color' });
    fireEvent.change(field, { target: { value: 'ff0000' } });
    expect(localStorage.getItem('quillset-accent-custom')).toBe('#ff0000');
    fireEvent.change(field, { target: { value: '#12' } });
    expect(localStorage.getItem('quillset-accent-custom')).toBe('#ff0000');

    fireEvent.click(screen.getByRole('radio', { name: /Classic Blue/ }));
    expect(screen.queryByRole('textbox', { name: 'Custom hex color' })).toBeNull();
    fireEvent.click(screen.getByRole('radio', { name: /Custom Hex/ }));
    expect(localStorage.getItem('quillset-accent-custom')).toBe('#12');
    expect(document.documentElement.style.getPropertyValue('--btn-primary-bg')).toBe(createCustomAccent('#1f6feb').light.btnPrimaryBg);
  });

  it('stores the ingest policy before sending it, and reads the key again on a sub-tab change', async () => {
    const seenStored: Array<string | null> = [];
    const { bridge } = renderSettings({
      handlers: {
        set_global_ingest_policy: () => {
          seenStored.push(localStorage.getItem('quillset_default_ingest_policy'));
          return 2;
        },
      },
    });
    await openSubTab('Sync Policies & Storage');
    const select = screen.getByRole('combobox', { name: /Default Ingest Mode/ });
    expect(select).toHaveValue('PromptAlways');
    fireEvent.change(select, { target: { value: 'ApplyToLocal' } });
    await flush();
    expect(bridge.callsOf('set_global_ingest_policy')).toEqual([{ ingestPolicy: 'ApplyToLocal' }]);
    expect(seenStored).toEqual(['ApplyToLocal']);

    await openSubTab('About & Onboarding');
    localStorage.setItem('quillset_default_ingest_policy', 'AppPreviewOnly');
    await openSubTab('Sync Policies & Storage');
    expect(screen.getByRole('combobox', { name: /Default Ingest Mode/ })).toHaveValue('AppPreviewOnly');
    await openSubTab('Navigation & Layout');
    localStorage.setItem('quillset_default_ingest_policy', 'apply_to_local');
    await openSubTab('Sync Policies & Storage');
    expect(screen.getByRole('combobox', { name: /Default Ingest Mode/ })).toHaveValue('PromptAlways');
  });

  it('adds and removes rules in local storage and refuses a duplicate of another type', async () => {
    renderSettings();
    await openSubTab('Sync Policies & Storage');
    const field = screen.getByRole('textbox', { name: 'Rule path' });
    fireEvent.change(field, { target: { value: 'DOCS/AI' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    fireEvent.change(screen.getByRole('combobox', { name: 'Rule type' }), { target: { value: 'folder' } });
    fireEvent.change(field, { target: { value: 'docs/ai' } });
    fireEvent.click(screen.getByRole('button', { name: '+ Add Rule' }));
    expect(screen.getByRole('alert')).toHaveTextContent("Rule for 'docs/ai' already exists.");
    expect(JSON.parse(localStorage.getItem('quillset_custom_tracking_rules')!)).toEqual([{ id: expect.stringMatching(/^rule-\d+$/), type: 'file', path: 'DOCS/AI' }]);
    fireEvent.click(screen.getByRole('button', { name: 'Remove rule DOCS/AI' }));
    expect(JSON.parse(localStorage.getItem('quillset_custom_tracking_rules')!)).toEqual([]);
  });

  it('shows no decisions and no project choice without projects', async () => {
    const { bridge } = renderSettings();
    await openSubTab('Sync Policies & Storage');
    expect(screen.getByText(/No persistent reconciliation decisions active for this project/)).toBeInTheDocument();
    expect(screen.queryByRole('combobox', { name: /Active Workspace Project/ })).toBeNull();
    expect(bridge.callsOf('list_reconciliation_decisions')).toEqual([]);
  });

  it('lists the one project\'s decisions without a choice, revokes one and clears the feedback after 4 s', async () => {
    const { bridge } = renderSettings({
      projects: [project('p1')],
      decisions: { p1: [decision('notes/a.md'), { ...decision('b.md', 'apply_move_or_rename'), remoteDestination: 'c.md' }] },
    });
    await openSubTab('Sync Policies & Storage');
    expect(screen.queryByRole('combobox', { name: /Active Workspace Project/ })).toBeNull();
    const list = screen.getByRole('list', { name: 'Reconciliation decisions' });
    expect(within(list).getAllByRole('listitem').map((row) => row.textContent)).toEqual([
      'notes/a.md Keep Remote OnlyRevoke Rule',
      'b.md apply_move_or_renameRemote: c.mdRevoke Rule',
    ]);
    fireEvent.click(within(list).getAllByRole('button', { name: 'Revoke Rule' })[0]);
    await flush();
    expect(bridge.callsOf('revoke_reconciliation_decision')).toEqual([{ projectId: 'p1', relativePath: 'notes/a.md' }]);
    expect(screen.getByRole('alert')).toHaveTextContent('Revoked decision for "notes/a.md". Normal 3-way reconciliation will resume.');
    expect(within(screen.getByRole('list', { name: 'Reconciliation decisions' })).getAllByRole('listitem')).toHaveLength(1);
    await flush(4000);
    expect(screen.queryByRole('alert')).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'Clear All Decisions for Project' }));
    await flush();
    expect(screen.getByRole('alert')).toHaveTextContent('Cleared 0 decision(s). All files restored to normal 3-way reconciliation.');
  });

  it('offers a choice between two projects under their display names and loads the chosen one', async () => {
    const { bridge } = renderSettings({
      projects: [project('p1', { name: 'Widgets' }), project('p2', { name: undefined, canonicalIdentity: 'github.com/acme/tools' })],
      decisions: { p2: [decision('x.md', 'keep_local_only')] },
    });
    await openSubTab('Sync Policies & Storage');
    const select = screen.getByRole('combobox', { name: /Active Workspace Project/ });
    expect(within(select).getAllByRole('option').map((option) => option.textContent)).toEqual(['Widgets', 'tools']);
    fireEvent.change(select, { target: { value: 'p2' } });
    await flush();
    expect(bridge.callsOf('list_reconciliation_decisions')).toEqual([{ projectId: 'p1' }, { projectId: 'p2' }]);
    expect(screen.getByText('Keep Local Only')).toBeInTheDocument();
    // The choice survives a visit to another sub-tab.
    await openSubTab('About & Onboarding');
    await openSubTab('Sync Policies & Storage');
    expect(screen.getByRole('combobox', { name: /Active Workspace Project/ })).toHaveValue('p2');
  });

  describe('decisions of a project left meanwhile', () => {
    const two = () => ({
      projects: [project('p1', { name: 'Widgets' }), project('p2', { name: 'Tools' })],
      decisions: { p1: [decision('widgets.md')], p2: [decision('tools.md')] },
      handlers: { clear_reconciliation_decisions: () => 1 },
    });
    const choose = (projectId: string) => fireEvent.change(screen.getByRole('combobox', { name: /Active Workspace Project/ }), { target: { value: projectId } });

    const shown = () => screen.getByRole('list', { name: 'Reconciliation decisions' });

    it('a load of the first project answering after the second was chosen shows nothing of it', async () => {
      const { bridge } = renderSettings(two());
      const loads = holdAnswers(bridge, 'list_reconciliation_decisions');
      await openSubTab('Sync Policies & Storage');
      choose('p2');
      await flush();
      await loads.release(1);
      await loads.release(0);
      expect(shown()).toHaveTextContent('tools.md');
      expect(shown()).not.toHaveTextContent('widgets.md');
    });

    it("a clear of the first project answering after the second was chosen leaves the second's decisions", async () => {
      const { bridge } = renderSettings(two());
      await openSubTab('Sync Policies & Storage');
      const clears = holdAnswers(bridge, 'clear_reconciliation_decisions');
      fireEvent.click(screen.getByRole('button', { name: 'Clear All Decisions for Project' }));
      choose('p2');
      await flush();
      await clears.release();
      expect(shown()).toHaveTextContent('tools.md');
    });
  });

  it('has no docking card under top tabs', async () => {
    const { callbacks } = renderSettings({ navLayout: 'top' });
    await openSubTab('Navigation & Layout');
    expect(screen.queryByText('Sidebar Docking & Floating Drawer')).toBeNull();
    fireEvent.click(screen.getByRole('radio', { name: /Combined/ }));
    expect(callbacks.onNavLayoutChange).toHaveBeenCalledWith('both');
  });

  it('toggles the docking only from a card that is not the current state', async () => {
    const { callbacks } = renderSettings({ navLayout: 'sidebar', isSidebarPinned: true });
    await openSubTab('Navigation & Layout');
    fireEvent.click(screen.getByRole('radio', { name: /Fixed Docked Sidebar/ }));
    expect(callbacks.onToggleSidebarPin).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('radio', { name: /Floating Overlay Drawer/ }));
    expect(callbacks.onToggleSidebarPin).toHaveBeenCalledTimes(1);
  });

  it('relaunches the onboarding wizard 400 ms after showing its feedback', async () => {
    const { callbacks } = renderSettings();
    await openSubTab('About & Onboarding');
    fireEvent.click(screen.getByRole('button', { name: 'Relaunch Onboarding Setup Wizard' }));
    expect(screen.getByRole('alert')).toHaveTextContent('Launching onboarding wizard...');
    await flush(399);
    expect(callbacks.onRelaunchOnboarding).not.toHaveBeenCalled();
    await flush(1);
    expect(callbacks.onRelaunchOnboarding).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('alert')).toBeNull();
  });
});
