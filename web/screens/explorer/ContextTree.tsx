import { ChevronDown, ChevronRight, Copy, FileText, Folder, FolderOpen, Search, X } from 'lucide-react';
import { memo, useCallback, useLayoutEffect, useMemo, useRef, useState } from 'react';
import type { ScannedResource } from '../../bridge/types';
import { allFolderPaths, buildTree, expandedAfterChange, filterResources, layoutTree, rowsInRange, rowWindow, TREE_ROW_HEIGHT, typeBadge, type TreeNode } from './contextTree';
import './ContextTree.css';

export interface ContextTreeProps {
  resources: ScannedResource[];
  selectedResource: ScannedResource | null | undefined;
  onSelectResource: (resource: ScannedResource) => void;
  onCopyFolder?: (folderPath: string) => void;
  onCopyFile?: (resource: ScannedResource) => void;
  isLoading?: boolean;
}

// The list the folders were last opened for; an empty list changes none of it.
interface Expansion {
  list: ScannedResource[];
  seenPaths: Set<string>;
  expandedFolders: Set<string>;
}

interface RowActions {
  toggle: (folderPath: string) => void;
  select: (resource: ScannedResource) => void;
  copyFolder?: (folderPath: string) => void;
  copyFile?: (resource: ScannedResource) => void;
}

interface TreeRowProps {
  node: TreeNode;
  depth: number;
  open: boolean;
  selected: boolean;
  actions: RowActions;
}

function CopyRowButton({ label, onCopy }: { label: string; onCopy: () => void }) {
  return (
    <button
      type="button"
      className="qs-tree-copy"
      title={label}
      aria-label={label}
      onClick={(event) => {
        // A copy neither selects the file nor opens or closes the folder.
        event.stopPropagation();
        onCopy();
      }}
    >
      <Copy size={12} aria-hidden="true" /> Copy
    </button>
  );
}

// Rows keep their props between draws, so a new selection or an opened folder redraws only the rows it touches.
const TreeRowView = memo(function TreeRowView({ node, depth, open, selected, actions }: TreeRowProps) {
  const { resource } = node;
  const { copyFolder, copyFile } = actions;
  const activate = () => (resource ? actions.select(resource) : actions.toggle(node.path));
  return (
    <li role="none">
      <div
        role="treeitem"
        aria-level={depth + 1}
        aria-expanded={resource ? undefined : open}
        aria-selected={selected}
        aria-label={node.path}
        tabIndex={0}
        className={resource ? (selected ? 'qs-tree-row qs-tree-file qs-selected' : 'qs-tree-row qs-tree-file') : 'qs-tree-row qs-tree-folder'}
        style={{ paddingLeft: depth * 14 + 8 }}
        onClick={activate}
        onKeyDown={(event) => {
          if (event.target !== event.currentTarget || (event.key !== 'Enter' && event.key !== ' ')) return;
          event.preventDefault();
          activate();
        }}
      >
        {resource ? (
          <>
            <FileText size={14} aria-hidden="true" />
            <span className="qs-tree-name" title={resource.relativePath}>
              {node.name}
            </span>
            <span className="qs-type-badge">{typeBadge(resource.resourceType)}</span>
            {resource.isOversized ? <span className="qs-badge qs-badge-orange">2MB+</span> : null}
            {copyFile ? <CopyRowButton label={`Copy '${resource.relativePath}' to Agent Context`} onCopy={() => copyFile(resource)} /> : null}
          </>
        ) : (
          <>
            {open ? <ChevronDown size={14} aria-hidden="true" /> : <ChevronRight size={14} aria-hidden="true" />}
            {open ? <FolderOpen size={14} aria-hidden="true" className="qs-blue" /> : <Folder size={14} aria-hidden="true" className="qs-blue" />}
            <span className="qs-tree-name">{node.name}</span>
            <span className="qs-tree-count">{node.children.size}</span>
            {copyFolder ? <CopyRowButton label={`Copy '${node.path}' folder to project`} onCopy={() => copyFolder(node.path)} /> : null}
          </>
        )}
      </div>
    </li>
  );
});

