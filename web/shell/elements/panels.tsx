import { AlertCircle, AlertTriangle, CheckCircle2, FolderOpen, Info, X } from 'lucide-react';
import type { CSSProperties, ReactNode } from 'react';

export type AlertVariant = 'info' | 'warning' | 'error' | 'success';

const ALERT_ICONS = { info: Info, warning: AlertTriangle, error: AlertCircle, success: CheckCircle2 };

export interface AlertBannerProps {
  variant?: AlertVariant;
  title?: ReactNode;
  children?: ReactNode;
  onClose?: () => void;
  className?: string;
  style?: CSSProperties;
}

// A message that opens with its own mark ("✓ Synced") is not given a second one.
const OWN_MARK = /^[✓✅⚡⚠]/u;

export function AlertBanner({ variant = 'info', title, children, onClose, className, style, ...rest }: AlertBannerProps) {
  const Icon = ALERT_ICONS[variant] ?? Info;
  const ownMark = !title && typeof children === 'string' && OWN_MARK.test(children);
  return (
    <div role="alert" className={['alert-banner', `alert-banner--${variant}`, variant, className].filter(Boolean).join(' ')} style={style} {...rest}>
      {ownMark ? null : <Icon size={16} aria-hidden="true" className="alert-banner-icon" />}
      <div className="alert-banner-body">
        {title ? (
          <>
            <strong>{title}</strong>{' '}
          </>
        ) : null}
        {children}
      </div>
      {onClose ? (
        <button type="button" className="alert-banner-close" aria-label="Close alert" title="Dismiss" onClick={onClose}>
          <X size={14} aria-hidden="true" />
        </button>
      ) : null}
    </div>
  );
}

export interface EmptyStateProps {
  icon?: ReactNode;
  title?: ReactNode;
  description?: ReactNode;
  children?: ReactNode;
  className?: string;
}

export function EmptyState({ icon, title, description, children, className, ...rest }: EmptyStateProps) {
  return (
    <div className={['empty-state-view', className].filter(Boolean).join(' ')} {...rest}>
      <div className="empty-state-icon">{icon ?? <FolderOpen size={40} aria-hidden="true" />}</div>
      {title ? <h3 className="empty-state-title">{title}</h3> : null}
      {typeof description === 'string' ? <p className="empty-state-description">{description}</p> : description}
      {children ? <div className="empty-state-actions">{children}</div> : null}
    </div>
  );
}

export interface SettingsCardProps {
  icon?: ReactNode;
  title?: ReactNode;
  description?: ReactNode;
  headerAction?: ReactNode;
  children?: ReactNode;
  className?: string;
}

export function SettingsCard({ icon, title, description, headerAction, children, className, ...rest }: SettingsCardProps) {
  const hasHeader = Boolean(title || icon || description);
  return (
    <section className={['settings-card', className].filter(Boolean).join(' ')} {...rest}>
      {hasHeader ? (
        <div className="settings-card-header">
          {icon ? <span className="settings-card-icon">{icon}</span> : null}
          <div className="settings-card-heading">
            {title ? <h3 className="settings-card-title">{title}</h3> : null}
            {description ? <p className="settings-card-description">{description}</p> : null}
          </div>
          {headerAction ? <div className="settings-card-action">{headerAction}</div> : null}
        </div>
      ) : null}
      <div className="settings-card-body">{children}</div>
    </section>
  );
}

export interface SettingToggleRowProps {
  id: string;
  label: ReactNode;
  description?: ReactNode;
  checked: boolean;
  onChange: (checked: boolean) => void;
  disabled?: boolean;
  master?: boolean;
  className?: string;
}

export function SettingToggleRow({ id, label, description, checked, onChange, disabled = false, master = false, className, ...rest }: SettingToggleRowProps) {
  return (
    <div className={['setting-toggle-row', master && 'master-toggle', className].filter(Boolean).join(' ')} {...rest}>
      <div className="setting-toggle-text">
        <label htmlFor={id} className="setting-toggle-label">
          {label}
        </label>
        {description ? <p className="setting-toggle-description">{description}</p> : null}
      </div>
      <input id={id} type="checkbox" className="setting-toggle-input" checked={checked} disabled={disabled} onChange={(event) => onChange(event.target.checked)} />
    </div>
  );
}
