import type { ReactNode } from 'react';

/** One choice of a radio group drawn as a card; a click on the chosen card still reaches `onSelect`. */
export function OptionCard({ checked, onSelect, icon, title, description }: { checked: boolean; onSelect: () => void; icon?: ReactNode; title: ReactNode; description: ReactNode }) {
  return (
    <button type="button" role="radio" aria-checked={checked} className={['settings-option-card', checked && 'settings-option-active'].filter(Boolean).join(' ')} onClick={onSelect}>
      {icon ? <span className="settings-option-icon">{icon}</span> : null}
      <span className="settings-option-text">
        <span className="settings-option-title">
          {title}
          {checked ? <span className="qs-badge qs-badge-blue">Active</span> : null}
        </span>
        <span className="settings-option-description">{description}</span>
      </span>
    </button>
  );
}

export function PanelHeading({ title, line }: { title: string; line: string }) {
  return (
    <div className="settings-panel-head">
      <h2>{title}</h2>
      <p className="qs-muted">{line}</p>
    </div>
  );
}
