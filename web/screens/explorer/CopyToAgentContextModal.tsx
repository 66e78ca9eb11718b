import { AlertCircle, AlertTriangle, Copy, FolderOpen, X } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useAnswerGuard } from '../../bridge/answerGuard';
import { copyContextResource, getAgentContextDestinations, pickProjectDirectory } from '../../bridge/commands';
import { errorText } from '../shared/errorText';
import type { AgentContextDestination, ContextFileContent, CopyResourceMode, CopyResourceResult, ScannedResource } from '../../bridge/types';
import { Button } from '../../shell/elements';
import { Dialog } from '../shared/Dialog';
import { RadioCard } from '../shared/RadioCard';
import { collisionSuggestion, defaultFileName as nameOf, isAbsoluteDestination, structuredDestination } from './copyPaths';

export interface CopyToAgentContextModalProps {
  isOpen: boolean;
  projectId: string;
  isCloudOnly?: boolean;
  sourceResource: ScannedResource | null | undefined;
  sourceFileContent: ContextFileContent | null | undefined;
  selectionSnippet?: string | null;
  existingResources: ScannedResource[];
  onClose: () => void;
  onSuccess: (result: CopyResourceResult) => void;
}

export const REMOTE_ONLY_MESSAGE = "This workspace is remote-only. Please use 'Browse...' to select a local folder destination.";

