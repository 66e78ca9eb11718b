import { AlertCircle, AlertTriangle, CheckCircle2, Clock, Loader2, PauseCircle, RefreshCw, XCircle, type LucideIcon } from 'lucide-react';
import { SYNC_STATUS_LABELS } from '../../context/SyncStateContext';

interface BadgeLook {
  label: (pending: number, conflicts: number) => string;
  className: string;
  Icon: LucideIcon;
}

const LOOKS: Record<string, BadgeLook> = {
  disabled: { label: () => 'Sync Disabled', className: 'disabled', Icon: XCircle },
  paused: { label: () => 'Paused', className: 'paused', Icon: PauseCircle },
  syncing: { label: () => 'Syncing...', className: 'syncing', Icon: Loader2 },
  waiting: { label: () => 'Waiting (rate limit)...', className: 'syncing', Icon: Clock },
  conflict: { label: (_p, conflicts) => (conflicts > 0 ? `Conflict (${conflicts})` : 'Conflict'), className: 'conflict', Icon: AlertTriangle },
  error: { label: () => 'Error', className: 'error', Icon: AlertCircle },
  not_synced: { label: () => 'Not Synced Yet', className: 'not-synced', Icon: Clock },
  local_changes: { label: (pending) => (pending > 0 ? `${pending} Pending Push` : SYNC_STATUS_LABELS.local_changes), className: 'pending', Icon: RefreshCw },
  remote_changes: { label: (pending) => (pending > 0 ? `${pending} Pending Pull` : SYNC_STATUS_LABELS.remote_changes), className: 'pending', Icon: RefreshCw },
  local_only: { label: () => SYNC_STATUS_LABELS.local_only, className: 'local-only', Icon: Clock },
};
const SYNCED: BadgeLook = { label: () => 'Synced', className: 'synced', Icon: CheckCircle2 };

export function badgeLabel(status: string, pendingCount = 0, conflictCount = 0): string {
  return (LOOKS[status] ?? SYNCED).label(pendingCount, conflictCount);
}

export interface SyncStatusBadgeProps {
  status: string;
  pendingCount?: number;
  conflictCount?: number;
  showIcon?: boolean;
}

export function SyncStatusBadge({ status, pendingCount = 0, conflictCount = 0, showIcon = true }: SyncStatusBadgeProps) {
  const look = LOOKS[status] ?? SYNCED;
  return (
    <span className={`badge-status ${look.className}`}>
      {showIcon ? <look.Icon size={12} aria-hidden="true" className={status === 'syncing' ? 'qs-spin' : undefined} /> : null}
      {look.label(pendingCount, conflictCount)}
    </span>
  );
}

export function localTimeOfDay(value: string | null | undefined): string | undefined {
  if (!value) return undefined;
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? undefined : date.toLocaleTimeString();
}

export function LastSyncedLabel({ time, prefix = 'Last Sync: ' }: { time: string | null | undefined; prefix?: string }) {
  const shown = localTimeOfDay(time);
  const iso = shown ? new Date(time as string).toISOString() : undefined;
  return (
    <span className="last-synced-label" title={iso}>
      {prefix}
      {shown ?? 'Never'}
    </span>
  );
}
