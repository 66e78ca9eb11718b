import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Unlisten } from '../bridge/invoke';
import type { Project, ShortcutSettingView } from '../bridge/types';
import { flush, installBridge, type CommandHandler } from '../test/bridge';
import { holdAnswers } from '../test/heldAnswers';
import { App } from './App';
import { buildNavTabs } from './navTabs';
import { readNavLayout, readStoredFlag } from './preferences';
import { selectionAfterLoad } from './selection';
import { matchShortcut } from './shortcutMatch';

const project = (id: string, localPath: string | null = `/work/${id}`): Project => ({
  id,
  canonicalIdentity: null,
  localPath,
  storageConnectionId: null,
  syncPolicy: { type: 'manual' },
  syncEnabled: true,
  pausedUntil: null,
  remoteIngestPolicy: 'prompt_always',
  createdAt: '2026-01-01T00:00:00Z',
  updatedAt: '2026-01-01T00:00:00Z',
});

const shortcut = (actionId: string, keyCombination: string | null, isEnabled = true): ShortcutSettingView => ({
  id: actionId,
  actionId,
  name: actionId,
  description: '',
  keyCombination,
  scope: 'app',
  supportedScopes: ['app'],
  isEnabled,
  isDestructive: false,
});

describe('stored shell preferences', () => {
  it.each<[string | null, string]>([
    [null, 'sidebar'],
    ['top', 'top'],
    ['both', 'both'],
    ['sidebar', 'sidebar'],
    ['TOP', 'sidebar'],
    [' top', 'sidebar'],
    ['floating', 'sidebar'],
  ])('layout %s reads as %s', (stored, expected) => {
    if (stored !== null) localStorage.setItem('quillset_nav_layout', stored);
    expect(readNavLayout()).toBe(expected);
  });

  it.each<[string | null, boolean]>([
    [null, false],
    ['true', true],
    ['false', false],
    ['TRUE', false],
    ['1', false],
  ])('flag %s reads as %s', (stored, expected) => {
    if (stored !== null) localStorage.setItem('quillset_sidebar_pinned', stored);
    expect(readStoredFlag('quillset_sidebar_pinned')).toBe(expected);
  });

  it('reads the defaults when local storage cannot be read', () => {
    localStorage.setItem('quillset_nav_layout', 'top');
    localStorage.setItem('quillset_sidebar_collapsed', 'true');
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    expect(readNavLayout()).toBe('sidebar');
    expect(readStoredFlag('quillset_sidebar_collapsed')).toBe(false);
  });
});

describe('explorer tab', () => {
  const local = project('a');
  const cloud = project('b', null);
  it.each<[string, Project[], Project | undefined, boolean, boolean, string]>([
    ['no project and none selected', [], undefined, true, true, 'Context Explorer (No project registered)'],
    ['no project, even when connected', [], undefined, true, true, 'Context Explorer (No project registered)'],
    ['a selected cloud-only project while disconnected', [local, cloud], cloud, false, true, 'Context Explorer (Cloud storage disconnected)'],
    ['only cloud-only projects while disconnected', [cloud], undefined, false, true, 'Context Explorer (Connect cloud storage or register a local project)'],
    ['a local project registered while disconnected', [cloud, local], undefined, false, false, 'Context Explorer'],
    ['a selected local project while disconnected', [local], local, false, false, 'Context Explorer'],
    ['a selected cloud-only project while connected', [cloud], cloud, true, false, 'Context Explorer'],
    ['a selection that is no longer listed', [], local, false, false, 'Context Explorer (Connect cloud storage or register a local project)'],
  ])('%s', (_label, projects, selected, connected, disabled, tooltip) => {
    const explorer = buildNavTabs(projects, selected, connected).find((tab) => tab.key === 'explorer');
    expect(explorer).toMatchObject({ disabled, tooltipText: tooltip });
  });

  it('counts projects in the projects row, 0 included', () => {
    const tabs = buildNavTabs([], undefined, false);
    expect(tabs.map((tab) => tab.key)).toEqual(['dashboard', 'projects', 'explorer', 'storage', 'activity', 'shortcuts', 'desktop', 'diagnostics', 'settings']);
    expect(tabs[1]).toMatchObject({ badgeCount: 0, ariaLabel: 'Projects (0)' });
    expect(buildNavTabs([project('a'), project('b')], undefined, true)[1].ariaLabel).toBe('Projects (2)');
  });
});

