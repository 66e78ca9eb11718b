import { useState } from 'react';
import { pickProjectDirectory, pickProjectFile, setGlobalIngestPolicy } from '../../bridge/commands';
import type { IngestPolicyOption } from '../../bridge/types';
import { AlertBanner, Button, SettingsCard } from '../../shell/elements';
import {
  checkCustomRulePath,
  writeCustomTrackingRules,
  type CustomRuleType,
  type CustomTrackingRule,
} from '../shared/customTrackingRules';
import { errorText } from '../shared/errorText';
import { DEFAULT_INGEST_POLICY_KEY } from '../sync-dialogs/ReconciliationModal';
import { DecisionsManager } from './DecisionsManager';
import { PanelHeading } from './OptionCard';

const INGEST_OPTIONS: Array<[IngestPolicyOption, string]> = [
  ['PromptAlways', 'Prompt Always (Review) (Default)'],
  ['ApplyToLocal', 'Apply to Local Disk'],
  ['AppPreviewOnly', 'App Preview Only (Safe)'],
];

/** The stored default ingest policy; anything but one of the three values reads as "PromptAlways". */
export function readDefaultIngestPolicy(): IngestPolicyOption {
  try {
    const stored = window.localStorage.getItem(DEFAULT_INGEST_POLICY_KEY);
    return INGEST_OPTIONS.some(([value]) => value === stored) ? (stored as IngestPolicyOption) : 'PromptAlways';
  } catch {
    return 'PromptAlways';
  }
}

const Code = ({ children }: { children: string }) => <code className="qs-mono">{children}</code>;

export interface SyncPoliciesPanelProps {
  customRules: CustomTrackingRule[];
  onCustomRulesChange: (rules: CustomTrackingRule[]) => void;
  selectedDecisionProjectId: string;
  onSelectDecisionProject: (projectId: string) => void;
}

