import { useCallback, useEffect, useRef, useState } from 'react';
import { useAnswerGuard } from '../../bridge/answerGuard';
import { clearReconciliationDecisions, listProjects, listReconciliationDecisions, revokeReconciliationDecision } from '../../bridge/commands';
import { getProjectDisplayName } from '../../bridge/projects';
import type { Project, ReconciliationDecision } from '../../bridge/types';
import { AlertBanner, Button } from '../../shell/elements';
import { useMounted, useTimers } from '../shared/useTimers';

export const DECISION_FEEDBACK_MS = 4000;

const DECISION_BADGES: Record<string, [string, string]> = {
  keep_remote_only: ['Keep Remote Only', 'qs-badge-orange'],
  keep_local_only: ['Keep Local Only', 'qs-badge-blue'],
};

/** The remembered reconciliation decisions of one project, with revoke and clear. */
export function DecisionsManager({ selectedProjectId, onSelectProject }: { selectedProjectId: string; onSelectProject: (projectId: string) => void }) {
  const mounted = useMounted();
  const later = useTimers();
  const [projects, setProjects] = useState<Project[]>([]);
  const [decisions, setDecisions] = useState<ReconciliationDecision[]>([]);
  const [loading, setLoading] = useState(false);
  const [feedback, setFeedback] = useState<string | null>(null);
  const [shownProjectId, setShownState] = useState('');
  const shownRef = useRef('');
  const setShownProjectId = (projectId: string) => {
    shownRef.current = projectId;
    setShownState(projectId);
  };
  // Only the decisions asked last are shown: an older load is of a project left, or from before a change.
  const loads = useAnswerGuard();

  const loadDecisions = useCallback(
    async (projectId: string, failureText: string) => {
      const wanted = loads.ask();
      const current = () => mounted.current && wanted();
      setLoading(true);
      try {
        const list = await listReconciliationDecisions(projectId);
        if (current()) setDecisions(list);
      } catch (error) {
        console.error(failureText, error);
      } finally {
        if (current()) setLoading(false);
      }
    },
    [loads, mounted],
  );

  // Runs each time the sub-tab opens, which mounts this manager.
  useEffect(() => {
    (async () => {
      setLoading(true);
      try {
        const list = await listProjects();
        if (!mounted.current) return;
        setProjects(list);
        const projectId = selectedProjectId || list[0]?.id || '';
        setShownProjectId(projectId);
        if (projectId) {
          onSelectProject(projectId);
          await loadDecisions(projectId, 'Failed to load projects/decisions in settings:');
          return;
        }
        setDecisions([]);
      } catch (error) {
        console.error('Failed to load projects/decisions in settings:', error);
      }
      if (mounted.current) setLoading(false);
    })();
    // Only the opening of the sub-tab loads; a later selection loads through chooseProject.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const showFeedback = (text: string) => {
    setFeedback(text);
    later(() => setFeedback(null), DECISION_FEEDBACK_MS);
  };

  const chooseProject = (projectId: string) => {
    setShownProjectId(projectId);
    onSelectProject(projectId);
    void loadDecisions(projectId, 'Failed to load decisions for project:');
  };

  const revoke = async (relativePath: string) => {
    const projectId = shownRef.current;
    if (!projectId) return;
    try {
      await revokeReconciliationDecision(projectId, relativePath);
      if (!mounted.current) return;
      showFeedback(`Revoked decision for "${relativePath}". Normal 3-way reconciliation will resume.`);
      // A project chosen meanwhile keeps its own list.
      if (shownRef.current === projectId) void loadDecisions(projectId, 'Failed to load projects/decisions in settings:');
    } catch (error) {
      console.error('Failed to revoke decision:', error);
    }
  };

  const clearAll = async () => {
    const projectId = shownRef.current;
    if (!projectId) return;
    try {
      const count = await clearReconciliationDecisions(projectId);
      if (!mounted.current) return;
      showFeedback(`Cleared ${count} decision(s). All files restored to normal 3-way reconciliation.`);
      if (shownRef.current !== projectId) return;
      loads.moveOn();
      setLoading(false);
      setDecisions([]);
    } catch (error) {
      console.error('Failed to clear decisions:', error);
    }
  };

  return (
    <div className="settings-decisions">
      {projects.length > 1 ? (
        <div className="settings-row">
          <div>
            <label htmlFor="decision-project">
              <strong>Active Workspace Project</strong>
            </label>
            <div className="qs-muted qs-small">Select which workspace project to inspect decisions for.</div>
          </div>
          <select id="decision-project" className="qs-select" style={{ width: 240 }} value={shownProjectId} onChange={(event) => chooseProject(event.target.value)}>
            {projects.map((project) => (
              <option key={project.id} value={project.id}>
                {getProjectDisplayName(project)}
              </option>
            ))}
          </select>
        </div>
      ) : null}
      {feedback ? <AlertBanner variant="info">{feedback}</AlertBanner> : null}
      {loading ? (
        <p className="qs-muted qs-small">Loading reconciliation decisions...</p>
      ) : decisions.length === 0 ? (
        <p className="qs-muted qs-small">No persistent reconciliation decisions active for this project. All files follow standard 3-way reconciliation.</p>
      ) : (
        <>
          <ul className="settings-decision-list" aria-label="Reconciliation decisions">
            {decisions.map((decision) => {
              const [label, tint] = DECISION_BADGES[decision.decisionType] ?? [decision.decisionType, 'qs-badge-blue'];
              return (
                <li key={decision.id} className="settings-decision-row">
                  <div>
                    <code className="qs-mono">{decision.relativePath}</code> <span className={`qs-badge ${tint}`}>{label}</span>
                    {decision.remoteDestination ? <div className="qs-muted qs-small">Remote: {decision.remoteDestination}</div> : null}
                  </div>
                  <Button size="xs" onClick={() => void revoke(decision.relativePath)}>
                    Revoke Rule
                  </Button>
                </li>
              );
            })}
          </ul>
          <Button size="sm" onClick={() => void clearAll()}>
            Clear All Decisions for Project
          </Button>
        </>
      )}
    </div>
  );
}
