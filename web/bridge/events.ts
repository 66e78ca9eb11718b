import { listenBackendEvent, type Unlisten } from './invoke';
import type { CanonicalSyncEvent, TabKey } from './types';

/** The payload is null: the event only says that files of some project changed. */
export function listenContextChanged(handler: (payload: unknown) => void): Unlisten {
  return listenBackendEvent('context-changed', handler, 'Failed to listen to context-changed event:');
}

export function listenCanonicalSyncEvents(handler: (event: CanonicalSyncEvent) => void): Unlisten {
  return listenBackendEvent(
    'canonical-sync-event',
    (payload) => handler(payload as CanonicalSyncEvent),
    'Failed to listen to canonical-sync-event:',
  );
}

/** The tray asks the shell to show a tab. */
export function listenNavigateView(handler: (tab: TabKey | unknown) => void): Unlisten {
  return listenBackendEvent('navigate-view', handler, 'Failed to listen to navigate-view event:');
}
