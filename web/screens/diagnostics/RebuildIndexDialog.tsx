import { DatabaseBackup } from 'lucide-react';
import { getProjectDisplayName } from '../../bridge/projects';
import type { Project } from '../../bridge/types';
import { AlertBanner, Button } from '../../shell/elements';
import { Dialog } from '../shared/Dialog';

export interface RebuildIndexDialogProps {
  projects: Project[];
  selectedProjectId: string;
  onSelectProject: (projectId: string) => void;
  rebuilding: boolean;
  onClose: () => void;
  onStart: () => void;
}

export function RebuildIndexDialog({ projects, selectedProjectId, onSelectProject, rebuilding, onClose, onStart }: RebuildIndexDialogProps) {
  return (
    <Dialog
      title="Rebuild Local Index from Cloud Manifest"
      icon={<DatabaseBackup size={18} aria-hidden="true" />}
      onClose={onClose}
      closeDisabled={rebuilding}
      width={600}
      footer={
        <>
          <Button disabled={rebuilding} onClick={onClose}>
            Cancel
          </Button>
          <Button variant="danger" isLoading={rebuilding} loadingText="Rebuilding..." disabled={!selectedProjectId} onClick={onStart}>
            Start Rebuild
          </Button>
        </>
      }
    >
      <AlertBanner variant="warning" title="Safe Disaster Recovery">
        This operation reads the remote cloud manifest (manifest.json) from your connected storage provider, verifies existing files on disk, and reconstructs the local
        SQLite tracking state without issuing any deletions.
      </AlertBanner>
      <label className="qs-label qs-block qs-gap-top" htmlFor="rebuild-project">
        Select Project to Rebuild:
      </label>
      <select id="rebuild-project" className="qs-select diag-rebuild-select" value={selectedProjectId} onChange={(event) => onSelectProject(event.target.value)}>
        {projects.map((project) => (
          <option key={project.id} value={project.id}>
            {`${getProjectDisplayName(project)} — ${project.canonicalIdentity || project.localPath || 'Cloud Only'}`}
          </option>
        ))}
      </select>
      <p className="qs-gap-top">
        <strong>Safety guarantees:</strong>
      </p>
      <ul className="diag-guarantees">
        <li>Existing tracked local context files will have their base state restored.</li>
        <li>Missing local files will be identified and reported in the recovery summary.</li>
        <li>
          Remote files on your cloud storage will <strong>never</strong> be modified or removed during index reconstruction.
        </li>
      </ul>
    </Dialog>
  );
}
