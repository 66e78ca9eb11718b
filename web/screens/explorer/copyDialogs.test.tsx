import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { ContextFileContent, ScannedResource } from '../../bridge/types';
import { flush, installBridge, type CommandHandler } from '../../test/bridge';
import { holdAnswers } from '../../test/heldAnswers';
import { project, resource } from '../shared/testFixtures';
import { CopyFolderModal } from './CopyFolderModal';
import { collisionSuggestion, structuredDestination } from './copyPaths';
import { CopyToAgentContextModal, REMOTE_ONLY_MESSAGE } from './CopyToAgentContextModal';

const DESTINATIONS = [
  { folder: '.agents', displayName: 'Agents', presetType: 'agents' },
  { folder: '.cursor/rules', displayName: 'Cursor', presetType: 'cursor' },
];

const fileContent = (relativePath: string, content: string): ContextFileContent => ({
  relativePath,
  content,
  contentHash: 'h',
  sizeBytes: content.length,
  isBinary: false,
  isOversized: false,
  lineCount: 1,
  charCount: content.length,
});

describe('copy destinations', () => {
  it.each([
    ['.agents', 'x.mdc', '.cursor/rules/sub/x.mdc', true, '.agents/rules/sub/x.mdc'],
    ['.agents', 'x.mdc', '.cursor/x.mdc', true, '.agents/x.mdc'],
    ['.agents/', ' /x.mdc ', '.cursor/rules/sub/x.mdc', false, '.agents/x.mdc'],
    ['', 'x.mdc', 'a/b/c/x.mdc', true, 'b/c/x.mdc'],
  ])('folder %j, name %j, source %j, preserve %s gives %j', (folder, name, source, preserve, expected) => {
    expect(structuredDestination(folder, name, source, preserve)).toBe(expected);
  });

  it.each([
    ['notes.md', 'notes-copy.md'],
    ['Makefile', 'Makefile-copy.md'],
    ['.cursorrules', '-copy.cursorrules'],
    ['.cursor/rules/a.b.mdc', '.cursor/rules/a.b-copy.mdc'],
  ])('suggests %j → %j after a collision', (path, suggestion) => {
    expect(collisionSuggestion(path)).toBe(suggestion);
  });
});

describe('CopyToAgentContextModal', () => {
  function open(props: { source?: ScannedResource; snippet?: string; cloudOnly?: boolean; existing?: ScannedResource[] }, handlers: Record<string, CommandHandler> = {}) {
    const bridge = installBridge({ get_agent_context_destinations: () => DESTINATIONS, ...handlers });
    const onClose = vi.fn();
    const onSuccess = vi.fn();
    const source = props.source ?? resource('.agents/AGENTS.md');
    render(
      <CopyToAgentContextModal
        isOpen
        projectId="p1"
        isCloudOnly={props.cloudOnly}
        sourceResource={source}
        sourceFileContent={fileContent(source.relativePath, 'body')}
        selectionSnippet={props.snippet}
        existingResources={props.existing ?? [source]}
        onClose={onClose}
        onSuccess={onSuccess}
      />,
    );
    return { bridge, onClose, onSuccess };
  }

  it('preselects the first folder outside the source and copies the file there', async () => {
    const { bridge, onSuccess, onClose } = open({}, { copy_context_resource: ({ destinationRelativePath }) => ({ status: 'success', destinationPath: destinationRelativePath, existingContent: null }) });
    await flush();
    expect(screen.getByRole('radio', { name: /\.cursor\/rules/ })).toHaveAttribute('aria-checked', 'true');
    expect(screen.getByText('.cursor/rules/AGENTS.md', { selector: 'code' })).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Copy Context' }));
    await flush();
    expect(bridge.callsOf('copy_context_resource')).toEqual([
      { projectId: 'p1', sourceRelativePath: '.agents/AGENTS.md', destinationRelativePath: '.cursor/rules/AGENTS.md', content: 'body', mode: 'create_new' },
    ]);
    expect(onSuccess).toHaveBeenCalledWith({ status: 'success', destinationPath: '.cursor/rules/AGENTS.md', existingContent: null });
    expect(onClose).toHaveBeenCalled();
  });

  it('refuses a relative path for a cloud-only workspace before calling the back end', async () => {
    const { bridge } = open({ cloudOnly: true });
    await flush();
    fireEvent.change(screen.getByLabelText('Custom Destination Path'), { target: { value: '.agents/x.md' } });
    fireEvent.click(screen.getByRole('button', { name: 'Copy Context' }));
    expect(screen.getByRole('alert')).toHaveTextContent(REMOTE_ONLY_MESSAGE);
    expect(bridge.callsOf('copy_context_resource')).toHaveLength(0);
  });

  it('shows a collision side by side and saves under the suggested name or overwrites', async () => {
    const { bridge, onSuccess } = open(
      { source: resource('notes.md') },
      {
        copy_context_resource: ({ destinationRelativePath, mode }) =>
          mode === 'create_new' && destinationRelativePath === '.agents/notes.md'
            ? { status: 'collision_detected', destinationPath: destinationRelativePath, existingContent: '' }
            : { status: 'success', destinationPath: destinationRelativePath, existingContent: null },
      },
    );
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Copy Context' }));
    await flush();
    expect(screen.getByRole('dialog')).toHaveTextContent('File Collision Detected');
    expect(screen.getByText('— (Empty File) —')).toBeInTheDocument();
    expect(screen.getByText('body', { selector: 'pre' })).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Rename File (e.g. file-copy.md)' }));
    expect(screen.getByLabelText('New Destination Path')).toHaveValue('.agents/notes-copy.md');
    fireEvent.click(screen.getByRole('button', { name: 'Save with New Name' }));
    await flush();
    expect(bridge.callsOf('copy_context_resource')[1]).toMatchObject({ destinationRelativePath: '.agents/notes-copy.md', mode: 'create_new' });
    expect(onSuccess).toHaveBeenCalledWith(expect.objectContaining({ destinationPath: '.agents/notes-copy.md' }));
  });

  it.each([
    ['the typed file name', undefined, () => fireEvent.change(screen.getByLabelText('Target File Name'), { target: { value: 'mine.md' } }), () => screen.getByLabelText('Target File Name'), 'mine.md'],
    ['the chosen append target', 'a line', () => fireEvent.change(screen.getByLabelText('Choose Target Context File'), { target: { value: 'b.md' } }), () => screen.getByLabelText('Choose Target Context File'), 'b.md'],
  ])('keeps %s when the project file list is read again while it is open', async (_, snippet, change, field, value) => {
    installBridge({ get_agent_context_destinations: () => DESTINATIONS });
    const source = resource('a.md');
    const dialog = (existing: ScannedResource[]) => (
      <CopyToAgentContextModal isOpen projectId="p1" sourceResource={source} sourceFileContent={fileContent('a.md', 'body')} selectionSnippet={snippet} existingResources={existing} onClose={vi.fn()} onSuccess={vi.fn()} />
    );
    const view = render(dialog([source, resource('b.md')]));
    await flush();
    change();
    // A file changed on disk: the explorer's next live check hands over a new list.
    view.rerender(dialog([source, resource('b.md', { contentHash: 'changed' }), resource('c.md')]));
    await flush();
    expect(field()).toHaveValue(value);
  });

  it('cannot append a snippet in a project without context files', async () => {
    open({ snippet: 'a line', existing: [] });
    await flush();
    expect(screen.getByRole('dialog')).toHaveTextContent('Copy Selection to Context');
    expect(screen.getByText(/No existing context files found in project/)).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Append to File' })).toBeDisabled();
  });
});

