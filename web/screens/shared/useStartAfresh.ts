import { useState } from 'react';

/**
 * Runs `reset` while rendering whenever `key` differs from the key last rendered, so a form opened
 * or given another subject shows its fresh state in its first paint. An effect would run after
 * that paint and could undo what the user chose or typed at once.
 */
export function useStartAfresh(key: string, reset: () => void): void {
  const [shown, setShown] = useState<string | null>(null);
  if (shown !== key) {
    setShown(key);
    reset();
  }
}
