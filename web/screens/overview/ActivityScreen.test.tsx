import { fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { Project, SyncActivity } from '../../bridge/types';
import { flush, installBridge, type CommandHandler } from '../../test/bridge';
import { holdAnswers } from '../../test/heldAnswers';
import { project } from '../shared/testFixtures';
import { conflictDiffOf, trayStanding } from './testData';
import { ActivityScreen, NO_CONFLICT_DETAILS, visibleActivities } from './ActivityScreen';

const activity = (id: string, overrides: Partial<SyncActivity> = {}): SyncActivity => ({
  id,
  projectId: 'p1',
  status: 'success',
  summary: `summary ${id}`,
  detailsJson: null,
  createdAt: '2026-01-05T10:00:00Z',
  ...overrides,
});

const widgets = project('p1', { name: 'Widgets', canonicalIdentity: 'github.com/acme/widgets' });
const conflictJson = JSON.stringify([{ relativePath: 'AGENTS.md', baseHash: null, localHash: 'l', remoteHash: 'r', reason: 'divergent_modifications', message: 'x' }]);

function renderActivity(records: SyncActivity[], handlers: Record<string, CommandHandler> = {}, projects: Project[] = [widgets]) {
  const bridge = installBridge({
    list_projects: () => projects,
    list_sync_activities: () => records,
    clear_sync_activities: () => records.length,
    get_conflict_diff: conflictDiffOf,
    get_tray_menu_state: trayStanding('p1'),
    ...handlers,
  });
  const onNavigateToDiagnostics = vi.fn();
  render(<ActivityScreen onNavigateToDiagnostics={onNavigateToDiagnostics} />);
  return { bridge, onNavigateToDiagnostics };
}

const rows = () => screen.queryAllByRole('row').slice(1);

describe('activity filtering', () => {
  const records = [
    activity('a1', { summary: 'Sync halted by conflict' }),
    activity('a2', { summary: 'Synchalted without blank', status: 'conflict' }),
    activity('ID-Match-7', { summary: 'pushed files', status: 'already_syncing' }),
  ];
  it.each([
    ['all', '', ['a1', 'a2', 'ID-Match-7']],
    ['all', '   ', ['a1', 'a2', 'ID-Match-7']],
    ['all', ' halted', ['a1']],
    ['all', 'HALTED', ['a1', 'a2']],
    ['all', 'match-7', ['ID-Match-7']],
    ['conflict', 'halted', ['a2']],
    ['success', 'pushed', []],
  ] as const)('status %s with search %j shows %j', (status, search, ids) => {
    expect(visibleActivities(records, status, search).map((record) => record.id)).toEqual(ids);
  });
});

describe('ActivityScreen', () => {
  it('lists records with their labels and plain badge for an unknown status, and tells empty from filtered out', async () => {
    renderActivity([
      activity('a1', { projectId: null, summary: 'Global cleanup' }),
      activity('a2', { projectId: 'a/b/tools', status: 'failed' }),
      activity('a3', { projectId: '0123456789abcdef0123456789abcdef0123', status: 'already_syncing' }),
      activity('a4', { projectId: 'github.com/acme/widgets', status: 'conflict', detailsJson: conflictJson }),
      activity('a5', { projectId: 'gone', status: 'conflict', detailsJson: conflictJson }),
    ]);
    await flush();
    expect(rows().map((row) => within(row).getAllByRole('cell').slice(0, 2).map((cell) => cell.textContent))).toEqual([
      ['Success', 'Global'],
      ['Failed', 'tools'],
      ['already_syncing', 'Project'],
      ['Conflict', 'Widgets'],
      ['Conflict', 'gone'],
    ]);
    // Only the conflict of a registered project can be resolved from here.
    expect(screen.getAllByRole('button', { name: 'Resolve Conflicts' })).toHaveLength(1);
    fireEvent.change(screen.getByRole('combobox', { name: /Status/ }), { target: { value: 'in_progress' } });
    expect(screen.getByText('No activity logs match your filter criteria.')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Clear History' })).toBeEnabled();
  });

  it('marks the records busy, with Refresh and Clear History disabled, until the history has loaded', async () => {
    renderActivity([activity('a1')]);
    const records = screen.getByRole('region', { name: 'Activity records' });
    expect(records).toHaveAttribute('aria-busy', 'true');
    expect(screen.getByRole('button', { name: 'Refreshing...' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Clear History' })).toBeDisabled();
    await flush();
    expect(records).not.toHaveAttribute('aria-busy');
    expect(screen.getByRole('button', { name: 'Refresh' })).toBeEnabled();
    expect(screen.getByRole('button', { name: 'Clear History' })).toBeEnabled();
  });

  it('disables Clear History with no records at all', async () => {
    renderActivity([]);
    await flush();
    expect(screen.getByText('Synchronization and system operations will be recorded here.')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Clear History' })).toBeDisabled();
  });

  it('narrows by project in the back end but clears the history of every project', async () => {
    const { bridge } = renderActivity([activity('a1')]);
    await flush();
    fireEvent.change(screen.getByRole('combobox', { name: /Project/ }), { target: { value: 'p1' } });
    await flush();
    expect(bridge.callsOf('list_sync_activities')).toEqual([
      { projectId: null, limit: 100 },
      { projectId: 'p1', limit: 100 },
    ]);
    fireEvent.click(screen.getByRole('button', { name: 'Clear History' }));
    fireEvent.click(screen.getByRole('button', { name: 'Yes, Clear All' }));
    await flush();
    expect(bridge.callsOf('clear_sync_activities')).toEqual([{}]);
    expect(screen.getByRole('alert')).toHaveTextContent('Activity history cleared successfully.');
    expect(rows()).toHaveLength(0);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('keeps the list and the confirmation when clearing fails, and keeps the list when a reload fails', async () => {
    let failLoad = false;
    renderActivity([activity('a1')], {
      clear_sync_activities: () => Promise.reject({ code: 'DB', message: 'locked' }),
      list_sync_activities: () => (failLoad ? Promise.reject({ code: 'DB', message: 'locked' }) : [activity('a1')]),
    });
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Clear History' }));
    fireEvent.click(screen.getByRole('button', { name: 'Yes, Clear All' }));
    await flush();
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    expect(screen.getByText('Failed to clear activity history.')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    failLoad = true;
    fireEvent.click(screen.getByRole('button', { name: 'Refresh' }));
    await flush();
    expect(screen.getByText('Failed to load activity log.')).toBeInTheDocument();
    expect(rows()).toHaveLength(1);
  });

  it.each([
    ['missing', null],
    ['not JSON', '{oops'],
    ['an empty list', '[]'],
    ['not a list', '{"relativePath":"a"}'],
  ])('opens no dialog for a conflict record whose details are %s', async (_name, detailsJson) => {
    renderActivity([activity('a1', { status: 'conflict', detailsJson })]);
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Resolve Conflicts' }));
    await flush();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByRole('alert')).toHaveTextContent(NO_CONFLICT_DETAILS);
  });

  it('links only the newest halt, only while its conflicts stand, and opens no dialog for one whose sides already match', async () => {
    const records = [
      activity('a4', { status: 'success', summary: 'Copied a snippet', createdAt: '2026-01-05T13:00:00Z' }),
      activity('a3', { status: 'conflict', detailsJson: conflictJson, createdAt: '2026-01-05T12:00:00Z' }),
      activity('a2', { status: 'success', createdAt: '2026-01-05T11:00:00Z' }),
      activity('a1', { status: 'conflict', detailsJson: conflictJson }),
    ];
    const standing = { projects: ['p1'] };
    renderActivity(records, {
      get_conflict_diff: (args) => ({ ...conflictDiffOf(args), remoteContent: 'l', remoteHash: 'l' }),
      get_tray_menu_state: () => trayStanding(...standing.projects)(),
    });
    await flush();
    // A later success of another kind, the copy, settles nothing.
    expect(screen.getAllByRole('button', { name: 'Resolve Conflicts' })).toHaveLength(1);
    expect(within(rows()[1]).getByRole('button', { name: 'Resolve Conflicts' })).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Resolve Conflicts' }));
    await flush();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByRole('alert')).toHaveTextContent("Nothing left to resolve in 'Widgets': the local and cloud copies already match.");

    // A sync that completed, or the resolution, settled it.
    standing.projects = [];
    fireEvent.click(screen.getByRole('button', { name: 'Refresh' }));
    await flush();
    expect(screen.queryByRole('button', { name: 'Resolve Conflicts' })).toBeNull();
  });

  it('opens the conflict dialog from the recorded conflicts and reloads after it resolves', async () => {
    const { bridge } = renderActivity([activity('a1', { status: 'conflict', detailsJson: conflictJson })], {
      resolve_project_conflict: () => ({ projectId: 'p1', relativePath: 'AGENTS.md', resolvedHash: 'h', choice: 'keep_remote', status: 'success', message: 'ok' }),
    });
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Resolve Conflicts' }));
    await flush();
    expect(screen.getByRole('dialog')).toHaveTextContent('AGENTS.md');
    fireEvent.click(screen.getByRole('button', { name: /Keep Remote/ }));
    await flush();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(bridge.callsOf('list_sync_activities')).toHaveLength(2);
  });
});

describe('late Activity answers', () => {
  const other = project('p2', { name: 'Gadgets' });
  const records = [activity('w1', { summary: 'widgets pushed' }), activity('g1', { projectId: 'p2', summary: 'gadgets pushed' })];
  const listOf = ({ projectId }: Record<string, unknown>) => records.filter((record) => !projectId || record.projectId === projectId);

  it('a load for the project filter left shows nothing under the filter chosen since', async () => {
    const { bridge } = renderActivity(records, { list_sync_activities: listOf }, [widgets, other]);
    await flush();
    const lists = holdAnswers(bridge, 'list_sync_activities');
    const filter = screen.getByRole('combobox', { name: /Project/ });
    fireEvent.change(filter, { target: { value: 'p2' } });
    await flush();
    fireEvent.change(filter, { target: { value: 'p1' } });
    await flush();
    await lists.release(1);
    await lists.release(0);
    expect(rows().map((row) => row.textContent)).toEqual([expect.stringContaining('widgets pushed')]);
  });

  it('a load asked before the history was cleared never brings it back', async () => {
    const { bridge } = renderActivity(records);
    await flush();
    const lists = holdAnswers(bridge, 'list_sync_activities');
    fireEvent.click(screen.getByRole('button', { name: 'Refresh' }));
    fireEvent.click(screen.getByRole('button', { name: 'Clear History' }));
    fireEvent.click(screen.getByRole('button', { name: 'Yes, Clear All' }));
    await flush();
    await lists.release();
    expect(rows()).toEqual([]);
    expect(screen.getByText('No activity records found')).toBeInTheDocument();
  });

  it('the conflicts of a Resolve clicked before another one do not open over it', async () => {
    const conflicted = (id: string, projectId: string, path: string) =>
      activity(id, { projectId, status: 'conflict', detailsJson: JSON.stringify([{ relativePath: path, baseHash: null, localHash: 'l', remoteHash: 'r', reason: 'divergent_modifications', message: '' }]) });
    const { bridge } = renderActivity([conflicted('c1', 'p1', 'first.md'), conflicted('c2', 'p2', 'second.md')], { get_tray_menu_state: trayStanding('p1', 'p2') }, [widgets, other]);
    await flush();
    const diffs = holdAnswers(bridge, 'get_conflict_diff');
    const [first, second] = screen.getAllByRole('button', { name: 'Resolve Conflicts' });
    fireEvent.click(first);
    fireEvent.click(second);
    await flush();
    await diffs.release(1);
    await diffs.release(0);
    await diffs.releaseAll();
    expect(screen.getByRole('dialog')).toHaveTextContent('second.md');
    expect(screen.getByRole('dialog')).not.toHaveTextContent('first.md');
  });
});
