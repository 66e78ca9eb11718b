import type { ReactNode } from 'react';
import { Check, Monitor, Moon, RotateCcw, Sun } from 'lucide-react';
import { Button, SettingsCard } from '../../shell/elements';
import { useAppTheme, type ThemeMode } from '../../theme/AppThemeProvider';
import { ACCENT_PRESETS } from '../../theme/accent';
import { OptionCard, PanelHeading } from './OptionCard';

const COLOR_MODES: Array<{ value: ThemeMode; title: string; description: string; icon: ReactNode }> = [
  { value: 'dark', title: 'Dark Mode', description: 'Sleek, high-contrast dark aesthetic tailored for low-light developer workflows.', icon: <Moon size={18} aria-hidden="true" /> },
  { value: 'light', title: 'Light Mode', description: 'Clean, high-clarity light theme with crisp borders and optimal daytime readability.', icon: <Sun size={18} aria-hidden="true" /> },
  {
    value: 'system',
    title: 'System Default',
    description: 'Automatically synchronize appearance with your macOS, Windows, or Linux system preferences.',
    icon: <Monitor size={18} aria-hidden="true" />,
  },
];

const CUSTOM_SWATCH = 'linear-gradient(135deg, #f43f5e, #a855f7, #3b82f6, #10b981)';
const SIX_HEX_DIGITS = /^#?[0-9a-fA-F]{6}$/;

const withHash = (text: string) => (text.startsWith('#') ? text : `#${text}`);

/** The colour a typed custom field applies, or none while it is not six hexadecimal digits. */
export function customColourOf(text: string): string | null {
  return SIX_HEX_DIGITS.test(text) ? withHash(text) : null;
}

export function AppearancePanel({ customHexInput, onCustomHexInput }: { customHexInput: string; onCustomHexInput: (text: string) => void }) {
  const { theme, setTheme, accentColor, setAccentColor, activeAccent, isDark } = useAppTheme();

  const typeHex = (text: string) => {
    onCustomHexInput(text);
    const colour = customColourOf(text);
    if (colour) setAccentColor('custom', colour);
  };

  return (
    <div className="settings-subpanel">
      <PanelHeading
        title="Appearance & Theme"
        line="Customize how Quillset looks on your screen. Theme and color palette choices are saved permanently to your device settings."
      />
      <SettingsCard title="Color Mode" description="Choose between Dark, Light, or follow your Operating System preference.">
        <div className="settings-option-grid" role="radiogroup" aria-label="Color Mode">
          {COLOR_MODES.map((mode) => (
            <OptionCard key={mode.value} checked={theme === mode.value} onSelect={() => setTheme(mode.value)} icon={mode.icon} title={mode.title} description={mode.description} />
          ))}
        </div>
      </SettingsCard>

      <SettingsCard
        title="Accent & Brand Color"
        description="Select a signature accent color scheme applied across buttons, indicators, tabs, and focus highlights in both Light and Dark modes."
      >
        <div className="settings-option-grid" role="radiogroup" aria-label="Accent & Brand Color">
          {ACCENT_PRESETS.map((preset) => (
            <OptionCard
              key={preset.id}
              checked={accentColor === preset.id}
              onSelect={() => setAccentColor(preset.id)}
              icon={<span className="settings-swatch" style={{ background: preset.previewColor }} />}
              title={preset.name}
              description={preset.description}
            />
          ))}
          <OptionCard
            checked={accentColor === 'custom'}
            onSelect={() => setAccentColor('custom', customHexInput)}
            icon={<span className="settings-swatch" style={{ background: CUSTOM_SWATCH }} />}
            title="Custom Hex"
            description="Choose any custom brand color with tailored light & dark variations."
          />
        </div>
        {accentColor === 'custom' ? (
          <div className="settings-custom-picker">
            <strong>Custom Brand Color Picker:</strong>
            <div className="qs-row">
              <input
                type="color"
                aria-label="Custom color swatch"
                title="Click to open native color picker"
                value={withHash(customHexInput)}
                onChange={(event) => {
                  onCustomHexInput(event.target.value);
                  setAccentColor('custom', event.target.value);
                }}
              />
              <input
                className="qs-input settings-hex-input"
                aria-label="Custom hex color"
                placeholder="#1F6FEB"
                maxLength={7}
                value={customHexInput}
                onChange={(event) => typeHex(event.target.value)}
              />
            </div>
            <p className="qs-muted qs-small">Type any 6-digit hex code or use the color swatch. Light and dark contrasts are automatically generated.</p>
          </div>
        ) : null}
      </SettingsCard>

      <div className="settings-preview">
        <div className="qs-row qs-space-between">
          <strong>{`Live Theme Preview (${isDark ? 'Dark Mode' : 'Light Mode'} + ${activeAccent.name})`}</strong>
          {accentColor !== 'blue' ? (
            <Button variant="link" size="xs" leftIcon={<RotateCcw size={12} aria-hidden="true" />} onClick={() => setAccentColor('blue')}>
              {' Reset to Classic Blue'}
            </Button>
          ) : null}
        </div>
        <div className="qs-row settings-preview-samples">
          <Button variant="primary" size="sm">
            Primary Action
          </Button>
          <Button size="sm">Secondary Button</Button>
          <span className="settings-preview-badge">
            <Check size={12} aria-hidden="true" /> Synced &amp; Active
          </span>
          <span className="settings-preview-tab">Active Workspace Tab</span>
        </div>
      </div>
    </div>
  );
}
