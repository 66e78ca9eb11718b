export interface AccentTokens {
  primary: string;
  primaryHover: string;
  primaryActive: string;
  primarySubtle: string;
  primaryBorder: string;
  focusRing: string;
  btnPrimaryBg: string;
  btnPrimaryHoverBg: string;
}

export interface AccentPreset {
  id: string;
  name: string;
  description: string;
  previewColor: string;
  dark: AccentTokens;
  light: AccentTokens;
}

export const DEFAULT_ACCENT_ID = 'blue';
export const DEFAULT_CUSTOM_ACCENT = '#1f6feb';
const FALLBACK_RGB: Rgb = [31, 111, 235];

type Rgb = [number, number, number];

export function parseHexColor(text: string): Rgb {
  let hex = text.replace('#', '').trim();
  if (hex.length === 3) hex = [...hex].map((digit) => digit + digit).join('');
  if (!/^[0-9a-fA-F]{6}$/.test(hex)) return [...FALLBACK_RGB];
  return [0, 2, 4].map((start) => parseInt(hex.slice(start, start + 2), 16)) as Rgb;
}

export function formatHexColor(r: number, g: number, b: number): string {
  return `#${[r, g, b]
    .map((channel) => Math.min(255, Math.max(0, Math.round(channel))).toString(16).padStart(2, '0'))
    .join('')}`;
}

export function shiftHexColor(text: string, delta: number): string {
  const [r, g, b] = parseHexColor(text);
  return formatHexColor(r + delta, g + delta, b + delta);
}

function rgba([r, g, b]: Rgb, alpha: number): string {
  return `rgba(${r}, ${g}, ${b}, ${alpha})`;
}

// The preset tables give the solid colours; the translucent ones derive from `primary`.
function presetTokens(
  primary: string,
  primaryHover: string,
  primaryActive: string,
  btnPrimaryBg: string,
  btnPrimaryHoverBg: string,
  subtleAlpha: number,
): AccentTokens {
  const rgb = parseHexColor(primary);
  return {
    primary,
    primaryHover,
    primaryActive,
    primarySubtle: rgba(rgb, subtleAlpha),
    primaryBorder: rgba(rgb, 0.35),
    focusRing: `0 0 0 3px ${rgba(rgb, 0.35)}`,
    btnPrimaryBg,
    btnPrimaryHoverBg,
  };
}

type Solid = [string, string, string, string, string];

function preset(id: string, name: string, description: string, previewColor: string, dark: Solid, light: Solid): AccentPreset {
  return { id, name, description, previewColor, dark: presetTokens(...dark, 0.15), light: presetTokens(...light, 0.12) };
}

export const ACCENT_PRESETS: readonly AccentPreset[] = [
  preset('blue', 'Classic Blue', 'Original developer blue with high clarity and balance', '#388bfd',
    ['#388bfd', '#58a6ff', '#1f6feb', '#1f6feb', '#388bfd'], ['#0969da', '#0550ae', '#043d84', '#0969da', '#0550ae']),
  preset('green', 'Emerald Green', 'Vibrant emerald green inspired by verified sync & growth', '#2ea043',
    ['#3fb950', '#56d364', '#2ea043', '#238636', '#2ea043'], ['#1a7f37', '#116329', '#0c4a1e', '#1a7f37', '#116329']),
  preset('purple', 'Electric Purple', 'Creative violet & purple for high-focus AI agent workflows', '#a371f7',
    ['#bc8cff', '#d2a8ff', '#8957e5', '#8957e5', '#a371f7'], ['#8250df', '#6639ba', '#51249f', '#8250df', '#6639ba']),
  preset('amber', 'Sunset Amber', 'Warm amber & golden glow providing energetic warmth', '#f59e0b',
    ['#f59e0b', '#fbbf24', '#d97706', '#d97706', '#f59e0b'], ['#d97706', '#b45309', '#92400e', '#d97706', '#b45309']),
  preset('rose', 'Rose Crimson', 'Bold rose & crimson with modern energetic contrast', '#f43f5e',
    ['#fb7185', '#fda4af', '#e11d48', '#e11d48', '#f43f5e'], ['#e11d48', '#be123c', '#9f1239', '#e11d48', '#be123c']),
  preset('cyan', 'Cyan Teal', 'Futuristic cyan & teal evoking high-tech precision', '#06b6d4',
    ['#22d3ee', '#67e8f9', '#0891b2', '#0891b2', '#06b6d4'], ['#0891b2', '#0e7490', '#155e75', '#0891b2', '#0e7490']),
];

export function createCustomAccent(colour: string): AccentPreset {
  const [r, g, b] = parseHexColor(colour);
  const base = formatHexColor(r, g, b);
  const shift = (delta: number) => shiftHexColor(base, delta);
  const rgb: Rgb = [r, g, b];
  return {
    id: 'custom',
    name: 'Custom Color',
    description: 'Custom user-selected accent color applied across all screens',
    previewColor: base,
    dark: {
      primary: shift(20),
      primaryHover: shift(45),
      primaryActive: base,
      primarySubtle: rgba(rgb, 0.18),
      primaryBorder: rgba(rgb, 0.4),
      focusRing: `0 0 0 3px ${rgba(rgb, 0.35)}`,
      btnPrimaryBg: base,
      btnPrimaryHoverBg: shift(25),
    },
    light: {
      primary: shift(-15),
      primaryHover: shift(-35),
      primaryActive: shift(-55),
      primarySubtle: rgba(rgb, 0.12),
      primaryBorder: rgba(rgb, 0.35),
      focusRing: `0 0 0 3px ${rgba(rgb, 0.35)}`,
      btnPrimaryBg: shift(-10),
      btnPrimaryHoverBg: shift(-30),
    },
  };
}

export function resolveAccent(id: string, customColour: string): AccentPreset {
  if (id === 'custom') return createCustomAccent(customColour || DEFAULT_CUSTOM_ACCENT);
  return ACCENT_PRESETS.find((candidate) => candidate.id === id) ?? ACCENT_PRESETS[0];
}
