// The one road to the back end: the desktop shell's script bridge, or the preview answers
// when the page runs in a plain browser.

import { heldBack } from './answerDelay';

export type Unlisten = () => void;

export interface DesktopBridge {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
}

declare global {
  interface Window {
    __QUILLSET_BRIDGE__?: DesktopBridge;
  }
}

function currentBridge(): DesktopBridge | undefined {
  if (typeof window === 'undefined') return undefined;
  const bridge = window.__QUILLSET_BRIDGE__;
  return bridge && typeof bridge.invoke === 'function' ? bridge : undefined;
}

/** Looked up afresh at every call: the shell may place the bridge after the page loaded. */
export function isDesktopBridgeAvailable(): boolean {
  return currentBridge() !== undefined;
}

export type CommandArgs = Record<string, unknown>;

/** Calls a command through the bridge, or its preview fallback without one. Results and
 * failures pass through untouched. */
export async function invokeCommand<T>(name: string, args: CommandArgs, fallback: () => T | Promise<T>): Promise<T> {
  const bridge = currentBridge();
  if (!bridge) return __ANSWER_DELAY_SWITCH__ ? await heldBack(fallback) : await fallback();
  return (await bridge.invoke(name, args)) as T;
}

const UNKNOWN_ERROR = 'An unknown error occurred';

/** One line of display text for any failure: an AppError shows its message, never its code. */
export function getErrorMessage(value: unknown): string {
  if (!value) return UNKNOWN_ERROR;
  if (typeof value === 'string') return value;
  if (value instanceof Error) return value.message;
  if (typeof value === 'object') {
    const record = value as { message?: unknown; error?: unknown };
    if (typeof record.message === 'string' && record.message !== '') return record.message;
    if (typeof record.error === 'string' && record.error !== '') return record.error;
    try {
      const json = JSON.stringify(value);
      if (json !== undefined) return json;
    } catch {
      // fall through to the default text form
    }
    return String(value);
  }
  return String(value);
}

// Subscriptions asked of the shell and not answered yet; `whenListening` waits until none is.
let unanswered = 0;
const onAllAnswered: Array<() => void> = [];

/** Counts one subscription under way; the function it returns marks it answered (once). */
function subscriptionUnderWay(): () => void {
  unanswered += 1;
  let answered = false;
  return () => {
    if (answered) return;
    answered = true;
    unanswered -= 1;
    if (unanswered === 0) for (const resolve of onAllAnswered.splice(0)) resolve();
  };
}

/** Resolves once every subscription asked for so far has the shell's answer (at once when none
 * is under way): from then on none of their events is missed. */
export function whenListening(): Promise<void> {
  if (unanswered === 0) return Promise.resolve();
  return new Promise((resolve) => onAllAnswered.push(resolve));
}

/** Subscribes to a back-end event. Releasing before the subscription completes still leaves
 * no listener behind: the late release function runs at once and the handler never runs. */
export function listenBackendEvent(
  event: string,
  handler: (payload: unknown) => void,
  failureText = `Failed to listen to ${event} event:`,
): Unlisten {
  const bridge = currentBridge();
  if (!bridge || typeof bridge.listen !== 'function') return () => {};
  let cancelled = false;
  const releases: Unlisten[] = [];
  const answered = subscriptionUnderWay();
  // The event interface is reached asynchronously; a release before then subscribes nothing.
  Promise.resolve()
    .then(() => {
      if (cancelled) return answered();
      return bridge
        .listen(event, (payload) => {
          if (!cancelled) handler(payload);
        })
        .then(
          (release) => {
            if (cancelled) release();
            else releases.push(release);
          },
          (error: unknown) => console.warn(failureText, error),
        )
        .finally(answered);
    })
    .catch((error: unknown) => {
      answered();
      console.warn('Failed to reach the desktop event interface:', error);
    });
  return () => {
    cancelled = true;
    for (const release of releases.splice(0)) release();
  };
}

/** Subscribes and resolves once the shell has the subscription, for a caller that must not miss
 * an event of the call it starts next. Without the bridge nothing is subscribed. */
export async function subscribeBackendEvent(event: string, handler: (payload: unknown) => void): Promise<Unlisten> {
  const bridge = currentBridge();
  if (!bridge || typeof bridge.listen !== 'function') return () => {};
  const answered = subscriptionUnderWay();
  try {
    return await bridge.listen(event, handler);
  } finally {
    answered();
  }
}
