import { ChevronLeft, ChevronRight, Menu } from 'lucide-react';
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type Ref } from 'react';
import type { TabKey } from '../bridge/types';
import type { NavTab } from './navTabs';

export interface AppHeaderProps {
  appName: string;
  version: string;
  tabs: NavTab[];
  activeTab: TabKey;
  onSelectTab: (tab: TabKey) => void;
  showTabs: boolean;
  hasSidebar: boolean;
  isSidebarPinned: boolean;
  isSidebarCollapsed: boolean;
  isDrawerOpen: boolean;
  onMenuButton: () => void;
  isDiscovering: boolean;
  menuButtonRef?: Ref<HTMLButtonElement>;
}

const SCROLL_STEP = 180;
const SCROLL_SLACK = 2;

function menuTooltip(pinned: boolean, collapsed: boolean, drawerOpen: boolean): string {
  if (pinned) return collapsed ? 'Expand sidebar (Pinned)' : 'Collapse sidebar (Pinned)';
  return drawerOpen ? 'Close navigation drawer' : 'Open navigation menu';
}

function TabStrip({ tabs, activeTab, onSelectTab }: Pick<AppHeaderProps, 'tabs' | 'activeTab' | 'onSelectTab'>) {
  const stripRef = useRef<HTMLDivElement>(null);
  const [canScroll, setCanScroll] = useState({ left: false, right: false });
  const projectCount = tabs.find((tab) => tab.key === 'projects')?.badgeCount ?? 0;

  const measure = useCallback(() => {
    const strip = stripRef.current;
    if (!strip) return;
    const left = strip.scrollLeft > SCROLL_SLACK;
    const right = strip.scrollWidth - strip.clientWidth - strip.scrollLeft > SCROLL_SLACK;
    setCanScroll((previous) => (previous.left === left && previous.right === right ? previous : { left, right }));
  }, []);

  useLayoutEffect(measure, [measure, projectCount]);

  useEffect(() => {
    const strip = stripRef.current;
    if (!strip) return undefined;
    window.addEventListener('resize', measure);
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(measure) : undefined;
    observer?.observe(strip);
    return () => {
      window.removeEventListener('resize', measure);
      observer?.disconnect();
    };
  }, [measure]);

  useEffect(() => {
    const active = stripRef.current?.querySelector<HTMLElement>(`[data-tab="${activeTab}"]`);
    active?.scrollIntoView?.({ behavior: 'smooth', block: 'nearest', inline: 'nearest' });
  }, [activeTab]);

  const scrollBy = (delta: number) => stripRef.current?.scrollBy?.({ left: delta, behavior: 'smooth' });

  return (
    <nav className="header-nav" aria-label="Main Navigation">
      {canScroll.left ? (
        <button type="button" className="header-scroll-arrow" aria-label="Scroll navigation tabs left" title="Scroll tabs left" onClick={() => scrollBy(-SCROLL_STEP)}>
          <ChevronLeft size={14} aria-hidden="true" />
        </button>
      ) : null}
      <div className="header-tabs" ref={stripRef} onScroll={measure}>
        {tabs.map((tab) => {
          const Icon = tab.icon;
          const label = tab.key === 'projects' ? `Projects (${tab.badgeCount ?? 0})` : tab.label;
          return (
            <button
              key={tab.key}
              type="button"
              data-tab={tab.key}
              className={['header-tab', tab.key === activeTab && 'header-tab-active'].filter(Boolean).join(' ')}
              aria-label={tab.ariaLabel}
              aria-current={tab.key === activeTab ? 'page' : undefined}
              title={tab.tooltipText}
              disabled={tab.disabled}
              onClick={() => onSelectTab(tab.key)}
            >
              <Icon size={14} aria-hidden="true" />
              {tab.shortLabel ? (
                <>
                  <span className="tab-label-long">{label}</span>
                  <span className="tab-label-short">{tab.shortLabel}</span>
                </>
              ) : (
                <span>{label}</span>
              )}
            </button>
          );
        })}
      </div>
      {canScroll.right ? (
        <button type="button" className="header-scroll-arrow" aria-label="Scroll navigation tabs right" title="Scroll tabs right" onClick={() => scrollBy(SCROLL_STEP)}>
          <ChevronRight size={14} aria-hidden="true" />
        </button>
      ) : null}
    </nav>
  );
}

export function AppHeader(props: AppHeaderProps) {
  const { appName, version, showTabs, hasSidebar, isSidebarPinned, isSidebarCollapsed, isDrawerOpen, onMenuButton, isDiscovering, menuButtonRef } = props;
  const tooltip = menuTooltip(isSidebarPinned, isSidebarCollapsed, isDrawerOpen);
  return (
    <header className="app-header" role="banner">
      <div className="header-title-area">
        {hasSidebar ? (
          <button
            ref={menuButtonRef}
            type="button"
            className="header-menu-button"
            aria-label="Toggle navigation menu"
            aria-expanded={isSidebarPinned ? !isSidebarCollapsed : isDrawerOpen}
            title={tooltip}
            onClick={onMenuButton}
          >
            <Menu size={18} aria-hidden="true" />
          </button>
        ) : null}
        <img className="header-logo" src="/quillset-logo.png" alt="Quillset logo" width={24} height={24} />
        <span className="header-app-name">{appName}</span>
        <span className="header-subtitle">by Corvanta</span>
        <span className="header-version-badge">v{version}</span>
      </div>
      {showTabs ? <TabStrip tabs={props.tabs} activeTab={props.activeTab} onSelectTab={props.onSelectTab} /> : null}
      {isDiscovering ? <div className="header-progress-beam" role="progressbar" aria-label="Synchronizing and discovering remote workspaces" /> : null}
    </header>
  );
}
