import type { ContextInsight } from '../../bridge/types';

const SCOPE_LABELS: Record<string, string> = { projectLevel: 'Project-level', fileScoped: 'File-scoped', global: 'Global' };

export function kindLabel(insight: ContextInsight | null | undefined): string | undefined {
  const type = insight?.fileType;
  if (!type || type === 'genericContext') return undefined;
  return type.charAt(0).toUpperCase() + type.slice(1);
}

export function scopeLabel(insight: ContextInsight | null | undefined): string | undefined {
  return insight?.scope ? SCOPE_LABELS[insight.scope] : undefined;
}

export function conventionLabel(insight: ContextInsight | null | undefined): string | undefined {
  const convention = insight?.convention;
  if (!convention || convention.toLowerCase().includes('generic') || convention === 'Context Resource' || convention === 'Plain Text Context') return undefined;
  return convention;
}

export interface InsightSection {
  kind?: string;
  scope?: string;
  convention?: string;
  explicit: boolean;
  heuristics: boolean;
  shown: boolean;
}

export function insightSection(insight: ContextInsight | null | undefined): InsightSection {
  const kind = kindLabel(insight);
  const scope = scopeLabel(insight);
  const convention = conventionLabel(insight);
  const explicit = insight?.isExplicitConfig ?? false;
  const heuristics = (insight?.heuristics?.length ?? 0) > 0;
  return { kind, scope, convention, explicit, heuristics, shown: !!(kind || scope || convention || explicit || heuristics) };
}

/** "500 B", "1.5 KB (1,536 bytes)", "2.00 MB (2,097,152 bytes)". */
export function inspectorSizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  const grouped = bytes.toLocaleString();
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB (${grouped} bytes)`;
  return `${(bytes / (1024 * 1024)).toFixed(2)} MB (${grouped} bytes)`;
}
