// The preview suite's switch, built into its own build of the page only (never into the page the
// program embeds): each preview answer is held back by a delay of its own, uniform in [0, max] ms, so
// that answers land late and out of order. The suite's harness hands the settings to the page before
// its scripts run. The delays are drawn exactly as the desktop shell's test builds draw them
// (desktop/shell/answer_delay.hpp), so one seed replays the same delays.

export interface AnswerDelaySettings {
  maxMs: number;
  seed: number;
  /** How many answers were held back: the harness checks that the page honours the switch. */
  held?: number;
}

declare global {
  interface Window {
    __QUILLSET_TEST_ANSWER_DELAY__?: AnswerDelaySettings;
  }
}

/** mulberry32 over the seed: each call gives the next delay in whole milliseconds. */
export function answerDelays({ maxMs, seed }: AnswerDelaySettings): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = Math.imul(state ^ (state >>> 15), state | 1);
    t = (t + Math.imul(t ^ (t >>> 7), t | 61)) ^ t;
    t = (t ^ (t >>> 14)) >>> 0;
    return Math.floor((t * (maxMs + 1)) / 4294967296);
  };
}

let draw: (() => number) | undefined;

/** Runs the preview answer at once, as the back end would, and settles with it once its delay has
 * passed. Delays are drawn in the order of the calls. */
export async function heldBack<T>(fallback: () => T | Promise<T>): Promise<T> {
  const settings = window.__QUILLSET_TEST_ANSWER_DELAY__;
  if (!settings) return await fallback();
  draw ??= answerDelays(settings);
  const delay = draw();
  settings.held = (settings.held ?? 0) + 1;
  const wait = () => new Promise<void>((resolve) => setTimeout(resolve, delay));
  try {
    const value = await fallback();
    await wait();
    return value;
  } catch (error) {
    await wait();
    throw error;
  }
}
