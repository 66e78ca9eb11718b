import { describe, expect, it, vi } from 'vitest';
import type { ConnectionResult } from '../../bridge/types';
import { flush, installBridge } from '../../test/bridge';
import { activeConnection } from '../shared/testFixtures';
import { DeviceFlowController } from './githubDeviceFlow';

const answer = (status: string, extra: Partial<ConnectionResult> = {}): ConnectionResult =>
  ({ status: status === 'error' ? { status, message: 'bad client' } : { status }, connection: null, user: null, ...extra }) as ConnectionResult;

function setup(code: Record<string, unknown>, poll: () => unknown) {
  const bridge = installBridge({
    start_github_device_flow: () => ({ device_code: 'dc', user_code: 'AB-12', verification_uri: 'https://github.com/login/device', ...code }),
    poll_github_device_flow: poll,
    open_external_url: () => null,
  });
  const flow = new DeviceFlowController();
  const view = { onChange: vi.fn(), onError: vi.fn() };
  flow.subscribe(view);
  const hooks = { setBusy: vi.fn(), complete: vi.fn(async () => {}) };
  const pollTimes: number[] = [];
  const started = Date.now();
  bridge.invoke.mockImplementation(async (command: string, args: Record<string, unknown>) => {
    if (command === 'poll_github_device_flow') pollTimes.push((Date.now() - started) / 1000);
    return bridge.handlers[command](args);
  });
  return { bridge, flow, view, hooks, pollTimes };
}

describe('GitHub device flow', () => {
  it('polls every max(interval, 5) s, 5 s more after each slow_down, leaves the browser to the user and completes', async () => {
    const answers = [answer('pending'), answer('slow_down'), answer('slow_down'), answer('pending'), answer('complete', { connection: activeConnection('gh'), user: { login: 'octo' } as ConnectionResult['user'] })];
    const { bridge, flow, hooks, pollTimes } = setup({ interval: 2 }, () => answers.shift());
    await flow.start(hooks);
    expect(bridge.callsOf('open_external_url')).toEqual([]);
    expect(flow.state.polling).toBe(true);
    await flush(60_000);
    expect(pollTimes).toEqual([5, 10, 20, 35, 50]);
    expect(bridge.callsOf('poll_github_device_flow')[0]).toEqual({ clientId: null, deviceCode: 'dc' });
    expect(hooks.complete).toHaveBeenCalledWith(activeConnection('gh'), 'octo');
    expect(flow.state).toEqual({ deviceCode: null, polling: false });
    expect(hooks.setBusy.mock.calls.at(-1)).toEqual([false]);
  });

  it.each([
    [{}, 900],
    [{ expires_in: 60 }, 60],
  ])('ends at the code lifetime (%j) while every poll fails', async (code, lifetime) => {
    const { flow, view, hooks, pollTimes } = setup({ interval: 5, ...code }, () => Promise.reject({ code: 'NETWORK', message: 'down' }));
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await flow.start(hooks);
    await flush((lifetime + 60) * 1000);
    expect(pollTimes).toHaveLength(lifetime / 5 - 1);
    expect(pollTimes.at(-1)).toBe(lifetime - 5);
    expect(view.onError).toHaveBeenCalledWith('The device code has expired. Please try again.');
    expect(flow.state.polling).toBe(false);
    expect(flow.state.deviceCode).not.toBeNull();
  });

  it.each([
    ['denied', 'Authorization was denied on GitHub.'],
    ['expired', 'The device code has expired. Please try again.'],
    ['error', 'Authentication error: bad client'],
  ])('ends on %s with the code still shown', async (status, text) => {
    const { flow, view, hooks, pollTimes } = setup({}, () => answer(status));
    await flow.start(hooks);
    await flush(60_000);
    expect(pollTimes).toEqual([5]);
    expect(view.onError).toHaveBeenCalledWith(text);
    expect(flow.state.deviceCode?.user_code).toBe('AB-12');
    expect(hooks.complete).not.toHaveBeenCalled();
  });

  it('sends no further poll after a cancel, also when a poll was answered late, and a new start replaces the old flow', async () => {
    let release: (value: unknown) => void = () => {};
    const { flow, hooks, pollTimes } = setup({}, () => new Promise((resolve) => (release = resolve)));
    await flow.start(hooks);
    await flush(5000);
    flow.cancel();
    release(answer('complete', { connection: activeConnection('late') }));
    await flush(60_000);
    expect(pollTimes).toEqual([5]);
    expect(hooks.complete).not.toHaveBeenCalled();
    expect(flow.state).toEqual({ deviceCode: null, polling: false });
    expect(hooks.setBusy.mock.calls.at(-1)).toEqual([false]);

    await flow.start(hooks);
    await flow.start(hooks);
    await flush(5000);
    expect(pollTimes).toEqual([5, 70]);
  });
});
