import { AlertTriangle, Check, ChevronDown, ChevronUp, Copy, ExternalLink, FileQuestion, FileText, Loader2, Pencil, Save, Search, Undo2, X } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import type { ContextFileContent, ScannedResource } from '../../bridge/types';
import { Button, ScrollWrapper } from '../../shell/elements';
import { useTimers } from '../shared/useTimers';
import { countMatches, formatViewerSize, highlight, isMarkdownPath, MarkdownView } from './viewerText';

export type ViewMode = 'rendered' | 'source' | 'edit';
const COPIED_MS = 2000;
const MOVE_DELAY_MS = 60;

export interface FileViewerProps {
  resource: ScannedResource | null | undefined;
  fileContent: ContextFileContent | null | undefined;
  isLoading?: boolean;
  errorMessage?: string | null;
  onRevealInFileManager?: (relativePath: string) => void;
  onCopyToAgentContext?: () => void;
  onCopySelectionToContext?: (text: string) => void;
  isDirty?: boolean;
  editedContent?: string;
  onContentChange?: (text: string) => void;
  onSaveFile?: () => void;
  onDiscardChanges?: () => void;
  isSaving?: boolean;
  /** Why editing and revealing cannot work here (a workspace without a local folder); they are then disabled. */
  noFolderReason?: string;
}

function splitLines(text: string): string[] {
  return text === '' ? [] : text.split('\n');
}

