import type { IngestPolicyOption, Project, ProjectKind } from './types';

type ProjectNaming = Pick<Project, 'id'> & Partial<Pick<Project, 'name' | 'canonicalIdentity' | 'localPath'>>;

export function getProjectDisplayName(project: ProjectNaming): string {
  if (project.name) return project.name;
  const identityPieces = (project.canonicalIdentity ?? '').split('/').filter((piece) => piece !== '');
  if (identityPieces.length > 0) return identityPieces[identityPieces.length - 1];
  if (project.localPath) {
    const pieces = project.localPath.replace(/[/\\]+$/, '').split(/[/\\]/);
    const last = pieces[pieces.length - 1];
    return last ? last : project.localPath;
  }
  return project.id;
}

export function getProjectKind(project: Pick<Project, 'localPath' | 'storageConnectionId'>): ProjectKind {
  if (!project.localPath) return 'CLOUD_ONLY';
  return project.storageConnectionId ? 'LOCAL_AND_CLOUD' : 'LOCAL_ONLY';
}

// "prompt_always", "PromptAlways" and "promptAlways" are one value.
function policyKey(value: string | null | undefined): string {
  return (value ?? '').toLowerCase().replace(/_/g, '');
}

export function isPromptAlwaysPolicy(value: string | null | undefined): boolean {
  return !value || policyKey(value) === 'promptalways';
}

export function isApplyToLocalPolicy(value: string | null | undefined): boolean {
  return !!value && policyKey(value) === 'applytolocal';
}

export function isAppPreviewOnlyPolicy(value: string | null | undefined): boolean {
  return !!value && policyKey(value) === 'apppreviewonly';
}

export function toIngestPolicyOption(value: string | null | undefined): IngestPolicyOption {
  if (isApplyToLocalPolicy(value)) return 'ApplyToLocal';
  if (isAppPreviewOnlyPolicy(value)) return 'AppPreviewOnly';
  return 'PromptAlways';
}
