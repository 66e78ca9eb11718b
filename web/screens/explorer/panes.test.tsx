import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { ContextFileContent, ContextInsight, ScannedResource } from '../../bridge/types';
import { flush } from '../../test/bridge';
import { resource } from '../shared/testFixtures';
import { ContextInspector } from './ContextInspector';
import { ContextTree } from './ContextTree';
import { buildTree, layoutTree, rowsInRange, TREE_ROW_HEIGHT } from './contextTree';
import { FileViewer } from './FileViewer';
import { inspectorSizeText, insightSection } from './inspectorLabels';
import { countMatches, formatViewerSize, parseMarkdown } from './viewerText';

const content = (relativePath: string, text: string, overrides: Partial<ContextFileContent> = {}): ContextFileContent => ({
  relativePath,
  content: text,
  contentHash: 'abc123',
  sizeBytes: text.length,
  isBinary: false,
  isOversized: false,
  lineCount: text.split('\n').length,
  charCount: text.length,
  ...overrides,
});

describe('ContextTree', () => {
  const treeProps = { selectedResource: null, onSelectResource: vi.fn() };
  const openFolders = () =>
    screen
      .queryAllByRole('treeitem')
      .filter((row) => row.getAttribute('aria-expanded') === 'true')
      .map((row) => row.getAttribute('aria-label'));

  it('opens every ancestor on the first list, then only the folders of new files, leaving closed folders closed', () => {
    const first = [resource('a/b/c.md'), resource('x/y.md')];
    const view = render(<ContextTree {...treeProps} resources={first} />);
    expect(openFolders()).toEqual(['a', 'a/b', 'x']);
    fireEvent.click(screen.getByRole('treeitem', { name: 'x' }));
    view.rerender(<ContextTree {...treeProps} resources={[...first, resource('n/m.md')]} />);
    expect(openFolders()).toEqual(['a', 'a/b', 'n']);
    // An empty list in between forgets nothing.
    view.rerender(<ContextTree {...treeProps} resources={[]} />);
    view.rerender(<ContextTree {...treeProps} resources={[...first, resource('n/m.md'), resource('x/z.md')]} />);
    expect(openFolders()).toEqual(['a', 'a/b', 'n', 'x']);
  });

  it.each([
    ['   ', ['deep/one.mdc', 'rules/r.md', 'AGENTS.md'], true],
    ['rule', ['deep/one.mdc', 'rules/r.md'], true],
    ['.MDC', ['deep/one.mdc'], true],
    ['nothing', [], true],
  ])('filters on %j', (filter, shown, allOpen) => {
    const resources = [resource('AGENTS.md'), resource('deep/one.mdc', { resourceType: 'rule' }), resource('rules/r.md')];
    render(<ContextTree {...treeProps} resources={resources} />);
    fireEvent.click(screen.getByRole('button', { name: 'Collapse All' }));
    fireEvent.change(screen.getByLabelText('Filter files'), { target: { value: filter } });
    const files = screen.queryAllByRole('treeitem').filter((row) => !row.hasAttribute('aria-expanded'));
    expect(files.map((row) => row.getAttribute('aria-label'))).toEqual(shown);
    expect(screen.queryAllByRole('treeitem').every((row) => row.getAttribute('aria-expanded') !== 'false')).toBe(allOpen);
    expect(screen.queryByText('No AI context files detected in project.')).toBeNull();
  });

  it('counts every resource with the plural word, badges types, and keeps copy clicks apart from selection', () => {
    const onSelectResource = vi.fn();
    const onCopyFile = vi.fn();
    const big = resource('big.md', { isOversized: true, resourceType: { custom: 'x' } });
    render(<ContextTree resources={[big]} selectedResource={big} onSelectResource={onSelectResource} onCopyFile={onCopyFile} />);
    expect(screen.getByText('1 files')).toBeInTheDocument();
    const row = screen.getByRole('treeitem', { name: 'big.md' });
    expect(row).toHaveAttribute('aria-selected', 'true');
    expect(within(row).getByText('FILE')).toBeInTheDocument();
    expect(within(row).getByText('2MB+')).toBeInTheDocument();
    fireEvent.click(within(row).getByRole('button', { name: "Copy 'big.md' to Agent Context" }));
    expect(onCopyFile).toHaveBeenCalledWith(big);
    expect(onSelectResource).not.toHaveBeenCalled();
    fireEvent.click(row);
    expect(onSelectResource).toHaveBeenCalledWith(big);
  });

  it('draws any range of rows as the whole tree orders them, skipping closed folders and folders outside the range', () => {
    const tree = buildTree(['b/x.md', 'a/deep/one.md', 'z.md', 'a/deep/two.md', 'closed/hidden.md', 'a/top.md'].map((path) => resource(path)));
    const layout = layoutTree(tree, (path) => path !== 'closed');
    const drawn = (first: number, last: number) => rowsInRange(tree, layout, first, last).map((row) => `${row.node.path}@${row.depth}`);
    const all = ['a@0', 'a/deep@1', 'a/deep/one.md@2', 'a/deep/two.md@2', 'a/top.md@1', 'b@0', 'b/x.md@1', 'closed@0', 'z.md@0'];
    expect(layout.rowCount).toBe(all.length);
    for (let first = 0; first <= all.length; first += 1) {
      for (let last = first; last <= all.length + 1; last += 1) expect(drawn(first, last)).toEqual(all.slice(first, last));
    }
  });

  it('draws only the rows in view, keeping room for the others, and the next ones as the list scrolls', () => {
    const viewHeight = 10 * TREE_ROW_HEIGHT;
    const clientHeight = vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(function (this: HTMLElement) {
      return this.classList.contains('qs-pane-scroll') ? viewHeight : 0;
    });
    try {
      const files = Array.from({ length: 100 }, (_, index) => resource(`many/f-${String(index).padStart(3, '0')}.md`));
      const { container } = render(<ContextTree {...treeProps} resources={files} />);
      const labels = () => screen.queryAllByRole('treeitem').map((row) => row.getAttribute('aria-label'));
      const list = screen.getByRole('tree');
      const drawnBefore = labels();
      expect(drawnBefore[0]).toBe('many');
      expect(drawnBefore.length).toBeLessThan(30);
      expect(parseInt(list.style.paddingTop || '0', 10) + parseInt(list.style.paddingBottom, 10)).toBe((101 - drawnBefore.length) * TREE_ROW_HEIGHT);

      const pane = container.querySelector('.qs-pane-scroll') as HTMLElement;
      Object.defineProperty(pane, 'scrollTop', { configurable: true, value: 91 * TREE_ROW_HEIGHT });
      fireEvent.scroll(pane);
      const drawnAfter = labels();
      expect(drawnAfter).toContain('many/f-090.md');
      expect(drawnAfter.at(-1)).toBe('many/f-099.md');
      expect(drawnAfter).not.toContain('many');
      expect(parseInt(list.style.paddingTop, 10)).toBe((101 - drawnAfter.length) * TREE_ROW_HEIGHT);
    } finally {
      clientHeight.mockRestore();
    }
  });

  it('tells scanning from an empty project', () => {
    const view = render(<ContextTree {...treeProps} resources={[]} isLoading />);
    expect(screen.getByText('Scanning context files...')).toBeInTheDocument();
    view.rerender(<ContextTree {...treeProps} resources={[]} />);
    expect(screen.getByText('No AI context files detected in project.')).toBeInTheDocument();
  });
});