describe('shortcut matching', () => {
  const list = [
    shortcut('off', 'CommandOrControl+Shift+S', false),
    shortcut('unbound', null),
    shortcut('empty', ''),
    shortcut('alt.s', 'CommandOrControl+Alt+Shift+S'),
    shortcut('sync.now', 'CommandOrControl+Shift+S'),
    shortcut('sync.later', 'Ctrl+Shift+S'),
    shortcut('save', 'CommandOrControl+S'),
    shortcut('enter', 'Alt+Enter'),
  ];
  const press = (key: string, mods: Partial<Record<'ctrlKey' | 'metaKey' | 'shiftKey' | 'altKey', boolean>> = {}, target: EventTarget | null = document.body) => ({
    key,
    ctrlKey: false,
    metaKey: false,
    shiftKey: false,
    altKey: false,
    target,
    ...mods,
  });
  const input = document.createElement('input');
  const editable = document.createElement('div');
  editable.setAttribute('contenteditable', 'true');

  it.each<[string, ReturnType<typeof press>, string | undefined]>([
    ['Ctrl+Shift+S runs the first enabled match', press('S', { ctrlKey: true, shiftKey: true }), 'sync.now'],
    ['Meta counts as Ctrl', press('s', { metaKey: true, shiftKey: true }), 'sync.now'],
    ['Alt must match too', press('s', { ctrlKey: true, shiftKey: true, altKey: true }), 'alt.s'],
    ['Ctrl+S', press('s', { ctrlKey: true }), 'save'],
    ['a named key', press('Enter', { altKey: true }), 'enter'],
    ['no modifiers, no match', press('s'), undefined],
    ['focus in a text field is ignored', press('S', { ctrlKey: true, shiftKey: true }, input), undefined],
    ['focus in editable content is ignored', press('S', { ctrlKey: true, shiftKey: true }, editable), undefined],
  ])('%s', (_label, keyPress, expected) => {
    expect(matchShortcut(keyPress, list)?.actionId).toBe(expected);
  });

  it('never matches disabled or unbound shortcuts', () => {
    expect(matchShortcut(press('S', { ctrlKey: true, shiftKey: true }), list.slice(0, 3))).toBeUndefined();
  });
});

describe('selection after a status load', () => {
  const a = project('a');
  const b = project('b');
  it.each<[string, Project | undefined, Project[], string | undefined]>([
    ['none selected takes the first', undefined, [a, b], 'a'],
    ['a listed selection stays, refreshed', { ...b, name: 'old' }, [a, b], 'b'],
    ['a missing selection falls to the first', project('gone'), [a, b], 'a'],
    ['an empty list clears the selection', a, [], undefined],
  ])('%s', (_label, selected, projects, expected) => {
    const next = selectionAfterLoad(selected, projects);
    expect(next?.id).toBe(expected);
    if (next) expect(next).toBe(projects.find((candidate) => candidate.id === next.id));
  });
});

function shellBridge(overrides: Record<string, CommandHandler> = {}) {
  return installBridge({
    get_app_info: () => ({ name: 'Quillset', version: '0.1.13', deviceId: 'device-1234567890', dataDir: '/home/me/.quillset' }),
    get_database_status: () => ({ isConnected: true, schemaVersion: 8, dbPath: '/home/me/.quillset/quillset.db' }),
    list_projects: () => [project('p1')],
    get_network_state: () => 'online',
    list_shortcut_settings: () => [shortcut('sync.now', 'CommandOrControl+Shift+S'), shortcut('app.open_explorer', 'CommandOrControl+Shift+A')],
    get_onboarding_version: () => 1,
    get_active_storage_connection: () => null,
    get_canonical_sync_state: ({ projectId }) => ({ projectId, overallStatus: 'synced', items: [], pendingPushCount: 0, pendingPullCount: 0, conflictCount: 0, lastSyncedAt: null }),
    execute_shortcut_action: ({ actionId }) => ({ actionId, success: true, message: `Dispatched shortcut action '${actionId}'`, data: null }),
    get_update_environment: () => ({ packageType: 'portable', supportsInAppUpdate: true, currentVersion: '0.1.13', downloadUrl: 'https://example.invalid/releases' }),
    'plugin:updater|check': () => null,
    ...overrides,
  });
}

async function renderApp() {
  render(<App />);
  await flush();
}

const screenHeading = () => within(screen.getByRole('main')).getByRole('heading', { level: 1 }).textContent;

