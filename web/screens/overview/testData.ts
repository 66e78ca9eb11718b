import type { ConflictDiff } from '../../bridge/types';

/** The conflict dialog's diff answer for one file. */
export const conflictDiffOf = ({ relativePath }: Record<string, unknown>): ConflictDiff => ({
  relativePath: relativePath as string,
  localContent: 'l',
  remoteContent: 'r',
  baseContent: null,
  localHash: 'l',
  remoteHash: 'r',
  baseHash: null,
  reason: 'divergent_modifications',
  diffLines: [],
});
