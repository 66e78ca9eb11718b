import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { Project } from '../../bridge/types';
import { AuthProvider } from '../../context/AuthContext';
import { SyncStateProvider } from '../../context/SyncStateContext';
import { flush, installBridge, type CommandHandler } from '../../test/bridge';
import { holdAnswers } from '../../test/heldAnswers';
import { activeConnection, project } from '../shared/testFixtures';
import { policyText, ProjectsScreen } from './ProjectsScreen';

function renderScreen(projects: Project[], handlers: Record<string, CommandHandler> = {}, connected = false) {
  const bridge = installBridge({
    get_active_storage_connection: () => (connected ? activeConnection() : null),
    get_icloud_connection_health: () => ({ state: 'healthy' }),
    ...handlers,
  });
  const props = { projects, openProject: vi.fn(), reload: vi.fn(), isDiscovering: false, startDiscovery: vi.fn() };
  const view = render(
    <AuthProvider>
      <ProjectsScreen {...props} />
    </AuthProvider>,
  );
  return { bridge, view, ...props };
}

describe('ProjectsScreen', () => {
  it.each([
    [{ overallStatus: 'synced', pendingPushCount: 0 }, 'Synced'],
    [{ overallStatus: 'local_changes', pendingPushCount: 1 }, '1 Pending Push'],
    [{ overallStatus: 'conflict', conflictCount: 2 }, 'Conflict (2)'],
  ])('a project on both sides in state %j reads %s, as its Dashboard card does', async (state, text) => {
    installBridge({
      get_active_storage_connection: () => activeConnection(),
      get_icloud_connection_health: () => ({ state: 'healthy' }),
      get_canonical_sync_state: ({ projectId }) => ({ projectId, items: [], pendingPushCount: 0, pendingPullCount: 0, conflictCount: 0, lastSyncedAt: '2026-01-01T10:00:00Z', ...state }),
    });
    const both = project('p1', { storageConnectionId: 'c1' });
    render(
      <AuthProvider>
        <SyncStateProvider initialProjectIds={['p1']}>
          <ProjectsScreen projects={[both]} openProject={vi.fn()} reload={vi.fn()} isDiscovering={false} startDiscovery={vi.fn()} />
        </SyncStateProvider>
      </AuthProvider>,
    );
    await flush();
    const kind = [...document.querySelectorAll('.qs-badge')].find((badge) => badge.textContent?.startsWith('+'));
    expect(kind?.textContent).toBe(`+ ${text}`);
  });

  it('does not take a user who left the screen while a project registered to the new project', async () => {
    const { bridge, view, openProject, reload } = renderScreen([], { register_project: () => project('new') });
    await flush();
    const registrations = holdAnswers(bridge, 'register_project');
    fireEvent.change(screen.getByLabelText('Project directory path'), { target: { value: '/home/me/app' } });
    fireEvent.click(screen.getByRole('button', { name: '+ Track Project' }));
    await flush();
    view.unmount();
    await registrations.release();
    expect(reload).toHaveBeenCalled();
    expect(openProject).not.toHaveBeenCalled();
  });

  it('registers the trimmed path with the default 15 minute policy, then reloads and opens the new project', async () => {
    const created = project('new');
    const { bridge, openProject, reload } = renderScreen([], { register_project: () => created });
    await flush();
    const field = screen.getByLabelText('Project directory path');
    const submit = screen.getByRole('button', { name: '+ Track Project' });
    fireEvent.change(field, { target: { value: '   ' } });
    expect(submit).toBeDisabled();
    fireEvent.change(field, { target: { value: '  /home/me/app  ' } });
    fireEvent.click(submit);
    await flush();
    expect(bridge.callsOf('register_project')).toEqual([{ localPath: '/home/me/app', storageConnectionId: null, syncPolicy: { type: 'interval', seconds: 900 } }]);
    expect(reload).toHaveBeenCalled();
    expect(openProject).toHaveBeenCalledWith(created);
    expect(field).toHaveValue('');
  });

  it('keeps the path and shows the error when registering fails, and clears it when a folder is picked', async () => {
    const { openProject } = renderScreen([], {
      register_project: () => Promise.reject({ code: 'VALIDATION_ERROR', message: 'Folder does not exist' }),
      pick_project_directory: () => '/picked',
    });
    await flush();
    const field = screen.getByLabelText('Project directory path');
    fireEvent.change(field, { target: { value: '/nope' } });
    fireEvent.submit(field.closest('form')!);
    await flush();
    expect(screen.getByRole('alert')).toHaveTextContent('Folder does not exist');
    expect(field).toHaveValue('/nope');
    expect(openProject).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'Browse folder' }));
    await flush();
    expect(field).toHaveValue('/picked');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('offers the filter from four projects on and matches names, paths and canonical identities', async () => {
    const three = [project('alpha'), project('beta'), project('gamma')];
    renderScreen(three);
    await flush();
    expect(screen.queryByLabelText('Filter projects')).toBeNull();
    expect(screen.getByText('Registered Projects (3)')).toBeInTheDocument();

    cleanup();
    renderScreen([...three, project('delta', { canonicalIdentity: 'github.com/acme/widgets' })]);
    await flush();
    const filter = screen.getByLabelText('Filter projects');
    fireEvent.change(filter, { target: { value: 'ACME/wid' } });
    expect(screen.getAllByRole('button', { name: /^Open / }).map((card) => card.getAttribute('aria-label'))).toEqual(['Open delta']);
    fireEvent.change(filter, { target: { value: 'zzz' } });
    expect(screen.getByText('No projects match "zzz".')).toBeInTheDocument();
  });

  it('blocks a cloud-only card without a connection but keeps its folder and trash buttons working', async () => {
    const cloud = project('cloud', { localPath: null });
    const local = project('local');
    const { bridge, openProject, reload } = renderScreen([cloud, local], { pick_project_directory: () => '/here', bind_local_folder: () => ({ ...cloud, localPath: '/here' }) });
    await flush();
    const blocked = screen.getByRole('button', { name: 'Open cloud' });
    expect(blocked).toHaveAttribute('tabindex', '-1');
    fireEvent.click(blocked);
    fireEvent.keyDown(blocked, { key: 'Enter' });
    expect(within(blocked).getByRole('button', { name: 'Context Explorer →' })).toBeDisabled();
    expect(openProject).not.toHaveBeenCalled();

    fireEvent.click(within(blocked).getByRole('button', { name: 'Connect Folder' }));
    await flush();
    expect(bridge.callsOf('bind_local_folder')).toEqual([{ projectId: 'cloud', localPath: '/here' }]);
    expect(reload).toHaveBeenCalled();
    expect(openProject).not.toHaveBeenCalled();

    const open = screen.getByRole('button', { name: 'Open local' });
    expect(open).toHaveAttribute('tabindex', '0');
    fireEvent.keyDown(open, { key: ' ' });
    expect(openProject).toHaveBeenCalledWith(local);
  });

  it('opens a cloud-only card once a connection is active', async () => {
    const cloud = project('cloud', { localPath: null });
    const { openProject } = renderScreen([cloud], {}, true);
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Open cloud' }));
    expect(openProject).toHaveBeenCalledWith(cloud);
    expect(screen.getByRole('button', { name: 'Discover remote workspaces' })).toBeEnabled();
  });

  it('refreshes local projects for at least 550 ms and shows "Refreshed ✓" for 3.5 s', async () => {
    const { bridge, reload } = renderScreen([project('a'), project('cloud', { localPath: null })], { scan_project_context: () => Promise.reject('ignored') });
    await flush();
    const button = screen.getByRole('button', { name: 'Refresh and reconcile local projects' });
    fireEvent.click(button);
    await flush(100);
    expect(button).toHaveTextContent('Refreshing...');
    expect(bridge.callsOf('scan_project_context')).toEqual([{ projectId: 'a', customSelection: null }]);
    expect(reload).toHaveBeenCalled();
    await flush(450);
    expect(button).toHaveTextContent('Refreshed ✓');
    await flush(3500);
    expect(button).toHaveTextContent('Refresh');
  });

  it('keeps the removal dialog open with the error on failure, and closes and reloads on success', async () => {
    let fail = true;
    const { bridge, reload } = renderScreen([project('a')], {
      remove_project: () => (fail ? Promise.reject({ code: 'DATABASE_ERROR', message: 'locked' }) : null),
    });
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Remove project a' }));
    const dialog = screen.getByRole('dialog');
    expect(dialog).toHaveTextContent('Are you sure you want to stop tracking a?');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Remove Project' }));
    await flush();
    expect(within(dialog).getByRole('alert')).toHaveTextContent('locked');
    expect(reload).not.toHaveBeenCalled();
    fail = false;
    await act(async () => fireEvent.click(within(dialog).getByRole('button', { name: 'Remove Project' })));
    await flush();
    expect(bridge.callsOf('remove_project')).toEqual([{ id: 'a' }, { id: 'a' }]);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(reload).toHaveBeenCalled();
  });

  it.each([
    [{ type: 'interval', seconds: 900 }, '15m interval'],
    [{ type: 'interval', seconds: 30 }, '1m interval'],
    [{ type: 'immediate' }, 'Immediate'],
    [{ type: 'manual' }, 'Manual'],
    [undefined, 'Manual'],
  ] as const)('shows the policy %j as "%s"', (policy, text) => {
    expect(policyText(policy)).toBe(text);
  });
});
