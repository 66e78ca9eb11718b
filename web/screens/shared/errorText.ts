import { getErrorMessage } from '../../bridge/invoke';

/** The display text of a failure, or `fallback` when the failure carries no text. */
export function errorText(error: unknown, fallback: string): string {
  if (error === null || error === undefined || error === '') return fallback;
  if (typeof error === 'object' && (error as { message?: unknown }).message === '') return fallback;
  return getErrorMessage(error) || fallback;
}
