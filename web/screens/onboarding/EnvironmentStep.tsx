import type { NavLayout } from '../../shell/preferences';
import { useAppTheme, type ThemeMode } from '../../theme/AppThemeProvider';
import { ACCENT_PRESETS } from '../../theme/accent';

const VALUE_CARDS: Array<[string, string]> = [
  ['Developer & Project First', 'Your AI instructions, skills, rules, and prompts follow you and your project—never locked to one vendor.'],
  ['Zero Proprietary Backend', 'You own your data. Context is synced directly to your own GitHub repository.'],
  ['Deterministic 3-Way Sync', 'Strict reconciliation halts silent overwrites. Automatic secret filtering keeps keys and tokens safe.'],
];

function Segmented<T extends string>({ label, value, options, onChange }: { label: string; value: T; options: Array<[T, string]>; onChange: (value: T) => void }) {
  return (
    <div role="radiogroup" aria-label={label} className="onb-segmented">
      {options.map(([key, text]) => (
        <button key={key} type="button" role="radio" aria-checked={value === key} className={value === key ? 'selected' : undefined} onClick={() => onChange(key)}>
          {text}
        </button>
      ))}
    </div>
  );
}

export function EnvironmentStep({ navLayout, onNavLayout }: { navLayout: NavLayout; onNavLayout: (layout: NavLayout) => void }) {
  const { theme, setTheme, accentColor, setAccentColor } = useAppTheme();
  return (
    <section className="onb-step">
      <h2>Welcome to Quillset</h2>
      <p className="qs-muted">Universal, secure developer context synchronization across AI coding assistants, machines, and user-owned storage providers.</p>
      <div className="onb-value-cards">
        {VALUE_CARDS.map(([title, text]) => (
          <div key={title} className="onb-value-card">
            <h3>{title}</h3>
            <p className="qs-small">{text}</p>
          </div>
        ))}
      </div>
      <div className="onb-appearance">
        <h3>Customize Workspace Appearance &amp; Layout</h3>
        <div className="onb-setting">
          <span>Color Mode</span>
          <Segmented<ThemeMode>
            label="Color Mode"
            value={theme}
            options={[
              ['dark', 'Dark'],
              ['light', 'Light'],
              ['system', 'System'],
            ]}
            onChange={setTheme}
          />
        </div>
        <div className="onb-setting">
          <span>Navigation Style</span>
          {/* A stored "both" matches neither option. */}
          <Segmented<NavLayout>
            label="Navigation Style"
            value={navLayout}
            options={[
              ['sidebar', 'Sidebar'],
              ['top', 'Top Tabs'],
            ]}
            onChange={onNavLayout}
          />
        </div>
        <div className="onb-setting">
          <span>Accent Palette:</span>
          <div className="onb-swatches">
            {ACCENT_PRESETS.map((preset) => (
              <button
                key={preset.id}
                type="button"
                className={`onb-swatch${accentColor === preset.id ? ' selected' : ''}`}
                style={{ background: preset.previewColor }}
                title={preset.name}
                aria-label={`Select accent ${preset.name}`}
                aria-pressed={accentColor === preset.id}
                onClick={() => setAccentColor(preset.id)}
              />
            ))}
          </div>
        </div>
      </div>
    </section>
  );
}
