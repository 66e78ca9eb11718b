import '@testing-library/jest-dom/vitest';
import { cleanup } from '@testing-library/react';
import { afterEach, beforeEach, vi } from 'vitest';
import { resetPreviewState } from '../bridge/preview';
import { installMatchMedia } from './matchMedia';

// Testing Library drives its waits through the fake clock when it sees `jest`.
(globalThis as unknown as { jest: unknown }).jest = {
  advanceTimersByTime: (ms: number) => vi.advanceTimersByTime(ms),
};

beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: false });
  installMatchMedia(false);
  localStorage.clear();
  resetPreviewState();
  delete window.__QUILLSET_BRIDGE__;
});

afterEach(() => {
  cleanup();
  vi.clearAllTimers();
  vi.useRealTimers();
  vi.restoreAllMocks();
  document.documentElement.className = '';
  document.documentElement.removeAttribute('style');
  document.documentElement.removeAttribute('data-theme');
});
