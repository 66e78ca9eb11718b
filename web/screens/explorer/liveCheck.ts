import type { ScannedResource } from '../../bridge/types';

const sameType = (a: ScannedResource['resourceType'], b: ScannedResource['resourceType']) => JSON.stringify(a) === JSON.stringify(b);

/** Whether a new scan differs from the list on display in a way the explorer must show. */
export function contextListChanged(previous: ScannedResource[], next: ScannedResource[]): boolean {
  if (previous.length !== next.length) return true;
  const old = new Map(previous.map((entry) => [entry.relativePath, entry]));
  for (const entry of next) {
    const before = old.get(entry.relativePath);
    if (!before) return true;
    if (before.contentHash !== entry.contentHash || before.sizeBytes !== entry.sizeBytes || !sameType(before.resourceType, entry.resourceType) || before.isBinary !== entry.isBinary) return true;
  }
  const now = new Set(next.map((entry) => entry.relativePath));
  return previous.some((entry) => !now.has(entry.relativePath));
}

export function contentChanged(before: ScannedResource | undefined, after: ScannedResource): boolean {
  return !before || before.contentHash !== after.contentHash || before.sizeBytes !== after.sizeBytes;
}

/** The select's value for a policy: "manual", "immediate" or "interval:<seconds>". */
export function policyValue(policy: { type: string; seconds?: number } | null | undefined): string {
  if (!policy) return 'manual';
  return policy.type === 'interval' ? `interval:${policy.seconds}` : policy.type;
}

export function policyFromValue(value: string) {
  if (value === 'manual' || value === 'immediate') return { type: value } as const;
  const seconds = Number.parseInt(value.slice('interval:'.length), 10);
  return { type: 'interval', seconds: Number.isFinite(seconds) ? seconds : 900 } as const;
}

export const POLICY_OPTIONS: Array<[string, string]> = [
  ['manual', 'Policy: Manual'],
  ['immediate', 'Policy: Immediate (1s debounce)'],
  ['interval:300', 'Policy: 5m Interval'],
  ['interval:900', 'Policy: 15m Interval (Default)'],
  ['interval:1800', 'Policy: 30m Interval'],
  ['interval:3600', 'Policy: 1h Interval'],
];

const HUNDRED_YEARS_S = 3_153_600_000;

export function pauseText(remainingPauseSeconds: number | null | undefined): string {
  const remaining = remainingPauseSeconds ?? 0;
  if (remaining > 0 && remaining < HUNDRED_YEARS_S) return `Paused with ~${Math.ceil(remaining / 60)} minute(s) remaining.`;
  return 'Paused until manually resumed.';
}
