import { afterEach, describe, expect, it, vi } from 'vitest';
import { answerDelays } from './answerDelay';

const first = (maxMs: number, seed: number, count: number) => Array.from({ length: count }, answerDelays({ maxMs, seed }));

describe('the answer-delay switch of the preview suite', () => {
  afterEach(() => {
    delete window.__QUILLSET_TEST_ANSWER_DELAY__;
    vi.resetModules();
  });

  // The desktop shell's test builds draw the same numbers (desktop/shell/answer_delay_test.cpp).
  it('draws the same delays for a seed as the shell does', () => {
    expect(first(400, 7601, 6)).toEqual([90, 345, 98, 237, 198, 264]);
    expect(first(400, 0, 6)).toEqual([106, 0, 89, 58, 187, 218]);
    expect(first(60000, 1, 4)).toEqual([37625, 164, 31647, 58864]);
    expect(first(0, 9, 3)).toEqual([0, 0, 0]);
  });

  it('makes each answer at once and settles it after its own delay, so later calls may answer first, failures too', async () => {
    window.__QUILLSET_TEST_ANSWER_DELAY__ = { maxMs: 400, seed: 7601 };
    const { heldBack } = await import('./answerDelay');
    const settled: string[] = [];
    const ran: string[] = [];
    const call = (name: string, fail = false) =>
      heldBack(() => {
        ran.push(name);
        if (fail) throw new Error(name);
        return name;
      }).then(
        (value) => settled.push(value),
        (error: Error) => settled.push(`failed ${error.message}`),
      );
    // Delays 90, 345 and 98 ms.
    const all = Promise.all([call('a'), call('b'), call('c', true)]);
    // The answers are made at once, as the back end makes them; only their arrival waits.
    expect(ran).toEqual(['a', 'b', 'c']);
    await vi.advanceTimersByTimeAsync(97);
    expect(settled).toEqual(['a']);
    await vi.advanceTimersByTimeAsync(1);
    expect(settled).toEqual(['a', 'failed c']);
    await vi.advanceTimersByTimeAsync(250);
    await all;
    expect(settled).toEqual(['a', 'failed c', 'b']);
    expect(window.__QUILLSET_TEST_ANSWER_DELAY__.held).toBe(3);
  });

  it('holds nothing back while the harness asked for no delay', async () => {
    const { heldBack } = await import('./answerDelay');
    await expect(heldBack(() => 'now')).resolves.toBe('now');
  });
});