export function CopyToAgentContextModal({
  isOpen,
  projectId,
  isCloudOnly = false,
  sourceResource,
  sourceFileContent,
  selectionSnippet,
  existingResources,
  onClose,
  onSuccess,
}: CopyToAgentContextModalProps) {
  const [destinations, setDestinations] = useState<AgentContextDestination[]>([]);
  const [selectedFolder, setSelectedFolder] = useState('.cursor/rules');
  const [targetFileName, setTargetFileName] = useState('');
  const [useCustomPath, setUseCustomPath] = useState(false);
  const [customPath, setCustomPath] = useState('');
  const [preserveStructure, setPreserveStructure] = useState(false);
  const [copyMode, setCopyMode] = useState<'create_new' | 'append'>('create_new');
  const [appendTarget, setAppendTarget] = useState('');
  const [isLoadingDestinations, setIsLoadingDestinations] = useState(false);
  const [isSubmitting, setIsSubmitting] = useState(false);
  const [formError, setFormError] = useState<string | null>(null);
  const [collision, setCollision] = useState<CopyResourceResult | null>(null);
  const [isRenaming, setIsRenaming] = useState(false);
  const [renamePath, setRenamePath] = useState('');
  const destinationLoads = useAnswerGuard();
  const existingRef = useRef(existingResources);
  existingRef.current = existingResources;

  const sourcePath = sourceResource?.relativePath;
  const sourcePathClean = sourcePath?.replace(/^\/+/, '') ?? '';
  const hasSnippet = !!selectionSnippet && selectionSnippet.trim() !== '';
  const defaultFileName = nameOf(sourcePath);

  useEffect(() => {
    const wanted = destinationLoads.ask();
    if (!isOpen) return;
    setIsLoadingDestinations(true);
    getAgentContextDestinations(projectId).then(
      (list) => {
        if (!wanted()) return;
        setDestinations(list);
        if (list.length > 0) {
          const firstSegment = sourcePath ? sourcePath.split('/')[0] : '';
          setSelectedFolder((list.find((destination) => !destination.folder.startsWith(firstSegment)) ?? list[0]).folder);
        }
        setIsLoadingDestinations(false);
      },
      (error: unknown) => {
        if (!wanted()) return;
        console.error('Failed to load destination presets:', error);
        setIsLoadingDestinations(false);
      },
    );
  }, [isOpen, projectId, sourcePath, destinationLoads]);

  useEffect(() => {
    if (!isOpen) return;
    setTargetFileName(defaultFileName);
    setCustomPath('');
    setUseCustomPath(isCloudOnly);
    setPreserveStructure(false);
    setCopyMode(hasSnippet ? 'append' : 'create_new');
    setFormError(null);
    setCollision(null);
    setIsRenaming(false);
    setRenamePath('');
    setAppendTarget(existingRef.current[0]?.relativePath ?? '');
  }, [isOpen, defaultFileName, hasSnippet, isCloudOnly]);

  // The project's file list is read again while the form is open (a file changed on disk): what
  // was typed and chosen stays; only an append target that is no longer listed moves to the first.
  useEffect(() => {
    if (!isOpen) return;
    setAppendTarget((current) => (existingResources.some((existing) => existing.relativePath === current) ? current : (existingResources[0]?.relativePath ?? '')));
  }, [isOpen, existingResources]);

  if (!isOpen) return null;

  const appendMode = hasSnippet && copyMode === 'append';
  const finalDestinationPath = appendMode
    ? appendTarget
    : useCustomPath
      ? customPath.trim()
      : structuredDestination(selectedFolder, targetFileName, sourcePath, preserveStructure);
  const incomingContent = hasSnippet ? (selectionSnippet as string) : (sourceFileContent?.content ?? '');

  const togglePreserve = (checked: boolean) => {
    setPreserveStructure(checked);
    if (!useCustomPath || customPath.trim() === '' || !sourcePathClean) return;
    if (checked && customPath.endsWith(defaultFileName)) setCustomPath(customPath.slice(0, customPath.length - defaultFileName.length) + sourcePathClean);
    else if (!checked && customPath.endsWith(sourcePathClean)) setCustomPath(customPath.slice(0, customPath.length - sourcePathClean.length) + defaultFileName);
  };

  const browse = async () => {
    try {
      const picked = await pickProjectDirectory(customPath.trim() === '' ? null : customPath.trim());
      if (!picked) return;
      const folder = picked.endsWith('/') ? picked : `${picked}/`;
      setCustomPath(folder + (preserveStructure && sourcePathClean ? sourcePathClean : defaultFileName));
    } catch (error) {
      setFormError(errorText(error, 'Failed to open native directory picker'));
    }
  };

  const submit = async (mode?: CopyResourceMode, givenPath?: string) => {
    const path = (givenPath ?? finalDestinationPath).trim();
    if (path === '') {
      setFormError('Please specify a valid destination path');
      return;
    }
    if (isCloudOnly && !isAbsoluteDestination(path)) {
      setFormError(REMOTE_ONLY_MESSAGE);
      return;
    }
    setIsSubmitting(true);
    setFormError(null);
    try {
      const result = await copyContextResource(projectId, path, {
        sourceRelativePath: hasSnippet ? null : (sourcePath ?? null),
        content: hasSnippet ? (selectionSnippet as string) : (sourceFileContent?.content ?? null),
        mode: mode ?? copyMode,
      });
      if (result.status === 'collision_detected') {
        setCollision(result);
        setIsRenaming(false);
        setRenamePath(collisionSuggestion(path));
        setIsSubmitting(false);
        return;
      }
      setIsSubmitting(false);
      onSuccess(result);
      onClose();
    } catch (error) {
      setFormError(errorText(error, 'Failed to copy context resource'));
      setIsSubmitting(false);
    }
  };

  const title = collision ? 'File Collision Detected' : hasSnippet ? 'Copy Selection to Context' : 'Copy to Agent Context';
  const subtitle = collision
    ? 'A file already exists at the destination path.'
    : hasSnippet
      ? 'Append or create a rule from highlighted text'
      : 'Reuse rules & skills across agent context folders';

  return (
    <Dialog
      title={title}
      subtitle={subtitle}
      icon={<Copy size={18} aria-hidden="true" className="qs-blue" />}
      onClose={onClose}
      closeDisabled={isSubmitting}
      closeLabel="Close modal"
      width={collision ? 860 : 640}
      footer={
        collision ? undefined : (
          <>
            <Button variant="secondary" disabled={isSubmitting} onClick={onClose}>
              Cancel
            </Button>
            <Button
              variant="primary"
              disabled={isSubmitting || isLoadingDestinations || finalDestinationPath.trim() === '' || (appendMode && !appendTarget)}
              onClick={() => void submit()}
            >
              {isSubmitting ? 'Processing...' : appendMode ? 'Append to File' : 'Copy Context'}
            </Button>
          </>
        )
      }
    >
      {formError ? (
        <div className="qs-form-error" role="alert">
          <AlertCircle size={14} aria-hidden="true" />
          <span className="qs-grow">{formError}</span>
          <button type="button" className="qs-icon-button" aria-label="Dismiss error" onClick={() => setFormError(null)}>
            <X size={12} aria-hidden="true" />
          </button>
        </div>
      ) : null}
      {collision ? (
        <>
          <p>
            Target: <code>{collision.destinationPath}</code>
          </p>
          <div className="qs-diff-panes">
            <section className="qs-diff-pane">
              <div className="qs-diff-head">
                <strong>
                  <AlertTriangle size={12} aria-hidden="true" className="qs-orange" /> Existing Destination Content
                </strong>
              </div>
              <pre className="qs-preview-text">{collision.existingContent || '— (Empty File) —'}</pre>
            </section>
            <section className="qs-diff-pane">
              <div className="qs-diff-head">
                <strong>✨ Incoming Content to Copy</strong>
              </div>
              <pre className="qs-preview-text">{incomingContent || '— (Empty Content) —'}</pre>
            </section>
          </div>
          {isRenaming ? (
            <div className="qs-stack">
              <label className="qs-label" htmlFor="copy-rename-path">
                New Destination Path
              </label>
              <input id="copy-rename-path" className="qs-input" value={renamePath} placeholder="e.g. .cursor/rules/skills-copy.md" onChange={(event) => setRenamePath(event.target.value)} />
              <div className="qs-row">
                <Button variant="primary" disabled={isSubmitting || renamePath.trim() === ''} onClick={() => void submit('create_new', renamePath.trim())}>
                  {isSubmitting ? 'Saving...' : 'Save with New Name'}
                </Button>
              </div>
            </div>
          ) : (
            <div className="qs-row">
              <Button variant="danger-outline" disabled={isSubmitting} onClick={() => void submit('overwrite', collision.destinationPath)}>
                {isSubmitting ? 'Overwriting...' : 'Overwrite Destination'}
              </Button>
              <Button variant="secondary" disabled={isSubmitting} onClick={() => setIsRenaming(true)}>
                Rename File (e.g. file-copy.md)
              </Button>
              <Button variant="ghost" onClick={onClose}>
                Cancel
              </Button>
            </div>
          )}
        </>
      ) : (
        <>
          {hasSnippet ? (
            <div>
              <div className="qs-label">Selected Snippet Preview</div>
              <pre className="qs-preview-text">{selectionSnippet}</pre>
            </div>
          ) : (
            <div className="qs-stack">
              <div>
                Source File: <code>{sourcePath}</code>
              </div>
              {sourcePath ? (
                <label className="qs-row qs-small">
                  <input type="checkbox" checked={preserveStructure} onChange={(event) => togglePreserve(event.target.checked)} />
                  <span>
                    Copy with same directory order (<code>{sourcePath}</code>)
                  </span>
                </label>
              ) : null}
            </div>
          )}
          {hasSnippet ? (
            <div>
              <div className="qs-label">Copy Action</div>
              <div className="qs-two-cards" role="radiogroup" aria-label="Copy Action">
                <RadioCard
                  name="copy-action"
                  checked={copyMode === 'append'}
                  onSelect={() => setCopyMode('append')}
                  title="Append to Existing File"
                  description="Add snippet to existing context rule with newline separation"
                />
                <RadioCard
                  name="copy-action"
                  checked={copyMode === 'create_new'}
                  onSelect={() => setCopyMode('create_new')}
                  title="Create New Context File"
                  description="Create a brand new file with the selected snippet"
                />
              </div>
            </div>
          ) : null}
          {appendMode ? (
            <div className="qs-stack">
              <label className="qs-label" htmlFor="copy-append-target">
                Choose Target Context File
              </label>
              {existingResources.length > 0 ? (
                <select id="copy-append-target" className="qs-select" value={appendTarget} onChange={(event) => setAppendTarget(event.target.value)}>
                  {existingResources.map((existing) => (
                    <option key={existing.relativePath} value={existing.relativePath}>
                      {existing.relativePath}
                    </option>
                  ))}
                </select>
              ) : (
                <p className="qs-muted">No existing context files found in project. Switch to &quot;Create New Context File&quot;.</p>
              )}
            </div>
          ) : (
            <div className="qs-stack">
              <div className="qs-row qs-space-between">
                <span className="qs-label">Target Agent Directory</span>
                <button type="button" className="qs-link-button" onClick={() => setUseCustomPath(!useCustomPath)}>
                  {useCustomPath ? 'Use Recognized Folders' : 'Custom Path'}
                </button>
              </div>
              {useCustomPath ? (
                <>
                  <label className="qs-label" htmlFor="copy-custom-path">
                    Custom Destination Path
                  </label>
                  <div className="qs-row qs-nowrap">
                    <input
                      id="copy-custom-path"
                      className="qs-input qs-grow"
                      value={customPath}
                      placeholder="e.g. .cursor/rules/my-rule.mdc"
                      onChange={(event) => setCustomPath(event.target.value)}
                    />
                    <Button variant="secondary" leftIcon={<FolderOpen size={14} aria-hidden="true" />} onClick={() => void browse()}>
                      {' Browse...'}
                    </Button>
                  </div>
                </>
              ) : (
                <>
                  <div className="qs-destination-grid" role="radiogroup" aria-label="Target Agent Directory">
                    {destinations.map((destination) => (
                      <button
                        key={destination.folder}
                        type="button"
                        role="radio"
                        aria-checked={destination.folder === selectedFolder}
                        className={['qs-mode-card', destination.folder === selectedFolder && 'qs-active'].filter(Boolean).join(' ')}
                        onClick={() => setSelectedFolder(destination.folder)}
                      >
                        <span className="qs-mono">{destination.folder}/</span>
                        <span className="qs-block qs-muted qs-small">{destination.displayName}</span>
                      </button>
                    ))}
                  </div>
                  <label className="qs-label" htmlFor="copy-target-name">
                    Target File Name
                  </label>
                  <input id="copy-target-name" className="qs-input" value={targetFileName} placeholder="e.g. skills.md" onChange={(event) => setTargetFileName(event.target.value)} />
                </>
              )}
              <div className="qs-small">
                Final Destination Path: <code>{finalDestinationPath || '—'}</code>
              </div>
            </div>
          )}
          <p className="qs-muted qs-small">
            <strong>Safety Guarantee:</strong> Source files remain completely untouched. Content is copied verbatim without AI distortion. Newly created files are auto-enrolled in Quillset
            tracking.
          </p>
        </>
      )}
    </Dialog>
  );
}
