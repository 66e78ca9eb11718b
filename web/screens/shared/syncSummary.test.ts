import { describe, expect, it } from 'vitest';
import { syncSummaryText } from './syncSummary';

describe('syncSummaryText', () => {
  it.each([
    ['Successfully synced 2 file(s) (+2 upload/download(s), -0 deletion(s))', 'Successfully synced 2 file(s) (+2 upload/download(s))'],
    ['Successfully synced 1 file(s) (+0 upload/download(s), -1 deletion(s))', 'Successfully synced 1 file(s) (-1 deletion(s))'],
    ['Successfully synced 3 file(s) (+2 upload/download(s), -1 deletion(s))', 'Successfully synced 3 file(s) (+2 upload/download(s), -1 deletion(s))'],
    ['Project is up to date', 'Project is up to date'],
  ])('%s reads %s', (message, text) => {
    expect(syncSummaryText(message)).toBe(text);
  });
});
