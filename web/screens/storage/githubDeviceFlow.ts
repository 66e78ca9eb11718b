import { AnswerGuard, type StillWanted } from '../../bridge/answerGuard';
import { pollGithubDeviceFlow, startGithubDeviceFlow } from '../../bridge/commands';
import { getErrorMessage } from '../../bridge/invoke';
import type { DeviceCodeResponse, StorageConnection } from '../../bridge/types';

export const MIN_POLL_SECONDS = 5;
export const SLOW_DOWN_SECONDS = 5;
export const DEFAULT_EXPIRES_SECONDS = 900;

export interface DeviceFlowSnapshot {
  deviceCode: DeviceCodeResponse | null;
  polling: boolean;
}

/** What a screen showing the flow hears: state changes and the texts it should show. */
export interface DeviceFlowView {
  onChange: (snapshot: DeviceFlowSnapshot) => void;
  onError: (text: string) => void;
}

/** How a flow that ends without a connection reads to the user who started it. */
export interface DeviceFlowEndings {
  denied: string;
  expired: string;
  /** Whether the code goes away at such an end, bringing the sign-in button back. */
  clearCode: boolean;
  pollFailedLog: string;
}

export const STORAGE_SCREEN_ENDINGS: DeviceFlowEndings = {
  denied: 'Authorization was denied on GitHub.',
  expired: 'The device code has expired. Please try again.',
  clearCode: false,
  pollFailedLog: 'Error during device polling:',
};

/** Callbacks that outlive the screen that started the flow (connection context and host). */
export interface DeviceFlowHooks {
  setBusy: (busy: boolean) => void;
  /** Hands over a completed sign-in; called once per flow. */
  complete: (connection: StorageConnection, login: string) => Promise<void>;
  endings?: DeviceFlowEndings;
}

/**
 * One GitHub device flow for the whole page: it keeps polling when the screen that started it is
 * left, and a new start replaces a running flow.
 */
export class DeviceFlowController {
  private snapshot: DeviceFlowSnapshot = { deviceCode: null, polling: false };
  private views = new Set<DeviceFlowView>();
  // Moves on at every stop: a code or poll answer of a flow stopped since is dropped.
  private readonly flows = new AnswerGuard();
  private timer: ReturnType<typeof setTimeout> | undefined;
  private hooks: DeviceFlowHooks | undefined;

  get state(): DeviceFlowSnapshot {
    return this.snapshot;
  }

  subscribe(view: DeviceFlowView): () => void {
    this.views.add(view);
    view.onChange(this.snapshot);
    return () => this.views.delete(view);
  }

  private set(next: Partial<DeviceFlowSnapshot>) {
    this.snapshot = { ...this.snapshot, ...next };
    for (const view of [...this.views]) view.onChange(this.snapshot);
  }

  private error(text: string) {
    for (const view of [...this.views]) view.onError(text);
  }

  private stop() {
    this.flows.moveOn();
    clearTimeout(this.timer);
    this.timer = undefined;
  }

  async start(hooks: DeviceFlowHooks): Promise<void> {
    this.stop();
    this.hooks?.setBusy(false);
    const wanted = this.flows.since();
    this.hooks = hooks;
    hooks.setBusy(true);
    let code: DeviceCodeResponse;
    try {
      code = await startGithubDeviceFlow();
    } catch (error) {
      if (!wanted()) return;
      this.error(getErrorMessage(error));
      hooks.setBusy(false);
      return;
    }
    if (!wanted()) return;
    this.set({ deviceCode: code, polling: true });
    // The browser opens when the user asks for it, with the code on screen to copy first.
    const expiresAt = Date.now() + (code.expires_in || DEFAULT_EXPIRES_SECONDS) * 1000;
    this.poll(wanted, code.device_code, Math.max(code.interval || MIN_POLL_SECONDS, MIN_POLL_SECONDS), expiresAt, hooks);
  }

  cancel(): void {
    this.stop();
    this.set({ deviceCode: null, polling: false });
    this.hooks?.setBusy(false);
  }

  private end(hooks: DeviceFlowHooks, text: string) {
    this.stop();
    this.set((hooks.endings ?? STORAGE_SCREEN_ENDINGS).clearCode ? { deviceCode: null, polling: false } : { polling: false });
    hooks.setBusy(false);
    this.error(text);
  }

  private poll(wanted: StillWanted, deviceCode: string, delaySeconds: number, expiresAt: number, hooks: DeviceFlowHooks) {
    let delay = delaySeconds;
    const endings = hooks.endings ?? STORAGE_SCREEN_ENDINGS;
    const tick = async () => {
      if (!wanted()) return;
      if (Date.now() >= expiresAt) {
        this.end(hooks, endings.expired);
        return;
      }
      let result;
      try {
        result = await pollGithubDeviceFlow(deviceCode);
      } catch (error) {
        console.error(endings.pollFailedLog, getErrorMessage(error));
        if (wanted()) schedule();
        return;
      }
      if (!wanted()) return;
      const status = result.status?.status;
      if (status === 'complete' && result.connection) {
        this.stop();
        this.set({ deviceCode: null, polling: false });
        hooks.setBusy(false);
        await hooks.complete(result.connection, result.user?.login ?? '');
        return;
      }
      if (status === 'denied' || status === 'expired') return this.end(hooks, endings[status]);
      if (status === 'error') return this.end(hooks, `Authentication error: ${'message' in result.status ? result.status.message : ''}`);
      if (status === 'slow_down') delay += SLOW_DOWN_SECONDS;
      schedule();
    };
    const schedule = () => {
      this.timer = setTimeout(() => void tick(), delay * 1000);
    };
    schedule();
  }
}

export const githubDeviceFlow = new DeviceFlowController();
