import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import {
  getActiveStorageConnection,
  getDropboxConnectionHealth,
  getGithubConnectionHealth,
  getGoogleDriveConnectionHealth,
  getIcloudConnectionHealth,
} from '../bridge/commands';
import { useAnswerGuard, type StillWanted } from '../bridge/answerGuard';
import { getErrorMessage } from '../bridge/invoke';
import type { ConnectionHealth, StorageConnection } from '../bridge/types';

export const HEALTH_INTERVAL_MS = 60_000;
export const HEALTH_AFTER_CONNECT_MS = 1_500;
export const HEALTH_RETRY_MS = 2_000;

export interface ConnectionContextValue {
  connection: StorageConnection | null;
  health: ConnectionHealth | null;
  isAuthenticating: boolean;
  isAuthError: boolean;
  notifyAuthSuccess: (connection: StorageConnection) => void;
  notifyDisconnect: () => void;
  refreshHealth: () => Promise<void>;
  setIsAuthenticating: (value: boolean) => void;
}

const ConnectionContext = createContext<ConnectionContextValue | undefined>(undefined);

const HEALTH_COMMANDS: Record<string, (connectionId: string) => Promise<ConnectionHealth>> = {
  github: getGithubConnectionHealth,
  google_drive: getGoogleDriveConnectionHealth,
  dropbox: getDropboxConnectionHealth,
  icloud_drive: getIcloudConnectionHealth,
};

export async function checkConnectionHealth(connection: StorageConnection): Promise<ConnectionHealth> {
  const command = HEALTH_COMMANDS[connection.providerType];
  if (!command) return { state: 'healthy', message: 'Connected', latencyMs: 0 };
  return command(connection.id);
}

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export function AuthProvider({ children }: { children: ReactNode }) {
  const [connection, setConnection] = useState<StorageConnection | null>(null);
  const [health, setHealth] = useState<ConnectionHealth | null>(null);
  const [isAuthenticating, setIsAuthenticating] = useState(false);

  // The connection the screens see; a health answer for any other one is dropped.
  const currentRef = useRef<StorageConnection | null>(null);
  // Moves on at every sign-in and sign-out: a check asked before tells of credentials no longer in use.
  const healthChecks = useAnswerGuard();
  // The running check, while its answer is still wanted; one asked before a sign-in no longer holds a new one back.
  const runningRef = useRef<StillWanted | null>(null);
  const periodRef = useRef<ReturnType<typeof setInterval> | undefined>(undefined);
  const delayedRef = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const unmountedRef = useRef(false);

  const runHealthCheck = useCallback(async (target: StorageConnection) => {
    if (runningRef.current?.()) return;
    const wanted = healthChecks.since();
    runningRef.current = wanted;
    try {
      let result: ConnectionHealth;
      try {
        result = await checkConnectionHealth(target);
      } catch {
        await wait(HEALTH_RETRY_MS);
        try {
          result = await checkConnectionHealth(target);
        } catch (error) {
          result = { state: 'error', message: `Health check failed: ${getErrorMessage(error)}` };
        }
      }
      if (wanted() && !unmountedRef.current && currentRef.current?.id === target.id) setHealth(result);
    } finally {
      if (runningRef.current === wanted) runningRef.current = null;
    }
  }, [healthChecks]);

  const stopPeriod = useCallback(() => {
    clearInterval(periodRef.current);
    periodRef.current = undefined;
  }, []);

  const cancelDelayed = useCallback(() => {
    clearTimeout(delayedRef.current);
    delayedRef.current = undefined;
  }, []);

  const startPeriod = useCallback(
    (target: StorageConnection) => {
      stopPeriod();
      periodRef.current = setInterval(() => void runHealthCheck(target), HEALTH_INTERVAL_MS);
    },
    [runHealthCheck, stopPeriod],
  );

  useEffect(() => {
    unmountedRef.current = false;
    void (async () => {
      let active: StorageConnection | null;
      try {
        active = await getActiveStorageConnection();
      } catch (error) {
        console.error('[AuthContext] Failed to bootstrap storage connection:', error);
        return;
      }
      // A connection announced meanwhile is newer than this start-up answer.
      if (unmountedRef.current || !active || currentRef.current) return;
      currentRef.current = active;
      setConnection(active);
      await runHealthCheck(active);
      if (!unmountedRef.current && currentRef.current?.id === active.id) startPeriod(active);
    })();
    return () => {
      unmountedRef.current = true;
      stopPeriod();
      cancelDelayed();
    };
  }, [runHealthCheck, startPeriod, stopPeriod, cancelDelayed]);

  const notifyAuthSuccess = useCallback(
    (next: StorageConnection) => {
      healthChecks.moveOn();
      currentRef.current = next;
      setConnection(next);
      setHealth(null);
      startPeriod(next);
      cancelDelayed();
      delayedRef.current = setTimeout(() => {
        delayedRef.current = undefined;
        void runHealthCheck(next);
      }, HEALTH_AFTER_CONNECT_MS);
    },
    [cancelDelayed, healthChecks, runHealthCheck, startPeriod],
  );

  const notifyDisconnect = useCallback(() => {
    healthChecks.moveOn();
    stopPeriod();
    cancelDelayed();
    currentRef.current = null;
    setConnection(null);
    setHealth(null);
  }, [cancelDelayed, healthChecks, stopPeriod]);

  const refreshHealth = useCallback(async () => {
    const target = currentRef.current;
    if (target) await runHealthCheck(target);
  }, [runHealthCheck]);

  const isAuthError = health?.state === 'error' || health?.state === 'disconnected';

  const value = useMemo<ConnectionContextValue>(
    () => ({ connection, health, isAuthenticating, isAuthError, notifyAuthSuccess, notifyDisconnect, refreshHealth, setIsAuthenticating }),
    [connection, health, isAuthenticating, isAuthError, notifyAuthSuccess, notifyDisconnect, refreshHealth],
  );

  return <ConnectionContext.Provider value={value}>{children}</ConnectionContext.Provider>;
}

export function useAuth(): ConnectionContextValue {
  const value = useContext(ConnectionContext);
  if (!value) throw new Error('useAuth must be used inside <AuthProvider>');
  return value;
}

export function useOptionalAuth(): ConnectionContextValue | undefined {
  return useContext(ConnectionContext);
}