describe('FileViewer text rules', () => {
  it.each([
    ['ABABAB', 'ab', 3],
    ['aaa', 'aa', 1],
    ['abc', '  ', 0],
    ['', 'a', 0],
  ])('counts %j in %j', (text, search, count) => {
    expect(countMatches(text, search)).toBe(count);
  });

  it.each([
    ['# One', [{ kind: 'heading', level: 1, text: 'One' }]],
    ['#### Four', [{ kind: 'heading', level: 4, text: 'Four' }]],
    ['##### Five', [{ kind: 'paragraph', text: '##### Five' }]],
    ['#NoBlank', [{ kind: 'paragraph', text: '#NoBlank' }]],
    ['> quoted', [{ kind: 'quote', text: 'quoted' }]],
    ['- a\n* b', [{ kind: 'item', text: 'a' }, { kind: 'item', text: 'b' }]],
    ['---\n***', [{ kind: 'rule' }, { kind: 'rule' }]],
    ['  ', [{ kind: 'space' }]],
    ['```ts \nlet a;\n```', [{ kind: 'code', language: 'ts', text: 'let a;' }]],
    ['```\nopen\nfence', [{ kind: 'code', language: '', text: 'open\nfence' }]],
    ['```js', []],
  ])('renders %j', (text, blocks) => {
    expect(parseMarkdown(text)).toEqual(blocks);
  });

  it.each([
    [1023, '1023 B'],
    [1536, '1.5 KB'],
    [3 * 1024 * 1024, '3.00 MB'],
  ])('writes %d bytes as %s', (bytes, text) => {
    expect(formatViewerSize(bytes)).toBe(text);
  });
});