describe('App', () => {
  it('boots in preview mode without the bridge and shows Projects after the loading screen', async () => {
    render(<App />);
    expect(screen.getByRole('status', { name: 'Loading Quillset' })).toBeInTheDocument();
    await flush();
    expect(screen.queryByRole('status', { name: 'Loading Quillset' })).toBeNull();
    expect(screenHeading()).toBe('AI Context Workspace');
    expect(screen.getByText('Device: browser-...')).toBeInTheDocument();
    expect(screen.getByText('DB: Connected (v1)')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Toggle navigation menu' })).toBeInTheDocument();
    expect(screen.queryByRole('navigation', { name: 'Main Navigation' })).toBeNull();
  });

  it('keeps the defaults and ends loading when a status command fails', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    shellBridge({ get_network_state: () => Promise.reject({ code: 'INTERNAL_ERROR', message: 'lock' }) });
    localStorage.setItem('quillset_nav_layout', 'top');
    await renderApp();
    expect(error).toHaveBeenCalledWith('Failed to load application status:', { code: 'INTERNAL_ERROR', message: 'lock' });
    expect(screenHeading()).toBe('AI Context Workspace');
    expect(screen.getByText('Device: bootstra...')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Projects (0)' })).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Context Explorer' })).toBeDisabled();
  });

  it('marks its frame listening only once the shell answered every subscription made at start', async () => {
    const bridge = shellBridge();
    const subscribe = bridge.listen.getMockImplementation()!;
    const answers: Array<() => void> = [];
    bridge.listen.mockImplementation(
      (event, handler) => new Promise<Unlisten>((resolve) => answers.push(() => resolve(subscribe(event, handler)))),
    );
    await renderApp();
    const frame = () => document.querySelector('.app-root')?.getAttribute('data-shell');
    expect(screenHeading()).toBe('AI Context Workspace');
    expect(bridge.listen.mock.calls.map(([event]) => event)).toEqual(['navigate-view', 'context-changed', 'canonical-sync-event']);
    answers.shift()?.();
    await flush();
    expect(frame()).toBe('starting');
    for (const answer of answers.splice(0)) answer();
    await flush();
    expect(frame()).toBe('listening');
  });

  it('switches to the tab that "navigate-view" names and ignores anything else', async () => {
    const bridge = shellBridge();
    await renderApp();
    act(() => bridge.emit('navigate-view', 'storage'));
    expect(screenHeading()).toBe('Cloud Storage');
    act(() => bridge.emit('navigate-view', 'nowhere'));
    expect(screenHeading()).toBe('Cloud Storage');
  });

  it('runs a matched shortcut for the selected project and clears its message after 3 s', async () => {
    const bridge = shellBridge();
    await renderApp();
    fireEvent.keyDown(window, { key: 'S', ctrlKey: true, shiftKey: true });
    await flush();
    expect(bridge.callsOf('execute_shortcut_action')).toEqual([{ actionId: 'sync.now', projectId: 'p1' }]);
    expect(screen.getByText("Dispatched shortcut action 'sync.now'")).toBeInTheDocument();
    await flush(3000);
    expect(screen.queryByText("Dispatched shortcut action 'sync.now'")).toBeNull();

    fireEvent.keyDown(window, { key: 'a', metaKey: true, shiftKey: true });
    expect(screenHeading()).toBe('p1');
    await flush(10_000);
    expect(screen.getByText('Switched to Context Explorer')).toBeInTheDocument();
  });

  it('lays out navigation as stored: header tabs for "top", a drawer that Escape or leaving it closes for "sidebar"', async () => {
    shellBridge();
    localStorage.setItem('quillset_nav_layout', 'top');
    localStorage.setItem('quillset_sidebar_pinned', 'true');
    const first = render(<App />);
    await flush();
    expect(screen.queryByRole('button', { name: 'Toggle navigation menu' })).toBeNull();
    expect(screen.queryByRole('navigation', { name: 'Sidebar Navigation' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Activity History' }));
    expect(screenHeading()).toBe('Activity & Sync History');
    first.unmount();

    localStorage.setItem('quillset_nav_layout', 'sidebar');
    localStorage.setItem('quillset_sidebar_pinned', 'false');
    await renderApp();
    const menu = screen.getByRole('button', { name: 'Toggle navigation menu' });
    expect(menu).toHaveAttribute('title', 'Open navigation menu');
    fireEvent.click(menu);
    const drawer = screen.getByRole('dialog', { name: 'Navigation Drawer' });
    expect(document.activeElement).toBe(within(drawer).getByRole('button', { name: 'Projects (1)' }));
    fireEvent.keyDown(document.activeElement as Element, { key: 'Escape' });
    expect(screen.queryByRole('dialog', { name: 'Navigation Drawer' })).toBeNull();
    expect(document.activeElement).toBe(menu);

    // The left edge opens the drawer and leaving it closes it; one the menu opened stays.
    fireEvent.mouseEnter(screen.getByTestId('drawer-hover-strip'));
    fireEvent.mouseLeave(screen.getByRole('dialog', { name: 'Navigation Drawer' }));
    expect(screen.queryByRole('dialog', { name: 'Navigation Drawer' })).toBeNull();
    fireEvent.click(menu);
    fireEvent.mouseLeave(screen.getByRole('dialog', { name: 'Navigation Drawer' }));
    expect(screen.getByRole('dialog', { name: 'Navigation Drawer' })).toBeInTheDocument();
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Pin sidebar' }));
    expect(localStorage.getItem('quillset_sidebar_pinned')).toBe('true');
    expect(screen.queryByRole('dialog')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Toggle navigation menu' }));
    expect(localStorage.getItem('quillset_sidebar_collapsed')).toBe('true');
    expect(screen.getAllByRole('button', { name: 'Expand sidebar' }).length).toBeGreaterThan(0);
  });

  it('applies a layout change that cannot be stored, and logs it', async () => {
    shellBridge();
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await renderApp();
    fireEvent.click(screen.getByRole('button', { name: 'Toggle navigation menu' }));
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Pin sidebar' }));
    expect(error).toHaveBeenCalledWith('Failed to save sidebar pinned state', expect.any(Error));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByRole('button', { name: 'Unpin sidebar' })).toBeInTheDocument();
  });

  it('opens the onboarding wizard only while the stored version is below 1, and a finish applies its layout and opens the registered project', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    let version = 0;
    const bridge = shellBridge({
      get_onboarding_version: () => version,
      set_onboarding_version: (args) => {
        version = args.version as number;
        return null;
      },
      get_icloud_platform_status: () => ({ status: 'platform_not_supported', message: '', isSupported: false }),
      register_project: () => project('p1'),
    });
    await renderApp();
    const wizard = () => screen.queryByRole('dialog', { name: 'Welcome to Quillset' });
    expect(wizard()).not.toBeNull();
    fireEvent.click(screen.getByRole('radio', { name: 'Top Tabs' }));
    // The shell follows the layout at once, beneath the wizard.
    expect(screen.getByRole('navigation', { name: 'Main Navigation' })).toBeInTheDocument();
    for (const name of ['Continue to Storage Setup →', 'Local-Only Mode (Configure Later)']) {
      fireEvent.click(screen.getByRole('button', { name }));
      await flush();
    }
    fireEvent.change(screen.getByLabelText(/Project Root Directory Path/), { target: { value: '/work/p1' } });
    fireEvent.click(screen.getByRole('button', { name: 'Review & Launch →' }));
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Launch Context Explorer →' }));
    await flush();
    expect(wizard()).toBeNull();
    expect(version).toBe(1);
    expect(bridge.callsOf('get_onboarding_version')).toHaveLength(2);
    expect(screen.getByRole('button', { name: 'Context Explorer' })).toHaveAttribute('aria-current', 'page');

    fireEvent.click(screen.getByRole('button', { name: 'Dashboard' }));
    fireEvent.click(screen.getByTitle('Launch Onboarding Wizard'));
    expect(wizard()).not.toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Skip onboarding' }));
    await flush();
    expect(wizard()).toBeNull();
    expect(screenHeading()).toBe('Developer Context Dashboard');
  });
});

