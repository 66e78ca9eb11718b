import { ChevronDown, ChevronRight, Copy, FileText, Folder, FolderOpen, Search, X } from 'lucide-react';
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import type { ScannedResource } from '../../bridge/types';
import { allFolderPaths, buildTree, expandedAfterChange, filterResources, sortedChildren, typeBadge, type TreeNode } from './contextTree';

export interface ContextTreeProps {
  resources: ScannedResource[];
  selectedResource: ScannedResource | null | undefined;
  onSelectResource: (resource: ScannedResource) => void;
  onCopyFolder?: (folderPath: string) => void;
  onCopyFile?: (resource: ScannedResource) => void;
  isLoading?: boolean;
}

export function ContextTree({ resources, selectedResource, onSelectResource, onCopyFolder, onCopyFile, isLoading = false }: ContextTreeProps) {
  const [expandedFolders, setExpandedFolders] = useState<Set<string>>(() => new Set());
  const [filterText, setFilterText] = useState('');
  const seenPaths = useRef(new Set<string>());

  useEffect(() => {
    if (resources.length === 0) return;
    const seen = seenPaths.current;
    setExpandedFolders((expanded) => expandedAfterChange(expanded, seen, resources));
    seenPaths.current = new Set(resources.map((resource) => resource.relativePath));
  }, [resources]);

  const tree = useMemo(() => buildTree(filterResources(resources, filterText)), [resources, filterText]);
  const filtering = filterText !== '';

  const toggle = (path: string) =>
    setExpandedFolders((expanded) => {
      const next = new Set(expanded);
      if (next.has(path)) next.delete(path);
      else next.add(path);
      return next;
    });

  const renderNodes = (node: TreeNode, depth: number): ReactNode[] =>
    sortedChildren(node).map((child) => {
      const indent = { paddingLeft: depth * 14 + 8 };
      if (child.isFolder) {
        const open = filtering || expandedFolders.has(child.path);
        return (
          <li key={`d:${child.path}`} role="none">
            <div
              role="treeitem"
              aria-expanded={open}
              aria-selected={false}
              aria-label={child.path}
              tabIndex={0}
              className="qs-tree-row qs-tree-folder"
              style={indent}
              onClick={() => toggle(child.path)}
              onKeyDown={(event) => {
                if (event.target === event.currentTarget && (event.key === 'Enter' || event.key === ' ')) {
                  event.preventDefault();
                  toggle(child.path);
                }
              }}
            >
              {open ? <ChevronDown size={14} aria-hidden="true" /> : <ChevronRight size={14} aria-hidden="true" />}
              {open ? <FolderOpen size={14} aria-hidden="true" className="qs-blue" /> : <Folder size={14} aria-hidden="true" className="qs-blue" />}
              <span className="qs-tree-name">{child.name}</span>
              <span className="qs-tree-count">{child.children.size}</span>
              {onCopyFolder ? (
                <button
                  type="button"
                  className="qs-tree-copy"
                  title={`Copy '${child.path}' folder to project`}
                  aria-label={`Copy '${child.path}' folder to project`}
                  onClick={(event) => {
                    event.stopPropagation();
                    onCopyFolder(child.path);
                  }}
                >
                  <Copy size={12} aria-hidden="true" /> Copy
                </button>
              ) : null}
            </div>
            {open ? <ul role="group">{renderNodes(child, depth + 1)}</ul> : null}
          </li>
        );
      }
      const resource = child.resource as ScannedResource;
      const selected = resource.relativePath === selectedResource?.relativePath;
      return (
        <li key={`f:${child.path}`} role="none">
          <div
            role="treeitem"
            aria-selected={selected}
            aria-label={resource.relativePath}
            tabIndex={0}
            className={['qs-tree-row', 'qs-tree-file', selected && 'qs-selected'].filter(Boolean).join(' ')}
            style={indent}
            onClick={() => onSelectResource(resource)}
            onKeyDown={(event) => {
              if (event.target === event.currentTarget && (event.key === 'Enter' || event.key === ' ')) {
                event.preventDefault();
                onSelectResource(resource);
              }
            }}
          >
            <FileText size={14} aria-hidden="true" />
            <span className="qs-tree-name" title={resource.relativePath}>
              {child.name}
            </span>
            <span className="qs-type-badge">{typeBadge(resource.resourceType)}</span>
            {resource.isOversized ? <span className="qs-badge qs-badge-orange">2MB+</span> : null}
            {onCopyFile ? (
              <button
                type="button"
                className="qs-tree-copy"
                title={`Copy '${resource.relativePath}' to Agent Context`}
                aria-label={`Copy '${resource.relativePath}' to Agent Context`}
                onClick={(event) => {
                  event.stopPropagation();
                  onCopyFile(resource);
                }}
              >
                <Copy size={12} aria-hidden="true" /> Copy
              </button>
            ) : null}
          </div>
        </li>
      );
    });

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
          <button type="button" className="qs-link-button" title="Expand all folders" onClick={() => setExpandedFolders(new Set(allFolderPaths(tree)))}>
            Expand All
          </button>
          <button type="button" className="qs-link-button" title="Collapse all folders" onClick={() => setExpandedFolders(new Set())}>
            Collapse All
          </button>
        </div>
      </div>
      <div className="qs-pane-scroll">
        {resources.length === 0 ? (
          <p className="qs-muted qs-pane-empty">{isLoading ? 'Scanning context files...' : 'No AI context files detected in project.'}</p>
        ) : (
          <>
            <ul role="tree" aria-label="Context files" className="qs-tree">
              {renderNodes(tree, 0)}
            </ul>
            <div style={{ height: 40 }} />
          </>
        )}
      </div>
    </section>
  );
}
