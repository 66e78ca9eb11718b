// The back end sums up a sync as "Successfully synced N file(s) (+C upload/download(s), -D deletion(s))";
// a part that counts nothing ("-0 deletion(s)") says nothing and is left out.
const SUMMARY_COUNTS = / \(\+(\d+) upload\/download\(s\), -(\d+) deletion\(s\)\)/;

export function syncSummaryText(message: string): string {
  return message.replace(SUMMARY_COUNTS, (_match: string, transfers: string, deletions: string) => {
    const parts = [transfers !== '0' ? `+${transfers} upload/download(s)` : null, deletions !== '0' ? `-${deletions} deletion(s)` : null].filter(Boolean);
    return parts.length === 0 ? '' : ` (${parts.join(', ')})`;
  });
}