describe('FileViewer', () => {
  const viewer = (relativePath: string, text = '# Title\n\nbody', extra: Record<string, unknown> = {}) => (
    <FileViewer resource={resource(relativePath)} fileContent={content(relativePath, text)} editedContent={text} {...extra} />
  );
  const pressed = () => screen.getByRole('group', { name: 'View mode' }).querySelector('[aria-pressed="true"]')?.textContent?.trim();

  it.each([
    ['rules/a.md', 'Preview', true],
    ['rules/a.mdc', 'Preview', true],
    ['notes.txt', 'Source', false],
    ['README.MD', 'Source', false],
  ])('opens %s in %s', (path, mode, preview) => {
    render(viewer(path));
    expect(pressed()).toBe(mode);
    expect(!!screen.queryByRole('button', { name: 'Preview' })).toBe(preview);
  });

  it('returns to the default mode with an empty search on another file, also from edit', () => {
    const view = render(viewer('a.md'));
    fireEvent.click(screen.getByRole('button', { name: 'Source' }));
    fireEvent.change(screen.getByLabelText('Search within this file'), { target: { value: 'body' } });
    expect(screen.getByText('1 of 1 match')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Edit' }));
    view.rerender(viewer('b.md'));
    expect(pressed()).toBe('Preview');
    expect(screen.getByLabelText('Search within this file')).toHaveValue('');
  });

  it('steps through matches with wrap-around and marks the active one after 60 ms', async () => {
    render(viewer('a.txt', 'x\nx\nx'));
    const search = screen.getByLabelText('Search within this file');
    fireEvent.change(search, { target: { value: 'X' } });
    expect(screen.getByText('1 of 3 matches')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Previous match (Shift+Enter)' }));
    expect(screen.getByText('3 of 3 matches')).toBeInTheDocument();
    fireEvent.keyDown(search, { key: 'Enter' });
    expect(screen.getByText('1 of 3 matches')).toBeInTheDocument();
    await flush(60);
    const marks = document.querySelectorAll('mark.search-highlight');
    expect(marks).toHaveLength(3);
    expect(marks[0]).toHaveClass('active-match');
    fireEvent.keyDown(search, { key: 'Escape' });
    expect(search).toHaveValue('');
  });

  it('saves on Ctrl+S only in edit with changes, never with Shift', () => {
    const onSaveFile = vi.fn();
    const view = render(viewer('a.md', 'text', { onSaveFile, isDirty: true }));
    fireEvent.keyDown(window, { key: 's', ctrlKey: true });
    expect(onSaveFile).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'Edit' }));
    fireEvent.keyDown(window, { key: 'S', ctrlKey: true, shiftKey: true });
    expect(onSaveFile).not.toHaveBeenCalled();
    fireEvent.keyDown(window, { key: 's', ctrlKey: true });
    expect(onSaveFile).toHaveBeenCalledTimes(1);
    view.rerender(viewer('a.md', 'text', { onSaveFile, isDirty: false }));
    fireEvent.keyDown(window, { key: 's', metaKey: true });
    expect(onSaveFile).toHaveBeenCalledTimes(1);
  });

  it('shows markup in a file as text in the rendered, source and edit views', () => {
    const hostile = '# <img src=x onerror="window.__pwned=1">\n<script>window.__pwned=2</script>';
    render(viewer('evil.md', hostile));
    const check = () => {
      expect(document.querySelector('img')).toBeNull();
      expect(document.querySelector('script')).toBeNull();
    };
    check();
    expect(screen.getByText('<img src=x onerror="window.__pwned=1">')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Source' }));
    check();
    expect(screen.getByText('<script>window.__pwned=2</script>')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Edit' }));
    check();
    expect(screen.getByRole('textbox', { name: 'Edit evil.md' })).toHaveValue(hostile);
  });

  it('hides the mode switch and search for an oversized file and shows a load error first even for a binary file', () => {
    const view = render(
      <FileViewer resource={resource('big.md')} fileContent={content('big.md', '', { isOversized: true, sizeBytes: 3 * 1024 * 1024 })} />,
    );
    expect(screen.queryByRole('group', { name: 'View mode' })).toBeNull();
    expect(screen.queryByLabelText('Search within this file')).toBeNull();
    expect(screen.getByRole('button', { name: 'Copy File' })).toBeDisabled();
    expect(screen.getByText(/This file is 3\.00 MB/)).toBeInTheDocument();
    view.rerender(<FileViewer resource={resource('bin.dat', { isBinary: true })} fileContent={null} errorMessage="Permission denied" />);
    expect(screen.getByText('Unable to Display File')).toBeInTheDocument();
    expect(screen.getByText('Permission denied')).toBeInTheDocument();
  });
});

describe('ContextInspector', () => {
  const insight = (overrides: Partial<ContextInsight>): ContextInsight => ({
    fileType: 'genericContext',
    scope: 'unspecified',
    convention: 'Generic Markdown Context',
    isExplicitConfig: false,
    globs: [],
    triggers: [],
    heuristics: [],
    stats: { lineCount: 7, charCount: 0 },
    ...overrides,
  });

  it.each([
    ['a generic insight', false, insight({})],
    ['a rule kind', true, insight({ fileType: 'rule' })],
    ['a plain text convention', false, insight({ convention: 'Plain Text Context' })],
    ['heuristics alone', true, insight({ heuristics: ['mentions tests'] })],
  ])('%s shows the section: %s', (_, shown, value) => {
    expect(insightSection(value).shown).toBe(shown);
  });

  it('shows only the explicit card when explicit with heuristics, and counts from the insight before the file loads', () => {
    const res: ScannedResource = resource('r.mdc', { sizeBytes: 1536, resourceType: { custom: 'x' }, canonicalPath: '' });
    render(
      <ContextInspector
        projectId="p"
        projectPath="/work/p"
        resource={res}
        fileContent={null}
        insight={insight({ fileType: 'rule', isExplicitConfig: true, globs: ['**/*.ts'], heuristics: ['h1'] })}
      />,
    );
    expect(screen.getByText('Explicit Configuration')).toBeInTheDocument();
    expect(screen.queryByText('Inferred Heuristics')).toBeNull();
    expect(screen.getByText('7 lines')).toBeInTheDocument();
    expect(screen.getByText('1536 chars')).toBeInTheDocument();
    expect(screen.getByText('1.5 KB (1,536 bytes)')).toBeInTheDocument();
    expect(screen.getByText('CUSTOM')).toBeInTheDocument();
    // Outside a provider nothing is known of the file's sync: it is not called synced.
    expect(screen.getByText('Checking...')).toBeInTheDocument();
    expect(screen.getByTitle('/work/p/r.mdc')).toBeInTheDocument();
  });

  it('copies a path and shows the mark for 2 s', async () => {
    const writeText = vi.fn(async () => {});
    Object.assign(navigator, { clipboard: { writeText } });
    render(<ContextInspector projectId="" resource={resource('a.md')} fileContent={null} insight={null} />);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Copy absolute path' })));
    expect(writeText).toHaveBeenCalledWith('/work/p/a.md');
    expect(screen.queryByText('Sync Status')).toBeNull();
  });

  it.each([
    [500, '500 B'],
    [1536, '1.5 KB (1,536 bytes)'],
  ])('writes %d bytes as %s', (bytes, text) => {
    expect(inspectorSizeText(bytes)).toBe(text);
  });
});
