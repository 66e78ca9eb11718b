import { describe, expect, it } from 'vitest';
import { activitySummaryText } from '../overview/activityText';
import { project } from './testFixtures';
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

  it('reads the same in an activity line', () => {
    const line = activitySummaryText({ projectId: 'p1', summary: 'Successfully synced 2 file(s) (+2 upload/download(s), -0 deletion(s))' }, [project('p1', { name: 'widgets' })]);
    expect(line).toBe('widgets: Successfully synced 2 file(s) (+2 upload/download(s))');
  });
});
