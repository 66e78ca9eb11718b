const trimLeadingSlashes = (text: string) => text.replace(/^\/+/, '');

export function defaultFileName(sourcePath: string | undefined): string {
  if (!sourcePath) return 'context.md';
  return sourcePath.split('/').pop() || 'context.md';
}

/** folder/name, or folder/inner/name when the source's inner folders are kept. */
export function structuredDestination(folder: string, fileName: string, sourcePath: string | undefined, preserveStructure: boolean): string {
  const base = folder.replace(/\/+$/, '');
  const name = trimLeadingSlashes(fileName.trim());
  const segments = trimLeadingSlashes(sourcePath ?? '').split('/');
  const inner = preserveStructure && segments.length > 2 ? segments.slice(1, -1).join('/') : '';
  return [base, inner, name].filter((part) => part !== '').join('/');
}

/** notes.md → notes-copy.md, Makefile → Makefile-copy.md, .cursorrules → -copy.cursorrules. */
export function collisionSuggestion(path: string): string {
  const segments = path.split('/');
  const last = segments.pop() || 'file.md';
  const dot = last.lastIndexOf('.');
  const renamed = dot === -1 ? `${last}-copy.md` : `${last.slice(0, dot)}-copy${last.slice(dot)}`;
  return segments.length > 0 ? `${segments.join('/')}/${renamed}` : renamed;
}

/** A destination a cloud-only workspace can write to: an absolute path on this machine. */
export function isAbsoluteDestination(path: string): boolean {
  return path.startsWith('/') || path.includes(':\\');
}
