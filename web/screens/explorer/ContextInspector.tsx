import { AlertTriangle, Check, Copy, ExternalLink, FileSearch, Globe, Loader2, ShieldOff, Target, Trash2, Zap } from 'lucide-react';
import { useState } from 'react';
import type { ContextFileContent, ContextInsight, ScannedResource } from '../../bridge/types';
import { useFileSyncStatus } from '../../context/SyncStateContext';
import { Button, ScrollWrapper } from '../../shell/elements';
import { useTimers } from '../shared/useTimers';
import { resourceTypeText } from './contextTree';
import { insightSection, inspectorSizeText } from './inspectorLabels';

export interface ContextInspectorProps {
  projectId: string | null | undefined;
  projectPath?: string | null;
  resource: ScannedResource | null | undefined;
  fileContent: ContextFileContent | null | undefined;
  insight: ContextInsight | null | undefined;
  isLoadingInsight?: boolean;
  onRevealInFileManager?: (relativePath: string) => void;
  onUntrackPath?: (relativePath: string) => void;
  onDeletePath?: (relativePath: string) => void;
  onCopyToAgentContext?: (relativePath: string) => void;
  onCopySelectionToContext?: (text: string) => void;
  /** Why revealing and deleting cannot work here (a workspace without a local folder); they are then disabled. */
  noFolderReason?: string;
  /** An incoming change of this file waits for the user's review: the cached state, which knows only the base, cannot tell. */
  awaitingReview?: boolean;
}

export const AWAITING_REVIEW_LABEL = 'Awaiting review';

export function ContextInspector(props: ContextInspectorProps) {
  const { resource } = props;
  const status = useFileSyncStatus(props.projectId ?? '', resource?.relativePath ?? '');
  if (!resource) {
    return (
      <aside className="qs-pane qs-inspector-pane qs-viewer-placeholder" aria-label="Context Inspector">
        <FileSearch size={32} aria-hidden="true" className="qs-muted" />
        <p className="qs-muted">Select a file to inspect rule insights and metadata</p>
      </aside>
    );
  }
  if (props.awaitingReview && status.status !== 'conflict' && status.status !== 'error') {
    return <InspectorBody {...props} resource={resource} statusLabel={AWAITING_REVIEW_LABEL} status="remote_changes" />;
  }
  return <InspectorBody {...props} resource={resource} statusLabel={status.label} status={status.status} />;
}

