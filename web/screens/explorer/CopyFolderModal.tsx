import { Folder, FolderOpen, HardDrive, Layers } from 'lucide-react';
import { useEffect, useState } from 'react';
import { useAnswerGuard } from '../../bridge/answerGuard';
import { copyContextFolder, listProjects, pickProjectDirectory } from '../../bridge/commands';
import { errorText } from '../shared/errorText';
import { getProjectDisplayName } from '../../bridge/projects';
import type { CopyFolderResult, Project } from '../../bridge/types';
import { AlertBanner, Button } from '../../shell/elements';
import { Dialog } from '../shared/Dialog';

export interface CopyFolderModalProps {
  isOpen: boolean;
  sourceProjectId: string;
  sourceProjectName?: string;
  sourceFolderPath: string;
  onClose: () => void;
  onSuccess: (result: CopyFolderResult) => void;
}

export function CopyFolderModal({ isOpen, sourceProjectId, sourceProjectName, sourceFolderPath, onClose, onSuccess }: CopyFolderModalProps) {
  const [projectList, setProjectList] = useState<Project[]>([]);
  const [targetType, setTargetType] = useState<'project' | 'custom'>('project');
  const [targetProjectId, setTargetProjectId] = useState('');
  const [customTargetPath, setCustomTargetPath] = useState('');
  const [targetFolder, setTargetFolder] = useState('');
  const [overwrite, setOverwrite] = useState(false);
  const [isLoadingProjects, setIsLoadingProjects] = useState(false);
  const [isSubmitting, setIsSubmitting] = useState(false);
  const [formError, setFormError] = useState<string | null>(null);
  const projectLoads = useAnswerGuard();
  // Moves on when the user picks a target: the list's default target is for a form left as it opened.
  const targetChoices = useAnswerGuard();

  useEffect(() => {
    const wanted = projectLoads.ask();
    const untouched = targetChoices.since();
    if (!isOpen) return;
    setTargetFolder(sourceFolderPath);
    setOverwrite(false);
    setFormError(null);
    setCustomTargetPath('');
    setIsLoadingProjects(true);
    listProjects().then(
      (projects) => {
        if (!wanted()) return;
        setProjectList(projects);
        if (untouched()) {
          const first = projects.find((project) => project.id !== sourceProjectId);
          setTargetProjectId(first?.id ?? '');
          setTargetType(first ? 'project' : 'custom');
        }
        setIsLoadingProjects(false);
      },
      (error: unknown) => {
        if (!wanted()) return;
        console.error('Failed to load projects:', error);
        setIsLoadingProjects(false);
      },
    );
  }, [isOpen, sourceProjectId, sourceFolderPath, projectLoads, targetChoices]);

  if (!isOpen) return null;

  const options = projectList.filter((project) => project.id !== sourceProjectId);

  const browse = async () => {
    try {
      const picked = await pickProjectDirectory(customTargetPath.trim() === '' ? null : customTargetPath.trim());
      if (!picked) return;
      targetChoices.moveOn();
      setCustomTargetPath(picked);
      setTargetType('custom');
    } catch (error) {
      setFormError(errorText(error, 'Failed to open native folder picker'));
    }
  };

  const submit = async () => {
    if (targetType === 'project' && !targetProjectId) {
      setFormError('Please select a destination project');
      return;
    }
    if (targetType === 'custom' && customTargetPath.trim() === '') {
      setFormError('Please select or enter a destination directory path');
      return;
    }
    setIsSubmitting(true);
    setFormError(null);
    try {
      const result = await copyContextFolder(sourceProjectId, sourceFolderPath, {
        targetProjectId: targetType === 'project' ? targetProjectId : null,
        targetProjectPath: targetType === 'custom' ? customTargetPath.trim() : null,
        targetFolderRelativePath: targetFolder.trim() === '' ? null : targetFolder.trim(),
        overwrite,
      });
      setIsSubmitting(false);
      onSuccess(result);
      onClose();
    } catch (error) {
      setFormError(errorText(error, 'Failed to copy context folder'));
      setIsSubmitting(false);
    }
  };

  const card = (type: 'project' | 'custom', icon: React.ReactNode, title: string, text: string) => (
    <button
      type="button"
      role="radio"
      aria-checked={targetType === type}
      className={['qs-mode-card', targetType === type && 'qs-active'].filter(Boolean).join(' ')}
      onClick={() => {
        targetChoices.moveOn();
        setTargetType(type);
      }}
    >
      <strong>
        {icon} {title}
      </strong>
      <span className="qs-block qs-muted qs-small">{text}</span>
    </button>
  );

  return (
    <Dialog
      title="Copy Context Folder to Project"
      subtitle="Duplicate full AI context folders across workspaces & local repositories"
      icon={<FolderOpen size={18} aria-hidden="true" className="qs-blue" />}
      onClose={onClose}
      closeDisabled={isSubmitting}
      closeLabel="Close modal"
      width={560}
      footer={
        <>
          <Button variant="secondary" disabled={isSubmitting} onClick={onClose}>
            Cancel
          </Button>
          <Button
            variant="primary"
            disabled={isSubmitting || (targetType === 'project' && !targetProjectId) || (targetType === 'custom' && customTargetPath.trim() === '') || targetFolder.trim() === ''}
            onClick={() => void submit()}
          >
            {isSubmitting ? 'Copying Files...' : 'Copy Folder Context'}
          </Button>
        </>
      }
    >
      {formError ? (
        <AlertBanner variant="error" onClose={() => setFormError(null)}>
          {formError}
        </AlertBanner>
      ) : null}
      <div>
        <div className="qs-label">Source Folder:</div>
        <div className="qs-row">
          <Folder size={14} aria-hidden="true" className="qs-blue" />
          <code>{sourceFolderPath}/</code>
          {sourceProjectName ? (
            <span>
              in <strong>{sourceProjectName}</strong>
            </span>
          ) : null}
        </div>
      </div>
      <div>
        <div className="qs-label">Target Destination:</div>
        <div className="qs-two-cards" role="radiogroup" aria-label="Target Destination">
          {card('project', <Layers size={12} aria-hidden="true" />, ' Tracked Project', 'Select from active Quillset workspaces')}
          {card('custom', <HardDrive size={12} aria-hidden="true" />, ' Local Folder on Disk', 'Browse / pick any folder on this machine')}
        </div>
      </div>
      {targetType === 'project' ? (
        <div className="qs-stack">
          <label className="qs-label" htmlFor="copy-folder-target-project">
            Select Target Workspace:
          </label>
          {options.length > 0 ? (
            <select
              id="copy-folder-target-project"
              className="qs-select"
              value={targetProjectId}
              aria-busy={isLoadingProjects || undefined}
              onChange={(event) => {
                targetChoices.moveOn();
                setTargetProjectId(event.target.value);
              }}
            >
              <option value="" disabled>
                Choose destination workspace...
              </option>
              {options.map((project) => (
                <option key={project.id} value={project.id}>
                  {getProjectDisplayName(project)} ({project.localPath || 'Cloud-only'})
                </option>
              ))}
            </select>
          ) : (
            <p className="qs-muted">
              No other tracked workspaces found. Switch to <strong>&quot;Local Folder on Disk&quot;</strong> to select any repository or folder.
            </p>
          )}
        </div>
      ) : (
        <div className="qs-stack">
          <label className="qs-label" htmlFor="copy-folder-custom-path">
            Destination Project / Folder Path:
          </label>
          <div className="qs-row qs-nowrap">
            <input
              id="copy-folder-custom-path"
              className="qs-input qs-grow"
              value={customTargetPath}
              placeholder="/path/to/target-repository-or-folder"
              onChange={(event) => setCustomTargetPath(event.target.value)}
            />
            <Button variant="primary" leftIcon={<FolderOpen size={14} aria-hidden="true" />} onClick={() => void browse()}>
              Browse...
            </Button>
          </div>
        </div>
      )}
      <div className="qs-stack">
        <label className="qs-label" htmlFor="copy-folder-target-folder">
          Destination Folder Name (relative):
        </label>
        <input id="copy-folder-target-folder" className="qs-input" value={targetFolder} placeholder="e.g. .agents or .cursor/rules" onChange={(event) => setTargetFolder(event.target.value)} />
      </div>
      <label className="qs-row qs-small">
        <input type="checkbox" checked={overwrite} onChange={(event) => setOverwrite(event.target.checked)} /> Overwrite existing destination files if they already exist
      </label>
      <p className="qs-muted qs-small">
        <strong>Safety Guarantee:</strong> All context files are copied recursively using atomic writes. Source files and git histories remain completely untouched.
      </p>
    </Dialog>
  );
}
