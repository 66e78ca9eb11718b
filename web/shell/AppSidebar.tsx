import { ChevronsLeft, ChevronsRight, Pin, PinOff, X } from 'lucide-react';
import { useEffect, useRef, type KeyboardEvent } from 'react';
import type { TabKey } from '../bridge/types';
import type { NavTab } from './navTabs';

export interface AppSidebarProps {
  form: 'docked' | 'drawer';
  isOpen?: boolean;
  /** Whether the open drawer moves the focus into itself (not when the pointer opened it). */
  takesFocus?: boolean;
  /** The drawer's pointer left it. */
  onPointerLeave?: () => void;
  isCollapsed: boolean;
  isPinned: boolean;
  tabs: NavTab[];
  activeTab: TabKey;
  appName: string;
  version: string;
  onSelectTab: (tab: TabKey) => void;
  onTogglePin: () => void;
  onToggleCollapse: () => void;
  onClose: () => void;
}

const FOCUSABLE = 'button:not([disabled]), [href], input, select, textarea, [tabindex]:not([tabindex="-1"])';

function SidebarContent(props: AppSidebarProps & { mini: boolean }) {
  const { form, mini, isPinned, tabs, activeTab, appName, version, onSelectTab, onTogglePin, onToggleCollapse, onClose, isCollapsed } = props;
  const collapseLabel = isCollapsed ? 'Expand sidebar' : 'Collapse sidebar';
  return (
    <>
      <div className="sidebar-head">
        <img className="sidebar-logo" src="/quillset-logo.png" alt="Quillset logo" width={24} height={24} title={mini ? `${appName} v${version}` : undefined} />
        {mini ? null : (
          <div className="sidebar-brand">
            <span className="sidebar-app-name">{appName}</span>
            <span className="sidebar-version">v{version}</span>
          </div>
        )}
      </div>
      <div className="sidebar-actions">
        <button
          type="button"
          className="sidebar-action"
          aria-label={isPinned ? 'Unpin sidebar' : 'Pin sidebar'}
          title={isPinned ? 'Unpin sidebar (switch to floating drawer)' : 'Pin sidebar to layout'}
          onClick={onTogglePin}
        >
          {isPinned ? <PinOff size={16} aria-hidden="true" /> : <Pin size={16} aria-hidden="true" />}
        </button>
        {form === 'docked' ? (
          <button type="button" className="sidebar-action" aria-label={collapseLabel} title={collapseLabel} onClick={onToggleCollapse}>
            {isCollapsed ? <ChevronsRight size={16} aria-hidden="true" /> : <ChevronsLeft size={16} aria-hidden="true" />}
          </button>
        ) : (
          <button type="button" className="sidebar-action" aria-label="Close sidebar drawer" title="Close" onClick={onClose}>
            <X size={16} aria-hidden="true" />
          </button>
        )}
      </div>
      <nav className="sidebar-nav" aria-label="Sidebar Navigation">
        <ul className="sidebar-menu">
          {tabs.map((tab) => {
            const Icon = tab.icon;
            const active = tab.key === activeTab;
            const count = tab.badgeCount ?? 0;
            return (
              <li key={tab.key}>
                <button
                  type="button"
                  data-tab={tab.key}
                  className={['sidebar-item', active && 'sidebar-item-active'].filter(Boolean).join(' ')}
                  aria-label={tab.ariaLabel}
                  aria-current={active ? 'page' : undefined}
                  aria-disabled={tab.disabled || undefined}
                  title={mini ? (tab.tooltipText ?? tab.label) : tab.tooltipText}
                  onClick={() => {
                    if (!tab.disabled) onSelectTab(tab.key);
                  }}
                >
                  <Icon size={18} aria-hidden="true" />
                  {mini ? (
                    count > 0 ? <span className="sidebar-count-bubble">{count}</span> : null
                  ) : (
                    <>
                      <span className="sidebar-item-label">{tab.label}</span>
                      {count > 0 ? <span className={['sidebar-badge', active && 'sidebar-badge-active'].filter(Boolean).join(' ')}>{count}</span> : null}
                    </>
                  )}
                </button>
              </li>
            );
          })}
        </ul>
      </nav>
      {form === 'docked' ? (
        <div className="sidebar-foot">
          <button type="button" className="sidebar-collapse-toggle" aria-label={collapseLabel} onClick={onToggleCollapse}>
            {isCollapsed ? <ChevronsRight size={16} aria-hidden="true" /> : <ChevronsLeft size={16} aria-hidden="true" />}
            {mini ? null : <span>Collapse Sidebar</span>}
          </button>
        </div>
      ) : null}
    </>
  );
}

export function AppSidebar(props: AppSidebarProps) {
  const panelRef = useRef<HTMLDivElement>(null);
  const { form, isOpen = false, takesFocus = true, onClose, onPointerLeave } = props;

  // The drawer takes the focus when it opens and keeps it inside until it closes.
  useEffect(() => {
    if (form !== 'drawer' || !isOpen || !takesFocus) return;
    const panel = panelRef.current;
    const first = panel?.querySelector<HTMLElement>('.sidebar-item[aria-current="page"]') ?? panel?.querySelector<HTMLElement>(FOCUSABLE);
    first?.focus();
  }, [form, isOpen, takesFocus]);

  if (form === 'docked') {
    return (
      <aside className={['app-sidebar', 'sidebar-docked', props.isCollapsed && 'sidebar-mini'].filter(Boolean).join(' ')}>
        <SidebarContent {...props} mini={props.isCollapsed} />
      </aside>
    );
  }

  if (!isOpen) return null;

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === 'Escape') {
      event.stopPropagation();
      onClose();
      return;
    }
    if (event.key !== 'Tab') return;
    const focusable = [...(panelRef.current?.querySelectorAll<HTMLElement>(FOCUSABLE) ?? [])];
    if (focusable.length === 0) return;
    const first = focusable[0];
    const last = focusable[focusable.length - 1];
    if (event.shiftKey && document.activeElement === first) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && document.activeElement === last) {
      event.preventDefault();
      first.focus();
    }
  };

  return (
    <div className="sidebar-drawer-root">
      <div className="sidebar-drawer-mask" data-testid="drawer-mask" onClick={onClose} />
      <div ref={panelRef} className="app-sidebar sidebar-drawer" role="dialog" aria-modal="true" aria-label="Navigation Drawer" onKeyDown={onKeyDown} onMouseLeave={onPointerLeave}>
        <SidebarContent {...props} isCollapsed={false} mini={false} />
      </div>
    </div>
  );
}
