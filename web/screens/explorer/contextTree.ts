import type { ContextResourceType, ScannedResource } from '../../bridge/types';

export interface TreeNode {
  name: string;
  path: string;
  isFolder: boolean;
  children: Map<string, TreeNode>;
  resource?: ScannedResource;
}

/** One drawn row: a node at its depth, and for a folder whether it is open. */
export interface TreeRow {
  node: TreeNode;
  depth: number;
  open: boolean;
}

export function resourceTypeText(type: ContextResourceType | undefined): string | undefined {
  return typeof type === 'string' ? type : undefined;
}

export function typeBadge(type: ContextResourceType | undefined): string {
  const text = resourceTypeText(type);
  if (text === 'rule') return 'RULE';
  if (text === 'skill') return 'SKILL';
  if (text === 'prompt') return 'PROMPT';
  return 'FILE';
}

/** Every ancestor folder of a "/"-separated path: a/b/c.md gives a and a/b. */
export function ancestorFolders(relativePath: string): string[] {
  const folders: string[] = [];
  for (let slash = relativePath.indexOf('/'); slash !== -1; slash = relativePath.indexOf('/', slash + 1)) folders.push(relativePath.slice(0, slash));
  return folders;
}

/** The folders to hold open after the list changed from `seen` to `resources`. */
export function expandedAfterChange(expanded: Set<string>, seen: Set<string>, resources: ScannedResource[]): Set<string> {
  if (seen.size === 0) return new Set(resources.flatMap((resource) => ancestorFolders(resource.relativePath)));
  const next = new Set(expanded);
  for (const resource of resources) {
    if (!seen.has(resource.relativePath)) for (const folder of ancestorFolders(resource.relativePath)) next.add(folder);
  }
  return next;
}

export function filterResources(resources: ScannedResource[], filterText: string): ScannedResource[] {
  if (filterText.trim() === '') return resources;
  const needle = filterText.toLowerCase();
  return resources.filter(
    (resource) => resource.relativePath.toLowerCase().includes(needle) || (resourceTypeText(resource.resourceType) ?? '').toLowerCase().includes(needle),
  );
}

export function buildTree(resources: ScannedResource[]): TreeNode {
  const root: TreeNode = { name: 'root', path: '', isFolder: true, children: new Map() };
  for (const resource of resources) {
    const segments = resource.relativePath.split('/');
    let node = root;
    for (let index = 0; index < segments.length - 1; index += 1) {
      let child = node.children.get(segments[index]);
      if (!child) {
        child = { name: segments[index], path: segments.slice(0, index + 1).join('/'), isFolder: true, children: new Map() };
        node.children.set(segments[index], child);
      }
      node = child;
    }
    const name = segments[segments.length - 1];
    node.children.set(name, { name, path: resource.relativePath, isFolder: false, children: new Map(), resource });
  }
  return root;
}

// One collator for every comparison: `localeCompare` may set one up per call.
const collator = new Intl.Collator();
const byKindThenName = (a: TreeNode, b: TreeNode) => (a.isFolder !== b.isFolder ? (a.isFolder ? -1 : 1) : collator.compare(a.name, b.name));
// A folder's children are ordered when a walk first enters it, and once.
const ordered = new WeakMap<TreeNode, TreeNode[]>();

export function sortedChildren(node: TreeNode): TreeNode[] {
  let children = ordered.get(node);
  if (!children) {
    children = [...node.children.values()].sort(byKindThenName);
    ordered.set(node, children);
  }
  return children;
}

/** Every row is this tall (ContextTree.css), so the rows in view follow from the scroll position. */
export const TREE_ROW_HEIGHT = 26;
// Rows drawn beyond each edge of the view, so a quick scroll does not show blank space.
const OVERSCAN_ROWS = 8;

/** The rows [first, last) to draw; every row while the view's height is unknown. */
export function rowWindow(rowCount: number, scrollTop: number, viewHeight: number): [number, number] {
  if (viewHeight <= 0) return [0, rowCount];
  const first = Math.max(0, Math.floor(scrollTop / TREE_ROW_HEIGHT) - OVERSCAN_ROWS);
  const last = Math.min(rowCount, Math.ceil((scrollTop + viewHeight) / TREE_ROW_HEIGHT) + OVERSCAN_ROWS);
  return [first, Math.max(first, last)];
}

/** How many rows the tree draws with the given folders open, and below each open folder. */
export interface TreeLayout {
  isOpen: (folderPath: string) => boolean;
  rowsBelow: Map<TreeNode, number>;
  rowCount: number;
}

export function layoutTree(root: TreeNode, isOpen: (folderPath: string) => boolean): TreeLayout {
  const rowsBelow = new Map<TreeNode, number>();
  const count = (node: TreeNode): number => {
    let rows = 0;
    for (const child of node.children.values()) {
      rows += 1;
      if (child.isFolder && isOpen(child.path)) rows += count(child);
    }
    rowsBelow.set(node, rows);
    return rows;
  };
  return { isOpen, rowsBelow, rowCount: count(root) };
}

/** The drawn rows first ≤ i < last, in order: the root's children at depth 0, an open folder's
 * children below it. Folders wholly outside the range are skipped without being ordered. */
export function rowsInRange(root: TreeNode, layout: TreeLayout, first: number, last: number): TreeRow[] {
  const rows: TreeRow[] = [];
  let index = 0;
  const walk = (node: TreeNode, depth: number) => {
    for (const child of sortedChildren(node)) {
      if (index >= last) return;
      const open = child.isFolder && layout.isOpen(child.path);
      const below = open ? (layout.rowsBelow.get(child) ?? 0) : 0;
      if (index + 1 + below <= first) {
        index += 1 + below;
        continue;
      }
      if (index >= first) rows.push({ node: child, depth, open });
      index += 1;
      if (open) walk(child, depth + 1);
    }
  };
  walk(root, 0);
  return rows;
}

export function allFolderPaths(node: TreeNode): string[] {
  return sortedChildren(node)
    .filter((child) => child.isFolder)
    .flatMap((child) => [child.path, ...allFolderPaths(child)]);
}
