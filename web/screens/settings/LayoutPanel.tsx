import type { ReactNode } from 'react';
import { Columns2, Layers, PanelLeft, PanelTop } from 'lucide-react';
import type { NavLayout } from '../../shell/preferences';
import { AlertBanner, Button, SettingsCard } from '../../shell/elements';
import { OptionCard, PanelHeading } from './OptionCard';

const LAYOUTS: Array<{ value: NavLayout; title: string; description: string; icon: ReactNode }> = [
  { value: 'sidebar', title: ' Sidebar Navigation', description: 'Collapsible mini/expanded sidebar and floating drawer. Top header tabs are hidden.', icon: <PanelLeft size={18} aria-hidden="true" /> },
  { value: 'top', title: ' Top Header Tabs', description: 'Classic horizontal tabs in the top header. Sidebar and hamburger menu are removed.', icon: <PanelTop size={18} aria-hidden="true" /> },
  { value: 'both', title: ' Combined (Top Tabs + Sidebar)', description: 'Both top header tabs and the collapsible sidebar navigation are available.', icon: <Columns2 size={18} aria-hidden="true" /> },
];

export interface LayoutPanelProps {
  navLayout: NavLayout;
  onNavLayoutChange: (layout: NavLayout) => void;
  isSidebarPinned: boolean;
  onToggleSidebarPin: () => void;
}

export function LayoutPanel({ navLayout, onNavLayoutChange, isSidebarPinned, onToggleSidebarPin }: LayoutPanelProps) {
  return (
    <div className="settings-subpanel">
      <PanelHeading
        title="Navigation & Layout Style"
        line="Choose how you navigate across Quillset. You can switch between a modern collapsible sidebar or classic top header tabs."
      />
      <SettingsCard title="Primary Navigation Mode" description="Select your preferred navigation layout for this device.">
        <div className="settings-option-grid" role="radiogroup" aria-label="Primary Navigation Mode">
          {LAYOUTS.map((layout) => (
            <OptionCard
              key={layout.value}
              checked={navLayout === layout.value}
              onSelect={() => onNavLayoutChange(layout.value)}
              icon={layout.icon}
              title={layout.title}
              description={layout.description}
            />
          ))}
        </div>
      </SettingsCard>

      {navLayout !== 'top' ? (
        <SettingsCard
          title="Sidebar Docking & Floating Drawer"
          description="Configure whether the sidebar is permanently docked beside your content or functions as an on-demand floating overlay drawer."
        >
          <div className="settings-option-grid" role="radiogroup" aria-label="Sidebar Docking">
            <OptionCard
              checked={isSidebarPinned}
              onSelect={() => {
                if (!isSidebarPinned) onToggleSidebarPin();
              }}
              icon={<PanelLeft size={18} aria-hidden="true" />}
              title=" Fixed Docked Sidebar"
              description="Sidebar stays pinned directly beside the workspace content. Workspace dynamically resizes to fit."
            />
            <OptionCard
              checked={!isSidebarPinned}
              onSelect={() => {
                if (isSidebarPinned) onToggleSidebarPin();
              }}
              icon={<Layers size={18} aria-hidden="true" />}
              title=" Floating Overlay Drawer"
              description="Sidebar slides out as an overlay above your workspace without shifting content, perfect for compact screens."
            />
          </div>
          <div className="settings-row">
            <div>
              <strong>Active Docking State</strong>
              <div className="qs-muted qs-small">Current Mode: {isSidebarPinned ? 'Docked beside content' : 'Floating Overlay Drawer'}</div>
            </div>
            <Button size="sm" variant={isSidebarPinned ? 'secondary' : 'primary'} onClick={onToggleSidebarPin}>
              {isSidebarPinned ? ' Switch to Floating Drawer' : ' Dock Sidebar to Layout'}
            </Button>
          </div>
          {!isSidebarPinned ? (
            <AlertBanner variant="info" title="How to access the Floating Drawer">
              In Floating Drawer mode, click the hamburger menu icon (☰) in the top-left header anytime or hover near the left edge to slide the drawer in and out.
            </AlertBanner>
          ) : null}
        </SettingsCard>
      ) : null}
    </div>
  );
}
