import type { Project, ScannedResource, StorageConnection } from '../../bridge/types';

export const project = (id: string, overrides: Partial<Project> = {}): Project => ({
  id,
  name: id,
  canonicalIdentity: null,
  localPath: `/work/${id}`,
  storageConnectionId: null,
  syncPolicy: { type: 'manual' },
  syncEnabled: true,
  pausedUntil: null,
  remoteIngestPolicy: 'prompt_always',
  createdAt: '2026-01-01T00:00:00Z',
  updatedAt: '2026-01-01T00:00:00Z',
  ...overrides,
});

export const resource = (relativePath: string, overrides: Partial<ScannedResource> = {}): ScannedResource => ({
  relativePath,
  canonicalPath: `/work/p/${relativePath}`,
  resourceType: 'file',
  contentHash: `hash-${relativePath}`,
  sizeBytes: 10,
  isBinary: false,
  isOversized: false,
  warnings: [],
  ...overrides,
});

export const activeConnection = (id = 'conn-1'): StorageConnection => ({ id, providerType: 'icloud_drive', accountName: 'me', destinationPath: '/cloud', isActive: true });
