import type { ReactNode } from 'react';
import type { NavLayout } from '../../shell/preferences';
import { useAppTheme } from '../../theme/AppThemeProvider';
import { CONTEXT_PRESETS, asSchedule, layoutSummary, storageSummary, themeSummary, type Schedule, type StagedStorage } from './onboardingModel';

export interface LaunchStepProps {
  navLayout: NavLayout;
  staged: StagedStorage;
  projectPath: string;
  selectedPresets: string[];
  customRuleCount: number;
  schedule: Schedule;
  onSchedule: (schedule: Schedule) => void;
  errorBanner: ReactNode;
}

const TIPS: Array<[string, string]> = [
  ['Cross-Context Portability:', ' Easily copy and translate instructions between Cursor, Claude, and Copilot in Context Explorer.'],
  ['Cloud-Only Workspaces:', ' Workspaces synced from another machine appear in your Projects list. You can view their files or bind a local folder anytime.'],
  ['Zero Silent Overwrites:', ' 3-way reconciliation stops concurrent overwrites before any changes touch local files.'],
];

function Item({ title, children, wide = false }: { title: string; children: ReactNode; wide?: boolean }) {
  return (
    <div className={`onb-summary-item${wide ? ' wide' : ''}`}>
      <h4>{title}</h4>
      <div className="qs-row onb-pills">{children}</div>
    </div>
  );
}

export function LaunchStep(props: LaunchStepProps) {
  const { theme, activeAccent } = useAppTheme();
  const path = props.projectPath.trim();
  const presetNames = props.selectedPresets.map((id) => CONTEXT_PRESETS.find((preset) => preset.id === id)?.name ?? id);
  // Without a storage connection nothing leaves this machine.
  const syncs = !!props.staged.connection;
  return (
    <section className="onb-step">
      <h2>Setup Complete &amp; Ready to Launch</h2>
      <p className="qs-muted">Review your workspace setup below and jump into Context Explorer or your Developer Dashboard.</p>
      <div className="onb-summary">
        <div className="qs-row onb-summary-head">
          <h3>Configuration Overview</h3>
          {syncs ? <span className="qs-badge qs-badge-green">Ready to Sync</span> : <span className="qs-badge qs-badge-blue">Local Only</span>}
        </div>
        <div className="onb-summary-grid">
          <Item title="Theme & Navigation">
            <span className="qs-pill">{themeSummary(theme)}</span>
            <span className="qs-pill">
              <span className="onb-dot" style={{ background: activeAccent.previewColor }} aria-hidden="true" /> {activeAccent.name}
            </span>
            <span className="qs-pill">{layoutSummary(props.navLayout)}</span>
          </Item>
          <Item title="Storage Provider">
            <span className="qs-pill">{storageSummary(props.staged)}</span>
            {syncs ? null : <span className="qs-muted qs-small">Your projects stay local until you connect cloud storage (Cloud Storage tab).</span>}
          </Item>
          <Item title="Project Root Directory" wide>
            {path ? (
              <code>{path}</code>
            ) : (
              <>
                <span>Cloud-Only / Add Later (Discover and view synced workspaces)</span>
                <span className="qs-badge qs-badge-blue">Remote Mode</span>
              </>
            )}
          </Item>
          <Item title="Tracked Context Rules">
            <span className="qs-pill">{props.selectedPresets.length} Presets Active</span>
            {props.customRuleCount > 0 ? <span className="qs-pill">+{props.customRuleCount} Custom Rules</span> : null}
            {presetNames.slice(0, 4).map((name) => (
              <span key={name} className="qs-badge">
                {name}
              </span>
            ))}
            {presetNames.length > 4 ? <span className="qs-badge">+{presetNames.length - 4} more</span> : null}
          </Item>
          <div className="onb-summary-item">
            <h4 id="onb-launch-schedule">Synchronization Schedule</h4>
            <select aria-labelledby="onb-launch-schedule" className="qs-select" value={props.schedule} onChange={(event) => props.onSchedule(asSchedule(event.target.value))}>
              <option value="15m">Automatic (Every 15m)</option>
              <option value="immediate">Immediate (File Watcher)</option>
              <option value="manual">Manual Sync Only</option>
            </select>
          </div>
        </div>
      </div>
      <div className="onb-tips">
        <h4>Developer Pro-Tips:</h4>
        <ul>
          {TIPS.map(([lead, text]) => (
            <li key={lead}>
              <strong>{lead}</strong>
              {text}
            </li>
          ))}
        </ul>
      </div>
      {props.errorBanner}
    </section>
  );
}