export function FileViewer(props: FileViewerProps) {
  const { resource, fileContent, isLoading = false, errorMessage, isDirty = false, editedContent, isSaving = false } = props;
  const relativePath = resource?.relativePath;
  const isMarkdown = isMarkdownPath(relativePath);
  const defaultMode: ViewMode = isMarkdown ? 'rendered' : 'source';

  const [shownFile, setShownFile] = useState({ relativePath, isMarkdown });
  const [viewMode, setViewModeState] = useState<ViewMode>(defaultMode);
  const [searchText, setSearchTextState] = useState('');
  const [activeMatchIndex, setActiveMatchIndex] = useState(0);
  const [fileCopied, setFileCopied] = useState(false);
  const [selectionCopied, setSelectionCopied] = useState(false);
  const bodyRef = useRef<HTMLElement>(null);
  const later = useTimers();

  // A new file starts in its default mode with an empty search.
  if (shownFile.relativePath !== relativePath || shownFile.isMarkdown !== isMarkdown) {
    setShownFile({ relativePath, isMarkdown });
    setViewModeState(defaultMode);
    setSearchTextState('');
    setActiveMatchIndex(0);
  }

  const setViewMode = (mode: ViewMode) => {
    setViewModeState(mode);
    setActiveMatchIndex(0);
  };
  const setSearchText = (text: string) => {
    setSearchTextState(text);
    setActiveMatchIndex(0);
  };

  const savedText = fileContent?.content ?? '';
  const shownText = viewMode === 'edit' ? (editedContent ?? savedText) : savedText;
  const matchCount = countMatches(savedText, searchText);
  const oversized = !!fileContent?.isOversized;
  const binary = !!resource?.isBinary;
  const showSearch = viewMode !== 'edit' && !oversized && !errorMessage && !binary;
  const activeSearch = viewMode === 'edit' ? '' : searchText;

  useEffect(() => {
    if (searchText.trim() === '') return undefined;
    const timer = setTimeout(() => {
      const body = bodyRef.current;
      if (!body) return;
      const marks = Array.from(body.querySelectorAll<HTMLElement>('mark.search-highlight'));
      if (marks.length === 0) return;
      const index = Math.min(Math.max(activeMatchIndex, 0), marks.length - 1);
      marks.forEach((mark, at) => mark.classList.toggle('active-match', at === index));
      const mark = marks[index];
      const bodyBox = body.getBoundingClientRect();
      const markBox = mark.getBoundingClientRect();
      const top = body.scrollTop + markBox.top - bodyBox.top - bodyBox.height / 2 + markBox.height / 2;
      body.scrollTo?.({ top: Math.max(0, top), behavior: 'smooth' });
    }, MOVE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [activeMatchIndex, searchText, viewMode]);

  const onSaveFile = props.onSaveFile;
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if ((event.ctrlKey || event.metaKey) && event.key === 's' && viewMode === 'edit' && isDirty && onSaveFile) {
        event.preventDefault();
        onSaveFile();
      }
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [viewMode, isDirty, onSaveFile]);

  const next = () => {
    if (matchCount !== 0) setActiveMatchIndex((index) => (index + 1) % matchCount);
  };
  const previous = () => {
    if (matchCount !== 0) setActiveMatchIndex((index) => (index - 1 + matchCount) % matchCount);
  };

  const copyFile = async () => {
    if (props.onCopyToAgentContext) {
      props.onCopyToAgentContext();
      return;
    }
    const text = editedContent || savedText;
    if (text === '') return;
    try {
      await navigator.clipboard.writeText(text);
      setFileCopied(true);
      later(() => setFileCopied(false), COPIED_MS);
    } catch (error) {
      console.error('Failed to copy file to clipboard:', error);
    }
  };

  const copySelection = async () => {
    const text = window.getSelection()?.toString() ?? '';
    if (text === '') return;
    if (props.onCopySelectionToContext) {
      props.onCopySelectionToContext(text);
      return;
    }
    try {
      await navigator.clipboard.writeText(text);
      setSelectionCopied(true);
      later(() => setSelectionCopied(false), COPIED_MS);
    } catch (error) {
      console.error('Failed to copy selection to clipboard:', error);
    }
  };

  if (!resource) {
    return (
      <section className="qs-pane qs-viewer-pane qs-viewer-placeholder" aria-label="File viewer">
        <FileText size={40} aria-hidden="true" className="qs-muted" />
        <h2 className="qs-pane-title">Select a context file</h2>
        <p className="qs-muted">Choose an AI rule, prompt, skill, or configuration from the explorer tree to view its contents.</p>
      </section>
    );
  }

  const fileName = resource.relativePath.split('/').pop() || resource.relativePath;
  const modeButton = (mode: ViewMode, label: React.ReactNode, disabledReason?: string) => (
    <button
      type="button"
      className={['qs-mode-button', viewMode === mode && 'qs-active'].filter(Boolean).join(' ')}
      aria-pressed={viewMode === mode}
      disabled={!!disabledReason}
      title={disabledReason}
      onClick={() => setViewMode(mode)}
    >
      {label}
    </button>
  );

  const body = () => {
    if (isLoading)
      return (
        <div className="qs-center-note">
          <Loader2 size={20} aria-hidden="true" className="qs-spin" /> Loading file contents safely...
        </div>
      );
    if (errorMessage)
      return (
        <div className="qs-warning-panel">
          <AlertTriangle size={20} aria-hidden="true" className="qs-orange" />
          <h3>Unable to Display File</h3>
          <p>{errorMessage}</p>
        </div>
      );
    if (fileContent?.isOversized)
      return (
        <div className="qs-warning-panel">
          <AlertTriangle size={20} aria-hidden="true" className="qs-orange" />
          <h3>Large File Warning (&gt; 2 MB)</h3>
          <p>
            This file is {formatViewerSize(fileContent.sizeBytes)}, exceeding the 2 MB text preview threshold. Preview is disabled to maintain system responsiveness.
          </p>
          <p>
            SHA-256 Hash: <code>{fileContent.contentHash}</code>
          </p>
        </div>
      );
    if (binary || fileContent?.isBinary)
      return (
        <div className="qs-warning-panel">
          <FileQuestion size={20} aria-hidden="true" />
          <h3>Unsupported Format (Binary Data)</h3>
          <p>Binary files cannot be displayed in the text viewer. Use &quot;Reveal in File Manager&quot; to inspect this file externally.</p>
        </div>
      );
    if (viewMode === 'edit')
      return (
        <div className="qs-editor">
          <div className="qs-gutter" aria-hidden="true">
            {splitLines(shownText).map((_, index) => (
              <div key={index}>{index + 1}</div>
            ))}
          </div>
          <textarea
            className="qs-editor-text"
            aria-label={`Edit ${resource.relativePath}`}
            value={shownText}
            placeholder="Edit context file..."
            spellCheck={false}
            onChange={(event) => props.onContentChange?.(event.target.value)}
          />
        </div>
      );
    if (viewMode === 'rendered' && isMarkdown) return <MarkdownView text={savedText} search={activeSearch} />;
    return (
      <table className="qs-source">
        <tbody>
          {splitLines(savedText).map((line, index) => (
            <tr key={index}>
              <td className="qs-line-number">{index + 1}</td>
              <td className="qs-line-text">{highlight(line, activeSearch)}</td>
            </tr>
          ))}
        </tbody>
      </table>
    );
  };

  return (
    <section className="qs-pane qs-viewer-pane" aria-label="File viewer">
      <div className="qs-viewer-head">
        <div className="qs-viewer-title">
          <h2 className="qs-pane-title">{fileName}</h2>
          <span className="qs-muted qs-small qs-ellipsis" title={resource.relativePath}>
            {resource.relativePath}
          </span>
          {isDirty ? <span className="qs-badge qs-badge-orange">● Unsaved Changes</span> : null}
        </div>
        <div className="qs-row">
          {!oversized && !binary ? (
            <div className="qs-mode-switch" role="group" aria-label="View mode">
              {isMarkdown ? modeButton('rendered', 'Preview') : null}
              {modeButton('source', 'Source')}
              {modeButton(
                'edit',
                <>
                  <Pencil size={12} aria-hidden="true" /> Edit
                </>,
                props.noFolderReason,
              )}
            </div>
          ) : null}
          {viewMode === 'edit' ? (
            <>
              <Button
                variant="primary"
                size="sm"
                title="Save changes (Ctrl+S / Cmd+S)"
                disabled={!isDirty || isSaving}
                leftIcon={isSaving ? <Loader2 size={12} aria-hidden="true" className="qs-spin" /> : <Save size={12} aria-hidden="true" />}
                onClick={() => props.onSaveFile?.()}
              >
                {isSaving ? ' Saving...' : ' Save'}
              </Button>
              <Button variant="secondary" size="sm" title="Discard unsaved changes" disabled={!isDirty} leftIcon={<Undo2 size={12} aria-hidden="true" />} onClick={() => props.onDiscardChanges?.()}>
                {' Discard'}
              </Button>
            </>
          ) : (
            <>
              <Button
                variant="secondary"
                size="sm"
                title="Copy full file contents to clipboard"
                disabled={!fileContent?.content || oversized}
                leftIcon={fileCopied ? <Check size={12} aria-hidden="true" className="qs-green" /> : <Copy size={12} aria-hidden="true" />}
                onClick={() => void copyFile()}
              >
                {fileCopied ? ' Copied!' : 'Copy File'}
              </Button>
              <Button
                variant="secondary"
                size="sm"
                title="Copy highlighted text to clipboard"
                disabled={!fileContent?.content}
                // Keep the page's text selection when the button is pressed.
                onMouseDown={(event) => event.preventDefault()}
                onClick={() => void copySelection()}
              >
                {selectionCopied ? 'Copied Selection!' : 'Copy Selection'}
              </Button>
              {props.onRevealInFileManager ? (
                <Button
                  variant="secondary"
                  size="sm"
                  title={props.noFolderReason ?? 'Reveal in native OS file manager'}
                  disabled={!!props.noFolderReason}
                  leftIcon={<ExternalLink size={12} aria-hidden="true" />}
                  onClick={() => props.onRevealInFileManager?.(resource.relativePath)}
                >
                  {' Reveal'}
                </Button>
              ) : null}
            </>
          )}
        </div>
      </div>
      {showSearch ? (
        <div className="qs-search-bar">
          <Search size={14} aria-hidden="true" />
          <input
            className="qs-filter-input qs-grow"
            type="text"
            aria-label="Search within this file"
            placeholder="Search within this file (Enter for next, Shift+Enter for prev)..."
            value={searchText}
            onChange={(event) => setSearchText(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === 'Enter') {
                event.preventDefault();
                if (event.shiftKey) previous();
                else next();
              } else if (event.key === 'Escape') {
                setSearchText('');
              }
            }}
          />
          {searchText !== '' ? (
            <>
              <span className="qs-muted qs-small" aria-live="polite">
                {matchCount === 0 ? '0 matches' : `${activeMatchIndex + 1} of ${matchCount} ${matchCount === 1 ? 'match' : 'matches'}`}
              </span>
              <button type="button" className="qs-icon-button" title="Previous match (Shift+Enter)" aria-label="Previous match (Shift+Enter)" disabled={matchCount === 0} onClick={previous}>
                <ChevronUp size={14} aria-hidden="true" />
              </button>
              <button type="button" className="qs-icon-button" title="Next match (Enter)" aria-label="Next match (Enter)" disabled={matchCount === 0} onClick={next}>
                <ChevronDown size={14} aria-hidden="true" />
              </button>
              <button type="button" className="qs-icon-button" title="Clear search (Esc)" aria-label="Clear search (Esc)" onClick={() => setSearchText('')}>
                <X size={14} aria-hidden="true" />
              </button>
            </>
          ) : null}
        </div>
      ) : null}
      <ScrollWrapper ref={bodyRef} heightMode="viewport" offset={showSearch ? 294 : 192} padded className="qs-viewer-body">
        {body()}
      </ScrollWrapper>
    </section>
  );
}
