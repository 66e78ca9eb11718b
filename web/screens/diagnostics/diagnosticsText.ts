import type { ProviderConfigStatus, ProviderDiagnostics } from '../../bridge/types';
import { PROVIDER_CATALOG } from '../storage/storageText';

export function formatByteSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(2)} MB`;
}

export function formatUptime(seconds: number): string {
  const minutes = Math.floor(seconds / 60);
  const hours = Math.floor(minutes / 60);
  const days = Math.floor(hours / 24);
  if (days > 0) return `${days}d ${hours % 24}h ${minutes % 60}m`;
  if (hours > 0) return `${hours}h ${minutes % 60}m`;
  return `${minutes}m ${seconds % 60}s`;
}

export type BadgeTone = 'success' | 'grey' | 'warning';

export function buildConfigBadgeTone(status: Pick<ProviderConfigStatus, 'isConfigured' | 'statusLabel'>): BadgeTone {
  if (status.isConfigured) return 'success';
  return status.statusLabel.includes('UNAVAILABLE') ? 'grey' : 'warning';
}

/** The build rows that concern this installation: the providers it offers, and the active
 * connection's provider where its sign-in is configured. A row for a provider nobody can
 * connect to here would read as if it were set up. */
export function shownBuildStatuses(statuses: ProviderConfigStatus[], activeProviderType: string | null | undefined): ProviderConfigStatus[] {
  const offered = new Set(PROVIDER_CATALOG.filter((entry) => entry.open).map((entry) => entry.type as string));
  return statuses.filter((status) => offered.has(status.providerType) || (status.providerType === activeProviderType && status.isConfigured));
}

/** "google_drive" reads "GOOGLE DRIVE": the first "_" only, then capitals. */
export function buildConfigProviderName(providerType: string): string {
  return providerType.replace('_', ' ').toUpperCase();
}

/** The export's file name: the UTC time with every ":" and "." made "-". */
export function diagnosticsExportFileName(now: Date): string {
  return `quillset-diagnostics-${now.toISOString().replace(/[:.]/g, '-')}.json`;
}

export interface ProviderStatusLine {
  providerType: string;
  status: 'connected' | 'configured';
  isOnline: boolean;
  consecutiveFailures: number;
  lastErrorMessage: string | null;
}

export function providerStatusLines(provider: Partial<ProviderDiagnostics> | undefined): ProviderStatusLine[] {
  if (!provider || (!provider.hasActiveConnection && !provider.providerType)) return [];
  return [
    {
      providerType: provider.providerType || 'Storage Provider',
      status: provider.isConnected ? 'connected' : 'configured',
      // Only a connection reported as not connected reads offline.
      isOnline: provider.isConnected !== false,
      consecutiveFailures: 0,
      lastErrorMessage: provider.lastError ?? null,
    },
  ];
}
