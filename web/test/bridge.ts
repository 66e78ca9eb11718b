import { act } from '@testing-library/react';
import { vi } from 'vitest';
import type { DesktopBridge, Unlisten } from '../bridge/invoke';

export type CommandHandler = (args: Record<string, unknown>) => unknown;

/** A stand-in for the desktop shell's bridge: commands answer from handlers, events are
 * delivered by `emit`, and every call is recorded. */
export function installBridge(handlers: Record<string, CommandHandler> = {}) {
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const invoke = vi.fn(async (command: string, args: Record<string, unknown>) => {
    const handler = handlers[command];
    if (!handler) throw { code: 'INTERNAL_ERROR', message: `No handler for ${command}` };
    return handler(args);
  });
  const listen = vi.fn(async (event: string, handler: (payload: unknown) => void): Promise<Unlisten> => {
    const set = listeners.get(event) ?? new Set();
    set.add(handler);
    listeners.set(event, set);
    return () => set.delete(handler);
  });
  const bridge: DesktopBridge = { invoke, listen };
  window.__QUILLSET_BRIDGE__ = bridge;
  return {
    invoke,
    listen,
    handlers,
    listenerCount: (event: string) => listeners.get(event)?.size ?? 0,
    emit: (event: string, payload: unknown) => {
      for (const handler of [...(listeners.get(event) ?? [])]) handler(payload);
    },
    callsOf: (command: string) => invoke.mock.calls.filter(([name]) => name === command).map(([, args]) => args),
  };
}

/** Lets pending promise callbacks run, advancing the fake clock by `ms`. */
export async function flush(ms = 0): Promise<void> {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}
