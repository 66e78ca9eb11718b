import { useRef } from 'react';

/** Whether an answer that arrives now is still wanted. */
export type StillWanted = () => boolean;

/**
 * Tells an answer that is still wanted from one that came too late, by turns kept per key.
 *
 * - `ask(key)` marks a new request: whatever was asked before under that key is late from now on.
 * - `since(key)` marks nothing: its check holds until the next `ask` or `moveOn` under the key,
 *   for an answer that may only do what the user has not undone since it was asked.
 * - `moveOn(key)` is the user (or news from the back end) moving on: every answer in flight
 *   under the key is late.
 */
export class AnswerGuard {
  private readonly turns = new Map<string, number>();
  private readonly subjects = new Map<string, string>();

  ask(key = ''): StillWanted {
    this.moveOn(key);
    return this.since(key);
  }

  since(key = ''): StillWanted {
    const at = this.turn(key);
    return () => this.turn(key) === at;
  }

  moveOn(key = ''): void {
    this.turns.set(key, this.turn(key) + 1);
  }

  /** A request about `subject`: answers about the subject asked about last all count, however
   * many were asked; asking about another subject makes them late. */
  askAbout(subject: string, key = ''): StillWanted {
    if (this.subjects.get(key) !== subject) this.moveOn(key);
    this.subjects.set(key, subject);
    return this.since(key);
  }

  private turn(key: string): number {
    return this.turns.get(key) ?? 0;
  }
}

/** One guard for the life of a component. */
export function useAnswerGuard(): AnswerGuard {
  const guard = useRef<AnswerGuard | null>(null);
  if (!guard.current) guard.current = new AnswerGuard();
  return guard.current;
}
