import type { ReactNode } from 'react';

export function isMarkdownPath(relativePath: string | undefined): boolean {
  if (!relativePath) return false;
  return relativePath.endsWith('.md') || relativePath.endsWith('.markdown') || relativePath.endsWith('.mdc');
}

/** Occurrences of `search` in `text`, case-insensitive, left to right without overlap. */
export function countMatches(text: string, search: string): number {
  if (search.trim() === '' || text === '') return 0;
  const haystack = text.toLowerCase();
  const needle = search.toLowerCase();
  let count = 0;
  for (let at = haystack.indexOf(needle); at !== -1; at = haystack.indexOf(needle, at + needle.length)) count += 1;
  return count;
}

/** The text as React pieces, each match a mark holding the letters as they stand. Text stays text. */
export function highlight(text: string, search: string): ReactNode {
  if (search.trim() === '' || text === '') return text;
  const haystack = text.toLowerCase();
  const needle = search.toLowerCase();
  const pieces: ReactNode[] = [];
  let from = 0;
  for (let at = haystack.indexOf(needle); at !== -1; at = haystack.indexOf(needle, at + needle.length)) {
    if (at > from) pieces.push(text.slice(from, at));
    pieces.push(
      <mark key={at} className="search-highlight">
        {text.slice(at, at + needle.length)}
      </mark>,
    );
    from = at + needle.length;
  }
  if (pieces.length === 0) return text;
  if (from < text.length) pieces.push(text.slice(from));
  return pieces;
}

/** "512 B", "1.5 KB", "2.00 MB". */
export function formatViewerSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(2)} MB`;
}

export type MarkdownBlock =
  | { kind: 'heading'; level: 1 | 2 | 3 | 4; text: string }
  | { kind: 'quote' | 'item' | 'paragraph'; text: string }
  | { kind: 'rule' | 'space' }
  | { kind: 'code'; language: string; text: string };

const HEADINGS: Array<[string, 1 | 2 | 3 | 4]> = [
  ['# ', 1],
  ['## ', 2],
  ['### ', 3],
  ['#### ', 4],
];

/** The small line-based renderer: headings 1-4, quotes, list items, rules, fenced code. */
export function parseMarkdown(text: string): MarkdownBlock[] {
  const blocks: MarkdownBlock[] = [];
  let fence: { language: string; lines: string[] } | null = null;
  for (const line of text.split('\n')) {
    if (line.startsWith('```')) {
      if (fence) {
        blocks.push({ kind: 'code', language: fence.language, text: fence.lines.join('\n') });
        fence = null;
      } else {
        fence = { language: line.slice(3).trim(), lines: [] };
      }
      continue;
    }
    if (fence) {
      fence.lines.push(line);
      continue;
    }
    const heading = HEADINGS.find(([prefix]) => line.startsWith(prefix));
    if (heading) blocks.push({ kind: 'heading', level: heading[1], text: line.slice(heading[0].length) });
    else if (line.startsWith('> ')) blocks.push({ kind: 'quote', text: line.slice(2) });
    else if (line.startsWith('- ') || line.startsWith('* ')) blocks.push({ kind: 'item', text: line.slice(2) });
    else if (line.startsWith('---') || line.startsWith('***')) blocks.push({ kind: 'rule' });
    else if (line.trim() === '') blocks.push({ kind: 'space' });
    else blocks.push({ kind: 'paragraph', text: line });
  }
  if (fence && fence.lines.length > 0) blocks.push({ kind: 'code', language: fence.language, text: fence.lines.join('\n') });
  return blocks;
}

export function MarkdownView({ text, search }: { text: string; search: string }) {
  return (
    <div className="qs-markdown">
      {parseMarkdown(text).map((block, index) => {
        switch (block.kind) {
          case 'heading': {
            // One level below the screen's own heading.
            const Tag = `h${block.level + 1}` as 'h2' | 'h3' | 'h4' | 'h5';
            return (
              <Tag key={index} className={`md-h${block.level}`}>
                {highlight(block.text, search)}
              </Tag>
            );
          }
          case 'quote':
            return <blockquote key={index}>{highlight(block.text, search)}</blockquote>;
          case 'item':
            return (
              <div key={index} className="md-list-item">
                • {highlight(block.text, search)}
              </div>
            );
          case 'rule':
            return <hr key={index} />;
          case 'space':
            return <div key={index} className="md-space" />;
          case 'code':
            return (
              <pre key={index} className="md-code-block" data-language={block.language}>
                <code>{highlight(block.text, search)}</code>
              </pre>
            );
          default:
            return (
              <p key={index} className="md-paragraph">
                {highlight(block.text, search)}
              </p>
            );
        }
      })}
    </div>
  );
}
