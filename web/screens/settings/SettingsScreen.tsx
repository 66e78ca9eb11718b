import { Bell, Info, Keyboard, LayoutPanelLeft, Palette, RefreshCw } from 'lucide-react';
import { useState, type ReactNode } from 'react';
import type { NavLayout } from '../../shell/preferences';
import { useAppTheme } from '../../theme/AppThemeProvider';
import { DEFAULT_CUSTOM_ACCENT } from '../../theme/accent';
import { ScreenLayout } from '../../shell/elements';
import { readCustomTrackingRules, type CustomTrackingRule } from '../shared/customTrackingRules';
import { ShortcutsScreen } from '../shortcuts/ShortcutsScreen';
import { TrayAndNotificationsScreen } from '../tray/TrayAndNotificationsScreen';
import { useUpdateEnvironment } from '../updates';
import { AboutPanel } from './AboutPanel';
import { AppearancePanel } from './AppearancePanel';
import { LayoutPanel } from './LayoutPanel';
import { SyncPoliciesPanel } from './SyncPoliciesPanel';
import '../shared/workspace.css';
import './settings.css';

export type SettingsSubTab = 'shortcuts' | 'appearance' | 'layout' | 'desktop' | 'sync' | 'about';

const SUB_TABS: Array<{ key: SettingsSubTab; label: string; icon: ReactNode }> = [
  { key: 'shortcuts', label: 'Keyboard Shortcuts', icon: <Keyboard size={16} aria-hidden="true" /> },
  { key: 'appearance', label: 'Appearance & Theme', icon: <Palette size={16} aria-hidden="true" /> },
  { key: 'layout', label: 'Navigation & Layout', icon: <LayoutPanelLeft size={16} aria-hidden="true" /> },
  { key: 'desktop', label: 'Tray & Notifications', icon: <Bell size={16} aria-hidden="true" /> },
  { key: 'sync', label: 'Sync Policies & Storage', icon: <RefreshCw size={16} aria-hidden="true" /> },
  { key: 'about', label: 'About & Onboarding', icon: <Info size={16} aria-hidden="true" /> },
];

export interface SettingsScreenProps {
  onRelaunchOnboarding: () => void;
  dataDir: string;
  deviceId: string;
  navLayout: NavLayout;
  onNavLayoutChange: (layout: NavLayout) => void;
  isSidebarPinned: boolean;
  onToggleSidebarPin: () => void;
}

export function SettingsScreen(props: SettingsScreenProps) {
  const { customHex } = useAppTheme();
  const [activeSubTab, setActiveSubTab] = useState<SettingsSubTab>('shortcuts');
  const [customHexInput, setCustomHexInput] = useState(() => customHex || DEFAULT_CUSTOM_ACCENT);
  const [customRules, setCustomRules] = useState<CustomTrackingRule[]>(readCustomTrackingRules);
  const [selectedDecisionProjectId, setSelectedDecisionProjectId] = useState('');
  // Asked once when the screen mounts, whatever the sub-tab.
  const updateEnvironment = useUpdateEnvironment();

  const panel = () => {
    switch (activeSubTab) {
      case 'shortcuts':
        return <ShortcutsScreen />;
      case 'desktop':
        return <TrayAndNotificationsScreen />;
      case 'appearance':
        return <AppearancePanel customHexInput={customHexInput} onCustomHexInput={setCustomHexInput} />;
      case 'layout':
        return (
          <LayoutPanel
            navLayout={props.navLayout}
            onNavLayoutChange={props.onNavLayoutChange}
            isSidebarPinned={props.isSidebarPinned}
            onToggleSidebarPin={props.onToggleSidebarPin}
          />
        );
      case 'sync':
        return (
          <SyncPoliciesPanel
            customRules={customRules}
            onCustomRulesChange={setCustomRules}
            selectedDecisionProjectId={selectedDecisionProjectId}
            onSelectDecisionProject={setSelectedDecisionProjectId}
          />
        );
      case 'about':
        return (
          <AboutPanel
            dataDir={props.dataDir}
            deviceId={props.deviceId}
            updateEnvironment={updateEnvironment}
            onRelaunchOnboarding={props.onRelaunchOnboarding}
          />
        );
    }
  };

  return (
    <ScreenLayout padded scrollable="y" maxWidth="wide" className="settings-screen">
      <header className="qs-screen-head">
        <h1 className="screen-title">Application Settings</h1>
        <p className="qs-muted">
          Configure appearance, theme color palette, navigation layout, keyboard shortcuts, desktop notifications, and synchronization defaults.
        </p>
      </header>
      <div className="settings-columns">
        <nav className="settings-nav" aria-label="Settings sections">
          {SUB_TABS.map((tab) => (
            <button
              key={tab.key}
              type="button"
              className={['settings-nav-button', activeSubTab === tab.key && 'settings-nav-active'].filter(Boolean).join(' ')}
              aria-current={activeSubTab === tab.key ? 'page' : undefined}
              onClick={() => setActiveSubTab(tab.key)}
            >
              {tab.icon}
              <span>{tab.label}</span>
            </button>
          ))}
        </nav>
        <div className="settings-panel">{panel()}</div>
      </div>
    </ScreenLayout>
  );
}
