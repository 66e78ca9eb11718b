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

interface StripState {
  left: boolean;
  right: boolean;
  // Short labels in place of long ones: the long ones do not fit.
  compact: boolean;
}

function sameState(a: StripState, b: StripState): boolean {
  return a.left === b.left && a.right === b.right && a.compact === b.compact;
}

function TabStrip({ tabs, activeTab, onSelectTab }: Pick<AppHeaderProps, 'tabs' | 'activeTab' | 'onSelectTab'>) {
  const navRef = useRef<HTMLElement>(null);
  const stripRef = useRef<HTMLDivElement>(null);
  // The width the tabs need with their long labels, measured while they showed.
  const longWidth = useRef(0);
  const [state, setState] = useState<StripState>({ left: false, right: false, compact: false });
  const projectCount = tabs.find((tab) => tab.key === 'projects')?.badgeCount ?? 0;

  const measure = useCallback(() => {
    const strip = stripRef.current;
    const nav = navRef.current;
    if (!strip || !nav) return;
    setState((previous) => {
      let compact = previous.compact;
      if (!compact && strip.scrollWidth - strip.clientWidth > SCROLL_SLACK) {
        longWidth.current = strip.scrollWidth;
        compact = true;
      } else if (compact && nav.clientWidth >= longWidth.current) {
        compact = false;
      }
      const next = {
        left: strip.scrollLeft > SCROLL_SLACK,
        right: strip.scrollWidth - strip.clientWidth - strip.scrollLeft > SCROLL_SLACK,
        compact,
      };
      return sameState(previous, next) ? previous : next;
    });
  }, []);

  // A new project count changes a label: the long labels are tried again.
  useLayoutEffect(() => {
    setState((previous) => (previous.compact ? { ...previous, compact: false } : previous));
  }, [projectCount]);
  // After every change of labels or arrows, the strip is measured again before it is painted.
  useLayoutEffect(measure, [measure, projectCount, state.compact]);

  useEffect(() => {
    const strip = stripRef.current;
    const nav = navRef.current;
    if (!strip || !nav) return undefined;
    window.addEventListener('resize', measure);
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(measure) : undefined;
    observer?.observe(strip);
    observer?.observe(nav);
    return () => {
      window.removeEventListener('resize', measure);
      observer?.disconnect();
    };
  }, [measure]);

  const scrolls = state.left || state.right;
  useEffect(() => {
    const active = stripRef.current?.querySelector<HTMLElement>(`[data-tab="${activeTab}"]`);
    active?.scrollIntoView?.({ behavior: 'smooth', block: 'nearest', inline: 'nearest' });
  }, [activeTab, state.compact, scrolls]);

  const scrollBy = (delta: number) => stripRef.current?.scrollBy?.({ left: delta, behavior: 'smooth' });

  // While the strip scrolls, both arrows keep their place (one may be hidden), so the
  // strip's width does not change under a tab that was just scrolled into view.
  const arrow = (side: 'left' | 'right') => {
    const shown = side === 'left' ? state.left : state.right;
    if (!shown && !scrolls) return null;
    const Icon = side === 'left' ? ChevronLeft : ChevronRight;
    return (
      <button
        type="button"
        className="header-scroll-arrow"
        aria-label={`Scroll navigation tabs ${side}`}
        title={`Scroll tabs ${side}`}
        data-reserved={shown ? undefined : 'true'}
        onClick={() => scrollBy(side === 'left' ? -SCROLL_STEP : SCROLL_STEP)}
      >
        <Icon size={14} aria-hidden="true" />
      </button>
    );
  };

  return (
    <nav className={['header-nav', state.compact && 'header-nav-compact'].filter(Boolean).join(' ')} aria-label="Main Navigation" ref={navRef}>
      {arrow('left')}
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
      {arrow('right')}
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
