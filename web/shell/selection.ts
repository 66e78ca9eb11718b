import type { Project } from '../bridge/types';

/** The selected project after a status load: the same project when it is still listed, else the
 * first one; none when the list is empty, so a removed project never stays selected. */
export function selectionAfterLoad(selected: Project | undefined, projects: Project[]): Project | undefined {
  if (projects.length === 0) return undefined;
  return projects.find((project) => project.id === selected?.id) ?? projects[0];
}
