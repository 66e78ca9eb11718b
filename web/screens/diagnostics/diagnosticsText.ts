import type { ProviderConfigStatus, ProviderDiagnostics } from '../../bridge/types';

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

/** Each word's first letter in capitals ("google_drive" stays one word). */
export function capitalizeWords(text: string): string {
  return text.replace(/\b\w/g, (letter) => letter.toUpperCase());
}
