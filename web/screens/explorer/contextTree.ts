import type { ContextResourceType, ScannedResource } from '../../bridge/types';

export interface TreeNode {
  name: string;
  path: string;
  isFolder: boolean;
  children: Map<string, TreeNode>;
  resource?: ScannedResource;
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
  const segments = relativePath.split('/');
  const folders: string[] = [];
  for (let i = 1; i < segments.length; i += 1) folders.push(segments.slice(0, i).join('/'));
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
    segments.slice(0, -1).forEach((segment, index) => {
      let child = node.children.get(segment);
      if (!child) {
        child = { name: segment, path: segments.slice(0, index + 1).join('/'), isFolder: true, children: new Map() };
        node.children.set(segment, child);
      }
      node = child;
    });
    const name = segments[segments.length - 1];
    node.children.set(name, { name, path: resource.relativePath, isFolder: false, children: new Map(), resource });
  }
  return root;
}

export function sortedChildren(node: TreeNode): TreeNode[] {
  return [...node.children.values()].sort((a, b) => (a.isFolder !== b.isFolder ? (a.isFolder ? -1 : 1) : a.name.localeCompare(b.name)));
}

export function allFolderPaths(node: TreeNode): string[] {
  return sortedChildren(node)
    .filter((child) => child.isFolder)
    .flatMap((child) => [child.path, ...allFolderPaths(child)]);
}