export function ContextTree({ resources, selectedResource, onSelectResource, onCopyFolder, onCopyFile, isLoading = false }: ContextTreeProps) {
  const [expansion, setExpansion] = useState<Expansion>(() => ({ list: [], seenPaths: new Set(), expandedFolders: new Set() }));
  const [filterText, setFilterText] = useState('');

  // Folders open in the same draw that shows a new list, not one draw later.
  if (resources.length > 0 && resources !== expansion.list) {
    setExpansion({
      list: resources,
      seenPaths: new Set(resources.map((resource) => resource.relativePath)),
      expandedFolders: expandedAfterChange(expansion.expandedFolders, expansion.seenPaths, resources),
    });
  }
  const { expandedFolders } = expansion;
  const setExpandedFolders = useCallback((change: (expanded: Set<string>) => Set<string>) => setExpansion((current) => ({ ...current, expandedFolders: change(current.expandedFolders) })), []);

  const tree = useMemo(() => buildTree(filterResources(resources, filterText)), [resources, filterText]);
  const filtering = filterText !== '';
  const layout = useMemo(() => layoutTree(tree, (path) => filtering || expandedFolders.has(path)), [tree, filtering, expandedFolders]);

  // The explorer hands new callbacks at every draw; rows call the latest through one stable record.
  const latest = useRef({ onSelectResource, onCopyFolder, onCopyFile });
  latest.current = { onSelectResource, onCopyFolder, onCopyFile };
  const canCopyFolder = onCopyFolder !== undefined;
  const canCopyFile = onCopyFile !== undefined;
  const actions = useMemo<RowActions>(
    () => ({
      toggle: (path) =>
        setExpandedFolders((expanded) => {
          const next = new Set(expanded);
          if (next.has(path)) next.delete(path);
          else next.add(path);
          return next;
        }),
      select: (resource) => latest.current.onSelectResource(resource),
      copyFolder: canCopyFolder ? (path) => latest.current.onCopyFolder?.(path) : undefined,
      copyFile: canCopyFile ? (resource) => latest.current.onCopyFile?.(resource) : undefined,
    }),
    [canCopyFolder, canCopyFile, setExpandedFolders],
  );
  const selectedPath = selectedResource?.relativePath;

  // Only the rows in view are drawn: a project of a thousand files opens as fast as one of thirty.
  const scroller = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ scrollTop: 0, height: 0 });
  useLayoutEffect(() => {
    const element = scroller.current;
    if (!element) return;
    const measure = () => setView((current) => (current.height === element.clientHeight ? current : { ...current, height: element.clientHeight }));
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, []);
  const setScrollTop = (scrollTop: number) => setView((current) => ({ ...current, scrollTop }));
  const [first, last] = rowWindow(layout.rowCount, view.scrollTop, view.height);
  const rows = useMemo(() => rowsInRange(tree, layout, first, last), [tree, layout, first, last]);

  return (
    <section className="qs-pane qs-tree-pane" aria-label="Managed Context">
      <div className="qs-pane-head">
        <div className="qs-row qs-space-between">
          <h2 className="qs-pane-title">Managed Context</h2>
          <span className="qs-muted qs-small">{resources.length} files</span>
        </div>
        <div className="qs-filter">
          <Search size={12} aria-hidden="true" />
          <input
            className="qs-filter-input"
            type="text"
            value={filterText}
            placeholder="Filter files (e.g. .md, skills)..."
            aria-label="Filter files"
            onChange={(event) => setFilterText(event.target.value)}
          />
          {filterText ? (
            <button type="button" className="qs-icon-button" aria-label="Clear filter" title="Clear filter" onClick={() => setFilterText('')}>
              <X size={12} aria-hidden="true" />
            </button>
          ) : null}
        </div>
        <div className="qs-row">
          <button type="button" className="qs-link-button" title="Expand all folders" onClick={() => setExpandedFolders(() => new Set(allFolderPaths(tree)))}>
            Expand All
          </button>
          <button type="button" className="qs-link-button" title="Collapse all folders" onClick={() => setExpandedFolders(() => new Set())}>
            Collapse All
          </button>
        </div>
      </div>
      <div className="qs-pane-scroll" ref={scroller} onScroll={(event) => setScrollTop(event.currentTarget.scrollTop)}>
        {resources.length === 0 ? (
          <p className="qs-muted qs-pane-empty">{isLoading ? 'Scanning context files...' : 'No AI context files detected in project.'}</p>
        ) : (
          <>
            <ul role="tree" aria-label="Context files" className="qs-tree" style={{ paddingTop: first * TREE_ROW_HEIGHT, paddingBottom: (layout.rowCount - last) * TREE_ROW_HEIGHT }}>
              {rows.map(({ node, depth, open }) => (
                <TreeRowView
                  key={`${node.isFolder ? 'd' : 'f'}:${node.path}`}
                  node={node}
                  depth={depth}
                  open={open}
                  selected={!node.isFolder && node.path === selectedPath}
                  actions={actions}
                />
              ))}
            </ul>
            <div style={{ height: 40 }} />
          </>
        )}
      </div>
    </section>
  );
}
