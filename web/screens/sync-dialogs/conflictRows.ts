import type { DiffLine, SyncConflict } from '../../bridge/types';

export interface DiffRow {
  localLineNum: number | null;
  localMarker: ' ' | '-';
  localContent: string;
  localType: 'unchanged' | 'deleted' | 'empty';
  remoteLineNum: number | null;
  remoteMarker: ' ' | '+';
  remoteContent: string;
  remoteType: 'unchanged' | 'added' | 'empty';
}

const EMPTY_LOCAL = { localLineNum: null, localMarker: ' ', localContent: '', localType: 'empty' } as const;
const EMPTY_REMOTE = { remoteLineNum: null, remoteMarker: ' ', remoteContent: '', remoteType: 'empty' } as const;

export function buildDiffRows(lines: DiffLine[]): DiffRow[] {
  return lines.map((line): DiffRow => {
    const local = { localLineNum: line.localLineNum, localMarker: '-', localContent: line.content, localType: 'deleted' } as const;
    const remote = { remoteLineNum: line.remoteLineNum, remoteMarker: '+', remoteContent: line.content, remoteType: 'added' } as const;
    switch (line.lineType) {
      case 'deleted':
        return { ...local, ...EMPTY_REMOTE };
      case 'added':
        return { ...EMPTY_LOCAL, ...remote };
      case 'modified':
        return { ...local, ...remote };
      default:
        return {
          localLineNum: line.localLineNum,
          localMarker: ' ',
          localContent: line.content,
          localType: 'unchanged',
          remoteLineNum: line.remoteLineNum,
          remoteMarker: ' ',
          remoteContent: line.content,
          remoteType: 'unchanged',
        };
    }
  });
}

/** Distinct non-empty conflict paths in order; a given path not among them goes in front. */
export function buildConflictQueue(conflicts: Pick<SyncConflict, 'relativePath'>[], relativePath: string): string[] {
  const queue: string[] = [];
  for (const conflict of conflicts) {
    if (conflict.relativePath && !queue.includes(conflict.relativePath)) queue.push(conflict.relativePath);
  }
  if (relativePath && !queue.includes(relativePath)) queue.unshift(relativePath);
  return queue;
}

export const REASON_BADGES: Record<string, string> = {
  divergent_modifications: 'Concurrently Modified',
  divergent_creations: 'Concurrently Created',
  local_modified_remote_deleted: 'Modified Locally, Deleted Remotely',
};