describe('CopyFolderModal', () => {
  function open(projects = [project('p1')], handlers: Record<string, CommandHandler> = {}) {
    const bridge = installBridge({ list_projects: () => projects, pick_project_directory: () => '/elsewhere', ...handlers });
    const onSuccess = vi.fn();
    render(<CopyFolderModal isOpen sourceProjectId="p1" sourceProjectName="one" sourceFolderPath=".agents" onClose={vi.fn()} onSuccess={onSuccess} />);
    return { bridge, onSuccess };
  }
  const confirm = () => screen.getByRole('button', { name: 'Copy Folder Context' });

  it('opens on the local folder when no other project exists, and browsing switches back to it', async () => {
    open();
    await flush();
    expect(screen.getByRole('radio', { name: /Local Folder on Disk/ })).toHaveAttribute('aria-checked', 'true');
    fireEvent.click(screen.getByRole('radio', { name: /Tracked Project/ }));
    expect(screen.getByText(/No other tracked workspaces found/)).toBeInTheDocument();
    expect(confirm()).toBeDisabled();
    fireEvent.click(screen.getByRole('radio', { name: /Local Folder on Disk/ }));
    fireEvent.click(screen.getByRole('button', { name: 'Browse...' }));
    await flush();
    expect(screen.getByLabelText('Destination Project / Folder Path:')).toHaveValue('/elsewhere');
    fireEvent.change(screen.getByLabelText('Destination Folder Name (relative):'), { target: { value: '  ' } });
    expect(confirm()).toBeDisabled();
  });

  it('keeps the local folder the user chose and browsed to while the project list loaded', async () => {
    const bridge = installBridge({ list_projects: () => [project('p1'), project('p2')], pick_project_directory: () => '/elsewhere' });
    const lists = holdAnswers(bridge, 'list_projects');
    render(<CopyFolderModal isOpen sourceProjectId="p1" sourceFolderPath=".agents" onClose={vi.fn()} onSuccess={vi.fn()} />);
    await flush();
    fireEvent.click(screen.getByRole('radio', { name: /Local Folder on Disk/ }));
    fireEvent.click(screen.getByRole('button', { name: 'Browse...' }));
    await flush();
    await lists.release();
    expect(screen.getByRole('radio', { name: /Local Folder on Disk/ })).toHaveAttribute('aria-checked', 'true');
    expect(screen.getByLabelText('Destination Project / Folder Path:')).toHaveValue('/elsewhere');
  });

  it('copies into the first other project and shows a refusal in the alert', async () => {
    const { bridge, onSuccess } = open([project('p1'), project('p2', { localPath: null })], {
      copy_context_folder: () => Promise.reject({ code: 'NOT_FOUND', message: "Source folder '.agents' does not exist" }),
    });
    await flush();
    expect(screen.getByRole('option', { name: 'p2 (Cloud-only)' })).toBeInTheDocument();
    fireEvent.click(confirm());
    await flush();
    expect(bridge.callsOf('copy_context_folder')).toEqual([
      { sourceProjectId: 'p1', sourceFolderRelativePath: '.agents', targetProjectId: 'p2', targetProjectPath: null, targetFolderRelativePath: '.agents', overwrite: false },
    ]);
    expect(screen.getByRole('alert')).toHaveTextContent("Source folder '.agents' does not exist");
    expect(onSuccess).not.toHaveBeenCalled();
  });
});