export function SyncPoliciesPanel({ customRules, onCustomRulesChange, selectedDecisionProjectId, onSelectDecisionProject }: SyncPoliciesPanelProps) {
  // Read afresh each time the sub-tab opens: the reconciliation dialog writes the same key.
  const [defaultIngestPolicy, setDefaultIngestPolicy] = useState<IngestPolicyOption>(readDefaultIngestPolicy);
  const [ruleType, setRuleType] = useState<CustomRuleType>('file');
  const [rulePathInput, setRulePathInput] = useState('');
  const [ruleError, setRuleError] = useState<string | null>(null);

  const chooseIngestPolicy = async (policy: IngestPolicyOption) => {
    setDefaultIngestPolicy(policy);
    try {
      window.localStorage.setItem(DEFAULT_INGEST_POLICY_KEY, policy);
      await setGlobalIngestPolicy(policy);
    } catch (error) {
      console.error('Failed to propagate default ingest policy:', error);
    }
  };

  const addRule = () => {
    const checked = checkCustomRulePath(rulePathInput, customRules);
    if ('error' in checked) {
      setRuleError(checked.error);
      return;
    }
    const rules = [...customRules, { id: `rule-${Date.now()}`, type: ruleType, path: checked.path }];
    onCustomRulesChange(rules);
    writeCustomTrackingRules(rules);
    setRulePathInput('');
    setRuleError(null);
  };

  const removeRule = (id: string) => {
    const rules = customRules.filter((rule) => rule.id !== id);
    onCustomRulesChange(rules);
    writeCustomTrackingRules(rules);
  };

  const browse = async () => {
    try {
      const picked = ruleType === 'file' ? await pickProjectFile(null) : await pickProjectDirectory(null);
      if (picked === null || picked === undefined) return;
      setRulePathInput(picked);
      setRuleError(null);
    } catch (error) {
      setRuleError(errorText(error, 'Failed to browse context path'));
    }
  };

  return (
    <div className="settings-subpanel">
      <PanelHeading
        title="Default Synchronization Policies"
        line="Set global default behaviors for file watching, debounce windows, conflict handling, and custom context file/folder tracking."
      />

      <SettingsCard title="Reconciliation & Watcher Policy">
        <div className="settings-row">
          <div>
            <strong>Filesystem Watcher Debounce</strong>
            <div className="qs-muted qs-small">Collapses rapid file saves into a single pending change event (default ~1000ms).</div>
          </div>
          <span className="qs-badge">1000ms (Active)</span>
        </div>
        <div className="settings-row">
          <div>
            <strong>Automatic Secret Exclusions</strong>
            <div className="qs-muted qs-small">
              Prevents <Code>.env*</Code>, <Code>*.pem</Code>, <Code>*.key</Code>, and private certificates from being included in manifests.
            </div>
          </div>
          <span className="qs-badge qs-badge-green">Strictly Enforced</span>
        </div>
        <div className="settings-row">
          <div>
            <strong>Conflict Resolution Strategy</strong>
            <div className="qs-muted qs-small">Deterministic 3-way reconciliation halts automated sync and prompts the user with diff previews.</div>
          </div>
          <span className="qs-badge">Zero Silent Overwrite</span>
        </div>
      </SettingsCard>

      <SettingsCard
        title="Remote Change Ingest Policy"
        description="Configure how incoming changes from cloud storage (including direct GitHub commits or browser edits) are handled on this device."
      >
        <div className="settings-row">
          <div>
            <label htmlFor="default-ingest-policy">
              <strong>Default Ingest Mode</strong>
            </label>
            <div id="default-ingest-policy-help" className="qs-muted qs-small">
              Control whether remote edits automatically apply to local disk or stay in preview mode.
            </div>
          </div>
          <select
            id="default-ingest-policy"
            aria-describedby="default-ingest-policy-help"
            className="qs-select"
            style={{ width: 260 }}
            value={defaultIngestPolicy}
            onChange={(event) => void chooseIngestPolicy(event.target.value as IngestPolicyOption)}
          >
            {INGEST_OPTIONS.map(([value, label]) => (
              <option key={value} value={value}>
                {label}
              </option>
            ))}
          </select>
        </div>
      </SettingsCard>

      <SettingsCard
        title="Custom Context Tracking Rules"
        description="Specify additional custom files or specific subfolders to include across your projects. Exact files track ONLY that single file (not all files of that extension), and subfolders track all files within that directory."
      >
        <div className="qs-row settings-rule-input">
          <select className="qs-select" style={{ width: 150 }} aria-label="Rule type" value={ruleType} onChange={(event) => setRuleType(event.target.value as CustomRuleType)}>
            <option value="file">Specific File</option>
            <option value="folder">Specific Subfolder</option>
          </select>
          <input
            className="qs-input qs-grow"
            aria-label="Rule path"
            placeholder={ruleType === 'file' ? 'e.g. prompts.json or config/ai.yaml' : 'e.g. docs/ai or src/modules/prompts'}
            value={rulePathInput}
            onChange={(event) => {
              setRulePathInput(event.target.value);
              setRuleError(null);
            }}
            onKeyDown={(event) => {
              if (event.key === 'Enter') addRule();
            }}
          />
          <Button size="sm" title={`Browse ${ruleType === 'file' ? 'file' : 'subfolder'}`} onClick={() => void browse()}>
            Browse...
          </Button>
          <Button size="sm" variant="primary" onClick={addRule}>
            + Add Rule
          </Button>
        </div>
        {ruleError ? (
          <AlertBanner variant="error" className="qs-gap-top">
            {ruleError}
          </AlertBanner>
        ) : null}
        {customRules.length === 0 ? (
          <p className="qs-muted qs-small">
            No custom tracking rules configured. Quillset tracks standard presets (<Code>.agents/</Code>, <Code>.cursor/rules/</Code>, <Code>CLAUDE.md</Code>, etc.) by
            default.
          </p>
        ) : (
          <ul className="settings-rule-list" aria-label="Custom tracking rules">
            {customRules.map((rule) => (
              <li key={rule.id} className="settings-rule-pill">
                <span className={`qs-badge ${rule.type === 'file' ? 'qs-badge-blue' : 'qs-badge-purple'}`}>{rule.type === 'file' ? 'File' : 'Folder'}</span>
                <code className="qs-mono">{rule.path}</code>
                <button type="button" className="settings-rule-remove" title="Remove rule" aria-label={`Remove rule ${rule.path}`} onClick={() => removeRule(rule.id)}>
                  ×
                </button>
              </li>
            ))}
          </ul>
        )}
      </SettingsCard>

      <SettingsCard
        title="Reconciliation & Selective Sync Decisions"
        description="Manage persistent decisions created when you choose to keep files remote-only or local-only. Revoking a rule restores normal 3-way reconciliation on your next sync."
      >
        <DecisionsManager selectedProjectId={selectedDecisionProjectId} onSelectProject={onSelectDecisionProject} />
      </SettingsCard>
    </div>
  );
}
