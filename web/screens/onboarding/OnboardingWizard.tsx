import { useEffect, useRef, useState, type ReactNode } from 'react';
import {
  createGithubContextRepository,
  discoverRemoteWorkspaces,
  pickProjectDirectory,
  registerProject,
  selectGithubRepository,
  setOnboardingVersion,
} from '../../bridge/commands';
import { getErrorMessage } from '../../bridge/invoke';
import type { Project, StorageConnection } from '../../bridge/types';
import { useOptionalAuth } from '../../context/AuthContext';
import { AlertBanner, Button } from '../../shell/elements';
import { NAV_LAYOUT_KEY, OBSOLETE_ONBOARDING_KEY, readNavLayout, removePreference, type NavLayout } from '../../shell/preferences';
import { useAppTheme } from '../../theme/AppThemeProvider';
import { readCustomTrackingRules, writeCustomTrackingRules } from '../shared/customTrackingRules';
import { errorText } from '../shared/errorText';
import { EnvironmentStep } from './EnvironmentStep';
import { LaunchStep } from './LaunchStep';
import { CONTEXT_PRESETS, ONBOARDING_VERSION, scheduleToPolicy, type Schedule } from './onboardingModel';
import { PROJECT_FORM_ID, ProjectStep } from './ProjectStep';
import { StorageStep } from './StorageStep';
import { useCustomRules } from './useCustomRules';
import { useStorageStep } from './useStorageStep';
import './onboarding.css';

export interface OnboardingWizardProps {
  onComplete: (project: Project | undefined, connectionId: string | undefined) => void;
  onDismiss: () => void;
  onNavLayoutChange: (layout: NavLayout) => void;
}

const STAGES = ['Environment', 'Storage', 'Project & Rules', 'Launch'];

// Local storage that cannot be written leaves the choices on screen as they are.
function writeLocal(key: string, value: string) {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // dropped
  }
}

function StepIndicator({ step }: { step: number }) {
  return (
    <ol className="onb-stages" aria-label="Onboarding Progress">
      {STAGES.map((label, index) => {
        const stage = index + 1;
        const state = stage === step ? 'active' : stage < step && stage < 4 ? 'done' : 'todo';
        return (
          <li key={label} className={`onb-stage ${state}`} aria-current={stage === step ? 'step' : undefined}>
            <span className="onb-stage-number">{stage}</span> <span>{label}</span>
            {stage < STAGES.length ? <span className="onb-stage-connector" aria-hidden="true" /> : null}
          </li>
        );
      })}
    </ol>
  );
}

