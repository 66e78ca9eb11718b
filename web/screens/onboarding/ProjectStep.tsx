import type { ReactNode } from 'react';
import { AlertBanner, Button } from '../../shell/elements';
import type { CustomRuleType } from '../shared/customTrackingRules';
import { CONTEXT_PRESETS, asSchedule, type Schedule } from './onboardingModel';
import type { CustomRulesEditor } from './useCustomRules';

export const PROJECT_FORM_ID = 'onb-project-form';

export interface ProjectStepProps {
  projectPath: string;
  onProjectPath: (path: string) => void;
  browseProject: () => void;
  submitting: boolean;
  hasConnection: boolean;
  selectedPresets: string[];
  togglePreset: (id: string) => void;
  rules: CustomRulesEditor;
  schedule: Schedule;
  onSchedule: (schedule: Schedule) => void;
  onSubmit: () => void;
  errorBanner: ReactNode;
}

function RuleEditor({ rules, projectPath }: { rules: CustomRulesEditor; projectPath: string }) {
  return (
    <div className="onb-rules">
      <h3>Custom Context Tracking Rules (Optional)</h3>
      <p className="qs-small qs-muted">
        Track specific files (e.g. <code>prompts.json</code>) or specific subfolders (e.g. <code>docs/ai/</code>). Broad whole-codebase root folders (like{' '}
        <code>src/</code>) are protected against whole-repo syncing.
      </p>
      <div className="qs-row onb-rule-input">
        <select className="qs-select" aria-label="Rule type" value={rules.ruleType} onChange={(event) => rules.setRuleType(event.target.value as CustomRuleType)}>
          <option value="file">Specific File</option>
          <option value="folder">Specific Subfolder</option>
        </select>
        <input
          className="qs-input qs-grow"
          aria-label="Rule path"
          placeholder={rules.ruleType === 'file' ? 'e.g. prompts.json or config/ai.yaml' : 'e.g. docs/ai or src/modules/prompts'}
          value={rules.input}
          onChange={(event) => rules.setInput(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === 'Enter') {
              event.preventDefault();
              rules.add();
            }
          }}
        />
        <Button title={`Browse ${rules.ruleType === 'file' ? 'file' : 'subfolder'}`} onClick={() => void rules.browse(projectPath)}>
          Browse...
        </Button>
        <Button onClick={rules.add}>+ Add Rule</Button>
      </div>
      {rules.error ? <AlertBanner variant="error">{rules.error}</AlertBanner> : null}
      <ul className="onb-rule-chips" aria-label="Custom rules">
        {rules.rules.map((rule) => (
          <li key={rule.id} className="onb-rule-chip">
            <span className="qs-badge">{rule.type === 'file' ? 'File' : 'Folder'}</span> <code>{rule.path}</code>
            <button type="button" className="onb-chip-remove" title="Remove rule" aria-label={`Remove rule ${rule.path}`} onClick={() => rules.remove(rule.id)}>
              ×
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
}

export function ProjectStep(props: ProjectStepProps) {
  const { projectPath, submitting } = props;
  return (
    <form
      id={PROJECT_FORM_ID}
      className="onb-step"
      onSubmit={(event) => {
        event.preventDefault();
        props.onSubmit();
      }}
    >
      <h2>Track Your First Project &amp; Rules</h2>
      <p className="qs-muted">
        Optionally register a local repository to start tracking immediately, or proceed without a local folder to view your cloud-synced context workspaces.
      </p>
      <div className="onb-field">
        <label htmlFor="onb-project-path">
          Project Root Directory Path <span className="qs-badge">(Optional)</span>
        </label>
        <p className="qs-small qs-muted">
          {props.hasConnection
            ? 'Specify a local Git folder now, or leave blank to browse and view your cloud-synced workspaces.'
            : 'Specify a local Git folder now, or leave blank to configure projects later from your Dashboard.'}
        </p>
        <div className="qs-row">
          <input
            id="onb-project-path"
            className="qs-input qs-grow"
            placeholder="e.g. /Users/developer/projects/my-app (Optional)"
            value={projectPath}
            disabled={submitting}
            onChange={(event) => props.onProjectPath(event.target.value)}
          />
          <Button aria-label="Browse folder" disabled={submitting} onClick={props.browseProject}>
            Browse...
          </Button>
        </div>
      </div>
      <div className="onb-presets">
        <h3>Standard Context Presets</h3>
        <p className="qs-small qs-muted">Quillset automatically tracks standard AI developer instructions:</p>
        {CONTEXT_PRESETS.map((preset) => (
          <label key={preset.id} className="onb-preset-row">
            <input type="checkbox" aria-label={`Track ${preset.name}`} checked={props.selectedPresets.includes(preset.id)} onChange={() => props.togglePreset(preset.id)} />
            <span>
              <code>{preset.name}</code> <span className="qs-small qs-muted">{preset.description}</span>
            </span>
          </label>
        ))}
      </div>
      <RuleEditor rules={props.rules} projectPath={projectPath} />
      <div className="onb-field">
        <label htmlFor="onb-schedule">Synchronization Schedule</label>
        <select id="onb-schedule" className="qs-select" value={props.schedule} onChange={(event) => props.onSchedule(asSchedule(event.target.value))}>
          <option value="15m">Automatic (Every 15 minutes - Recommended)</option>
          <option value="immediate">Immediate (On detected file changes)</option>
          <option value="manual">Manual Only (Sync on button click)</option>
        </select>
      </div>
      {props.errorBanner}
    </form>
  );
}