describe('late status loads', () => {
  beforeEach(() => localStorage.setItem('quillset_nav_layout', 'top'));

  it('a status load asked before a registration never puts back the project list from before it, nor moves the selection', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const projects = [project('p1')];
    const bridge = shellBridge({
      list_projects: () => [...projects],
      register_project: () => {
        const registered = { ...project('fresh'), name: 'fresh' };
        projects.push(registered);
        return registered;
      },
    });
    await renderApp();
    const lists = holdAnswers(bridge, 'list_projects');
    fireEvent.click(screen.getByRole('button', { name: 'Refresh and reconcile local projects' }));
    await flush();
    fireEvent.change(screen.getByLabelText('Project directory path'), { target: { value: '/work/fresh' } });
    fireEvent.click(screen.getByRole('button', { name: '+ Track Project' }));
    await flush();
    expect(lists.held()).toBe(2);
    await lists.release(1);
    expect(screenHeading()).toBe('fresh');
    await lists.release(0);
    expect(screenHeading()).toBe('fresh');
    expect(screen.getByRole('button', { name: 'Projects (2)' })).toBeInTheDocument();
  });

  it('a status load answering after the user opened the wizard leaves it open', async () => {
    const bridge = shellBridge();
    await renderApp();
    const statuses = holdAnswers(bridge, 'get_onboarding_version');
    fireEvent.click(screen.getByRole('button', { name: 'Refresh and reconcile local projects' }));
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Dashboard' }));
    fireEvent.click(screen.getByTitle('Launch Onboarding Wizard'));
    await statuses.releaseAll();
    expect(screen.getByRole('dialog', { name: 'Welcome to Quillset' })).toBeInTheDocument();
  });
});
