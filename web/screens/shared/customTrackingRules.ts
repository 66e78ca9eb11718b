// Custom context tracking rules of this device: kept in local storage only, never sent to the back end.
export type CustomRuleType = 'file' | 'folder';

export interface CustomTrackingRule {
  id: string;
  type: CustomRuleType;
  path: string;
}

export const CUSTOM_TRACKING_RULES_KEY = 'quillset_custom_tracking_rules';

// Whole code folders: tracking them would sync thousands of source files.
export const PROTECTED_ROOTS: readonly string[] = [
  'src', 'src/', 'app', 'app/', 'lib', 'lib/', 'node_modules', 'node_modules/', 'dist', 'dist/',
  'build', 'build/', 'target', 'target/', '/', '.', 'vendor', 'vendor/',
];

function isRule(value: unknown): value is CustomTrackingRule {
  const rule = value as CustomTrackingRule;
  return !!rule && typeof rule === 'object' && typeof rule.id === 'string' && typeof rule.path === 'string' && (rule.type === 'file' || rule.type === 'folder');
}

/** The stored list; an absent key, unreadable storage or text that is not a JSON array gives none. */
export function readCustomTrackingRules(): CustomTrackingRule[] {
  try {
    const parsed: unknown = JSON.parse(window.localStorage.getItem(CUSTOM_TRACKING_RULES_KEY) ?? '[]');
    return Array.isArray(parsed) ? parsed.filter(isRule) : [];
  } catch {
    return [];
  }
}

/** A failed write is ignored: the list on screen stays as the user made it. */
export function writeCustomTrackingRules(rules: CustomTrackingRule[]): void {
  try {
    window.localStorage.setItem(CUSTOM_TRACKING_RULES_KEY, JSON.stringify(rules));
  } catch {
    // nothing to do; the rules still apply on screen
  }
}

/** The path a typed rule stands for, or the text that refuses it. */
export function checkCustomRulePath(input: string, existing: CustomTrackingRule[]): { path: string } | { error: string } {
  const path = input.trim().replace(/^\/+/, '');
  if (path === '') return { error: 'Please enter a valid file or folder path.' };
  if (PROTECTED_ROOTS.includes(path.toLowerCase())) {
    return {
      error: `Whole code directory '${path}' cannot be tracked directly because syncing thousands of source code files causes latency and sync bloat. Please specify a specific subfolder (e.g. 'src/modules/x') or specific file (e.g. 'prompts.json').`,
    };
  }
  if (existing.some((rule) => rule.path.toLowerCase() === path.toLowerCase())) return { error: `Rule for '${path}' already exists.` };
  return { path };
}
