import { createContext, useContext, type ReactNode } from 'react';

export interface OnboardingLauncher {
  /** Shows the onboarding wizard over the shell again. */
  openOnboarding: () => void;
}

const OnboardingLauncherContext = createContext<OnboardingLauncher | undefined>(undefined);

export function OnboardingLauncherProvider({ openOnboarding, children }: OnboardingLauncher & { children: ReactNode }) {
  return <OnboardingLauncherContext.Provider value={{ openOnboarding }}>{children}</OnboardingLauncherContext.Provider>;
}

/** The shell's way to reopen the wizard; outside the shell (a screen rendered alone) it does nothing. */
export function useOnboardingLauncher(): OnboardingLauncher {
  return useContext(OnboardingLauncherContext) ?? NO_LAUNCHER;
}

const NO_LAUNCHER: OnboardingLauncher = { openOnboarding: () => undefined };
