// Brings a typed key combination into the canonical form the back end stores:
// modifiers in the order CommandOrControl, Alt, Shift, Super, then one key, joined by "+".

const MODIFIER_ORDER = ['CommandOrControl', 'Alt', 'Shift', 'Super'] as const;
type Modifier = (typeof MODIFIER_ORDER)[number];

const MODIFIER_NAMES: Record<string, Modifier> = {
  ctrl: 'CommandOrControl',
  control: 'CommandOrControl',
  cmd: 'CommandOrControl',
  command: 'CommandOrControl',
  commandorcontrol: 'CommandOrControl',
  cmdorctrl: 'CommandOrControl',
  alt: 'Alt',
  option: 'Alt',
  opt: 'Alt',
  shift: 'Shift',
  super: 'Super',
  meta: 'Super',
  win: 'Super',
  windows: 'Super',
};

export function normalizeKeyCombination(text: string): string {
  const held = new Set<Modifier>();
  let key: string | undefined;
  for (const raw of text.split('+')) {
    const piece = raw.trim();
    if (piece === '') continue;
    const modifier = MODIFIER_NAMES[piece.toLowerCase()];
    if (modifier) held.add(modifier);
    else key = piece.length === 1 ? piece.toUpperCase() : piece[0].toUpperCase() + piece.slice(1);
  }
  if (key === undefined) throw new Error('Key combination must include at least one non-modifier key');
  return [...MODIFIER_ORDER.filter((modifier) => held.has(modifier)), key].join('+');
}
