import { act } from '@testing-library/react';
import { vi } from 'vitest';
import type { installBridge } from './bridge';

type Bridge = ReturnType<typeof installBridge>;

/**
 * Holds back the answers of one command, as a slow back end would: each call is answered as the
 * handler answers at the moment of the call, but only when the test lets it go, in any order.
 */
export function holdAnswers(bridge: Bridge, command: string) {
  const answerNow = bridge.handlers[command];
  const waiting: Array<() => void> = [];
  let holding = true;
  bridge.handlers[command] = (args) => {
    const answer = new Promise((resolve) => resolve(answerNow(args)));
    if (!holding) return answer;
    // A rejection is handed on when the call is let go, not reported before.
    answer.catch(() => undefined);
    return new Promise((resolve, reject) => waiting.push(() => answer.then(resolve, reject)));
  };
  const deliver = async (calls: Array<() => void>) => {
    await act(async () => {
      for (const call of calls) call();
      await vi.advanceTimersByTimeAsync(0);
    });
  };
  return {
    /** How many calls wait for their answer. */
    held: () => waiting.length,
    /** Lets the call at `index` (0, the oldest, when not given) have its answer. */
    release: (index = 0) => {
      if (index >= waiting.length) throw new Error(`No held call of ${command} at ${index}: ${waiting.length} wait`);
      return deliver(waiting.splice(index, 1));
    },
    /** Lets every waiting call have its answer, oldest first. */
    releaseAll: () => deliver(waiting.splice(0)),
    /** Calls from now on are answered at once. */
    stop: () => {
      holding = false;
    },
  };
}