function InspectorBody({
  projectId,
  projectPath,
  resource,
  fileContent,
  insight,
  isLoadingInsight = false,
  onRevealInFileManager,
  onUntrackPath,
  onDeletePath,
  onCopyToAgentContext,
  onCopySelectionToContext,
  noFolderReason,
  status,
  statusLabel,
}: ContextInspectorProps & { resource: ScannedResource; status: string; statusLabel: string }) {
  const [copiedField, setCopiedField] = useState<'rel' | 'abs' | null>(null);
  const later = useTimers();
  const path = resource.relativePath;
  const absolutePath = resource.canonicalPath || (projectPath ? `${projectPath}/${path}` : path);
  const size = fileContent?.sizeBytes ?? resource.sizeBytes;
  const lines = fileContent?.lineCount ?? insight?.stats?.lineCount ?? 0;
  // An insight that counted no characters falls back to the size.
  const chars = fileContent?.charCount ?? (insight?.stats?.charCount || size || 0);
  const typeText = resourceTypeText(resource.resourceType) ?? 'custom';
  const section = insightSection(insight);

  const copy = async (field: 'rel' | 'abs', text: string) => {
    try {
      await navigator.clipboard.writeText(text);
      setCopiedField(field);
      later(() => setCopiedField(null), 2000);
    } catch (error) {
      console.error('Failed to copy:', error);
    }
  };

  return (
    <aside className="qs-pane qs-inspector-pane" aria-label="Context Inspector">
      <ScrollWrapper heightMode="viewport" offset={238} padded={12} flex gap={12}>
        <h2 className="qs-pane-title">Context Inspector</h2>
        <div className="qs-stack">
          {onCopyToAgentContext ? (
            <Button variant="secondary" size="sm" fullWidth title="Copy full file to another agent context" leftIcon={<Copy size={12} aria-hidden="true" />} onClick={() => onCopyToAgentContext(path)}>
              {' Copy to Agent Context'}
            </Button>
          ) : null}
          {onCopySelectionToContext ? (
            <Button
              variant="secondary"
              size="sm"
              fullWidth
              title="Copy selected snippet or file to agent context"
              leftIcon={<Copy size={12} aria-hidden="true" />}
              onMouseDown={(event) => event.preventDefault()}
              onClick={() => onCopySelectionToContext(window.getSelection()?.toString() || fileContent?.content || '')}
            >
              {' Copy Selection to Context'}
            </Button>
          ) : null}
          {onRevealInFileManager ? (
            <Button
              variant="secondary"
              size="sm"
              fullWidth
              title={noFolderReason}
              disabled={!!noFolderReason}
              leftIcon={<ExternalLink size={12} aria-hidden="true" />}
              onClick={() => onRevealInFileManager(path)}
            >
              {' Reveal in File Manager'}
            </Button>
          ) : null}
        </div>

        {isLoadingInsight ? (
          <div className="qs-muted qs-small qs-icon-line">
            <Loader2 size={12} aria-hidden="true" className="qs-spin" /> Analyzing rule &amp; triggers...
          </div>
        ) : section.shown ? (
          <div className="qs-stack" data-testid="insight-section">
            {section.kind || section.scope ? (
              <div className="qs-row">
                {section.kind ? <span className={`qs-badge qs-badge-purple type-${insight?.fileType}`}>{section.kind}</span> : null}
                {section.scope ? (
                  <span className="qs-badge qs-badge-blue">
                    {insight?.scope === 'global' ? <Globe size={10} aria-hidden="true" /> : <Target size={10} aria-hidden="true" />} {section.scope}
                  </span>
                ) : null}
              </div>
            ) : null}
            {section.convention ? <div className="qs-small qs-muted">{section.convention}</div> : null}
            {section.explicit ? (
              <div className="qs-card">
                <div className="qs-row qs-space-between">
                  <strong>Explicit Configuration</strong>
                  <span className="qs-badge qs-badge-green">Verified</span>
                </div>
                {insight?.globs?.length ? (
                  <div>
                    <div className="qs-label">File Patterns / Globs</div>
                    <div className="qs-row">
                      {insight.globs.map((glob) => (
                        <span key={glob} className="qs-badge qs-mono">
                          {glob}
                        </span>
                      ))}
                    </div>
                  </div>
                ) : null}
                {insight?.triggers?.length ? (
                  <div>
                    <div className="qs-label">Trigger Conditions</div>
                    {insight.triggers.map((trigger) => (
                      <div key={trigger} className="qs-small qs-icon-line">
                        <Zap size={10} aria-hidden="true" /> {trigger}
                      </div>
                    ))}
                  </div>
                ) : null}
              </div>
            ) : section.heuristics ? (
              <div className="qs-card">
                <div className="qs-row qs-space-between">
                  <strong>Inferred Heuristics</strong>
                  <span className="qs-badge qs-badge-orange">Heuristic</span>
                </div>
                {insight?.heuristics.map((heuristic) => (
                  <div key={heuristic} className="qs-small">
                    • {heuristic}
                  </div>
                ))}
              </div>
            ) : null}
          </div>
        ) : null}

        <dl className="qs-details">
          {projectId ? (
            <>
              <dt className="qs-label">Sync Status</dt>
              <dd>
                <span className={`qs-badge status-${status}`}>{statusLabel}</span>
              </dd>
            </>
          ) : null}
          <dt className="qs-label">Resource Type</dt>
          <dd>
            <span className={`qs-badge type-${typeText}`}>{typeText.toUpperCase()}</span>
          </dd>
          <dt className="qs-label qs-row">
            Relative Path
            <button type="button" className="qs-icon-button" title="Copy relative path" aria-label="Copy relative path" onClick={() => void copy('rel', path)}>
              {copiedField === 'rel' ? <Check size={12} aria-hidden="true" className="qs-green" /> : <Copy size={12} aria-hidden="true" />}
            </button>
          </dt>
          <dd className="qs-mono-box" title={path}>
            {path}
          </dd>
          <dt className="qs-label qs-row">
            Absolute Path
            <button type="button" className="qs-icon-button" title="Copy absolute path" aria-label="Copy absolute path" onClick={() => void copy('abs', absolutePath)}>
              {copiedField === 'abs' ? <Check size={12} aria-hidden="true" className="qs-green" /> : <Copy size={12} aria-hidden="true" />}
            </button>
          </dt>
          <dd className="qs-mono-box" title={absolutePath}>
            {absolutePath}
          </dd>
        </dl>
        <div className="qs-row">
          <span className="qs-badge">{lines} lines</span>
          <span className="qs-badge">{chars} chars</span>
          <span className="qs-badge">{inspectorSizeText(size)}</span>
        </div>
        {resource.warnings?.length ? (
          <div>
            <div className="qs-label">Warnings</div>
            {resource.warnings.map((warning) => (
              <div key={warning} className="qs-small qs-orange qs-icon-line">
                <AlertTriangle size={12} aria-hidden="true" /> {warning}
              </div>
            ))}
          </div>
        ) : null}
        {onUntrackPath || onDeletePath ? (
          <div className="qs-inspector-foot">
            {onUntrackPath ? (
              <Button
                variant="outline"
                size="sm"
                fullWidth
                className="qs-orange-button"
                title="Stop tracking this file in Quillset (preserves physical file)"
                leftIcon={<ShieldOff size={12} aria-hidden="true" />}
                onClick={() => onUntrackPath(path)}
              >
                {' Remove from Quillset'}
              </Button>
            ) : null}
            {onDeletePath ? (
              <Button
                variant="danger"
                size="sm"
                fullWidth
                title={noFolderReason ?? 'Permanently delete this file from local disk'}
                disabled={!!noFolderReason}
                leftIcon={<Trash2 size={12} aria-hidden="true" />}
                onClick={() => onDeletePath(path)}
              >
                {' Delete from Project'}
              </Button>
            ) : null}
            <div style={{ height: 24 }} />
          </div>
        ) : null}
      </ScrollWrapper>
    </aside>
  );
}
