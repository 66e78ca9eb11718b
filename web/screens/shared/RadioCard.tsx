/** A selectable card: a radio button, a bold title and a line of description. */
export function RadioCard({ name, checked, onSelect, title, description }: { name: string; checked: boolean; onSelect: () => void; title: string; description: string }) {
  return (
    <label className={['qs-mode-card', checked && 'qs-active'].filter(Boolean).join(' ')}>
      <input type="radio" name={name} checked={checked} onChange={onSelect} />
      <span>
        <strong>{title}</strong>
        <span className="qs-block qs-muted qs-small">{description}</span>
      </span>
    </label>
  );
}