export function OnboardingWizard({ onComplete, onDismiss, onNavLayoutChange }: OnboardingWizardProps) {
  const appTheme = useAppTheme();
  const auth = useOptionalAuth();
  // What the wizard found, so that a skip or a close without finishing can put it back.
  const [snapshot] = useState(() => ({
    theme: appTheme.theme,
    accent: appTheme.accentColor,
    customHex: appTheme.customHex,
    navLayout: readNavLayout(),
    rules: readCustomTrackingRules(),
  }));
  const [step, setStep] = useState(1);
  const [navLayout, setNavLayout] = useState<NavLayout>(snapshot.navLayout);
  const rules = useCustomRules(snapshot.rules);
  const [projectPath, setProjectPath] = useState('');
  const [selectedPresets, setSelectedPresets] = useState(() => CONTEXT_PRESETS.map((preset) => preset.id));
  const [schedule, setSchedule] = useState<Schedule>('15m');
  const [submitting, setSubmitting] = useState(false);
  const [wizardError, setWizardError] = useState<string | null>(null);
  const storage = useStorageStep();
  const finished = useRef(false);

  const undo = () => {
    appTheme.setTheme(snapshot.theme);
    appTheme.setAccentColor(snapshot.accent, snapshot.customHex);
    onNavLayoutChange(snapshot.navLayout);
    writeLocal(NAV_LAYOUT_KEY, snapshot.navLayout);
    writeCustomTrackingRules(snapshot.rules);
  };
  const undoRef = useRef(undo);
  undoRef.current = undo;
  useEffect(
    () => () => {
      if (!finished.current) undoRef.current();
    },
    [],
  );

  const changeLayout = (layout: NavLayout) => {
    setNavLayout(layout);
    onNavLayoutChange(layout);
    writeLocal(NAV_LAYOUT_KEY, layout);
  };

  const finish = async (launch: boolean) => {
    setSubmitting(true);
    setWizardError(null);
    let inUse: StorageConnection | null = storage.connection;
    try {
      if (storage.provider === 'github' && inUse) {
        const adopt = (changed: StorageConnection) => {
          inUse = changed;
          storage.setConnection(changed);
          auth?.notifyAuthSuccess(changed);
        };
        try {
          if (storage.repoMode === 'create') {
            const name = storage.newRepoName.trim();
            if (name) {
              const repo = await createGithubContextRepository(inUse.id, name, true);
              adopt({ ...inUse, destinationPath: repo.full_name });
            }
          } else {
            const target = storage.selectedRepo || inUse.destinationPath;
            if (target && target !== inUse.destinationPath) adopt(await selectGithubRepository(inUse.id, target));
          }
        } catch (error) {
          setWizardError(errorText(error, 'Failed to configure context repository on GitHub.'));
          setStep(2);
          return;
        }
      }
      const connectionId = (inUse as StorageConnection | null)?.id;
      try {
        const path = projectPath.trim();
        const project = path ? await registerProject(path, connectionId ?? null, scheduleToPolicy(schedule)) : undefined;
        if (connectionId) {
          discoverRemoteWorkspaces(connectionId).catch((error) => console.error('Could not auto-discover remote workspaces on finish:', getErrorMessage(error)));
        }
        await setOnboardingVersion(ONBOARDING_VERSION);
        finished.current = true;
        removePreference(OBSOLETE_ONBOARDING_KEY);
        writeLocal(NAV_LAYOUT_KEY, navLayout);
        writeCustomTrackingRules(rules.rules);
        onComplete(launch ? project : undefined, connectionId || undefined);
      } catch (error) {
        setWizardError(errorText(error, 'Failed to complete onboarding'));
        setStep(3);
      }
    } finally {
      setSubmitting(false);
    }
  };

  const skip = async () => {
    setSubmitting(true);
    setWizardError(null);
    try {
      await setOnboardingVersion(ONBOARDING_VERSION);
      undo();
      removePreference(OBSOLETE_ONBOARDING_KEY);
      // Undone already: closing the wizard must not undo a second time.
      finished.current = true;
      onDismiss();
    } catch (error) {
      setWizardError(errorText(error, 'Failed to skip onboarding'));
    } finally {
      setSubmitting(false);
    }
  };

  const browseProject = async () => {
    try {
      const chosen = await pickProjectDirectory(projectPath.trim() || null);
      if (chosen) {
        setProjectPath(chosen);
        setWizardError(null);
      }
    } catch (error) {
      setWizardError(errorText(error, 'Failed to open native directory picker'));
    }
  };

  const toReview = () => {
    setWizardError(null);
    setStep(4);
  };

  const errorBanner: ReactNode = wizardError ? <AlertBanner variant="error">{wizardError}</AlertBanner> : null;
  const connectionInUse = storage.connection;

  let content: ReactNode;
  let footer: ReactNode;
  if (step === 1) {
    content = (
      <>
        <EnvironmentStep navLayout={navLayout} onNavLayout={changeLayout} />
        {errorBanner}
      </>
    );
    footer = (
      <>
        <Button onClick={() => void skip()}>Skip Setup</Button>
        <Button variant="primary" onClick={() => setStep(2)}>
          Continue to Storage Setup →
        </Button>
      </>
    );
  } else if (step === 2) {
    content = (
      <>
        <StorageStep step={storage} />
        {errorBanner}
      </>
    );
    footer = (
      <>
        <Button onClick={() => setStep(1)}>← Back</Button>
        <Button
          onClick={() => {
            storage.selectProvider('none');
            setStep(3);
          }}
        >
          Local-Only Mode (Configure Later)
        </Button>
        <Button
          variant="primary"
          onClick={() => {
            if (!storage.checkContinue()) return;
            setWizardError(null);
            setStep(3);
          }}
        >
          Continue to Project Setup →
        </Button>
      </>
    );
  } else if (step === 3) {
    content = (
      <ProjectStep
        projectPath={projectPath}
        onProjectPath={(path) => {
          setProjectPath(path);
          setWizardError(null);
        }}
        browseProject={() => void browseProject()}
        submitting={submitting}
        hasConnection={!!connectionInUse}
        selectedPresets={selectedPresets}
        togglePreset={(id) => setSelectedPresets((current) => (current.includes(id) ? current.filter((other) => other !== id) : [...current, id]))}
        rules={rules}
        schedule={schedule}
        onSchedule={setSchedule}
        onSubmit={toReview}
        errorBanner={errorBanner}
      />
    );
    footer = (
      <>
        <Button disabled={submitting} onClick={() => setStep(2)}>
          ← Back
        </Button>
        <Button type="submit" form={PROJECT_FORM_ID} variant="primary" disabled={submitting}>
          Review &amp; Launch →
        </Button>
      </>
    );
  } else {
    content = (
      <LaunchStep
        navLayout={navLayout}
        staged={storage}
        projectPath={projectPath}
        selectedPresets={selectedPresets}
        customRuleCount={rules.rules.length}
        schedule={schedule}
        onSchedule={setSchedule}
        errorBanner={errorBanner}
      />
    );
    footer = (
      <>
        <Button disabled={submitting} onClick={() => setStep(3)}>
          ← Back to Edit
        </Button>
        <Button disabled={submitting} onClick={() => void finish(false)}>
          Go to Dashboard
        </Button>
        <Button variant="primary" disabled={submitting} onClick={() => void finish(true)}>
          {submitting ? 'Launching...' : projectPath.trim() ? 'Launch Context Explorer →' : 'Launch Dashboard & Workspaces →'}
        </Button>
      </>
    );
  }

  return (
    <div className="onb-overlay">
      <div role="dialog" aria-modal="true" aria-label="Welcome to Quillset" className="onb-dialog">
        <header className="onb-header">
          <div className="qs-row onb-brand">
            <img src="/quillset-logo.png" alt="Quillset logo" width={28} height={28} />
            <strong>Quillset</strong>
            <span className="qs-badge">by Corvanta</span>
          </div>
          <StepIndicator step={step} />
          <Button variant="ghost" aria-label="Skip onboarding" onClick={() => void skip()}>
            Skip
          </Button>
        </header>
        <div className="onb-body">{content}</div>
        {/* One footer per step: a reused button could turn into the step-3 submit button under the click that left step 2. */}
        <footer key={step} className="onb-footer">
          {footer}
        </footer>
      </div>
    </div>
  );
}
