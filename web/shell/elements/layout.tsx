import { forwardRef, type CSSProperties, type ElementType, type HTMLAttributes } from 'react';

type Length = number | string;
const px = (value: Length | undefined) => (typeof value === 'number' ? `${value}px` : value);

export type ScrollMode = boolean | 'y' | 'auto' | 'x' | 'both' | 'hidden' | 'none' | (string & {});

export interface ScreenLayoutProps extends HTMLAttributes<HTMLElement> {
  scrollable?: ScrollMode;
  maxWidth?: 'compact' | 'standard' | 'wide' | 'full' | number | (string & {});
  padded?: boolean;
  gap?: Length;
  as?: ElementType;
}

function screenScrollClass(scrollable: ScrollMode): string {
  if (scrollable === false || scrollable === 'hidden' || scrollable === 'none') return 'screen-scroll-none';
  if (scrollable === 'x') return 'screen-scroll-x';
  if (scrollable === 'both') return 'screen-scroll-both';
  return 'screen-scroll-y';
}

const WIDTH_PRESETS = new Set(['compact', 'standard', 'wide', 'full']);

/** The outer box of every screen. */
export const ScreenLayout = forwardRef<HTMLElement, ScreenLayoutProps>(function ScreenLayout(
  { scrollable = true, maxWidth, padded = false, gap, as: Component = 'div', className, style, children, ...rest },
  ref,
) {
  const preset = typeof maxWidth === 'string' && WIDTH_PRESETS.has(maxWidth) ? maxWidth : undefined;
  const classes = [
    'screen-layout',
    screenScrollClass(scrollable),
    preset && `screen-width-${preset}`,
    maxWidth !== undefined && 'screen-centered',
    padded && 'screen-padded',
    className,
  ]
    .filter(Boolean)
    .join(' ');
  const merged: CSSProperties = {
    ...(maxWidth !== undefined && !preset ? { maxWidth: px(maxWidth) } : {}),
    ...(gap !== undefined ? { gap: px(gap) } : {}),
    ...style,
  };
  return (
    <Component ref={ref} className={classes} style={merged} {...rest}>
      {children}
    </Component>
  );
});
ScreenLayout.displayName = 'ScreenLayout';

export interface ScrollWrapperProps extends HTMLAttributes<HTMLElement> {
  heightMode?: 'container' | 'viewport' | 'full' | 'auto';
  height?: Length;
  maxHeight?: Length;
  minHeight?: Length;
  offset?: Length;
  direction?: string;
  scrollable?: ScrollMode;
  scrollbar?: 'default' | 'thin' | 'hidden' | 'none';
  padded?: boolean | Length;
  flex?: boolean | 'column' | 'row';
  gap?: Length;
  smooth?: boolean;
  as?: ElementType;
}

function scrollDirection(direction: string | undefined, scrollable: ScrollMode): 'x' | 'y' | 'both' | 'none' {
  let chosen: string;
  if (direction !== undefined) chosen = direction;
  else if (scrollable === false || scrollable === 'none' || scrollable === 'hidden') chosen = 'none';
  else if (typeof scrollable === 'string') chosen = scrollable;
  else chosen = 'y';
  if (chosen === 'x' || chosen === 'horizontal') return 'x';
  if (chosen === 'both') return 'both';
  if (chosen === 'none' || chosen === 'hidden') return 'none';
  return 'y';
}

const OVERFLOW: Record<string, CSSProperties> = {
  x: { overflowX: 'auto', overflowY: 'hidden' },
  y: { overflowX: 'hidden', overflowY: 'auto' },
  both: { overflow: 'auto' },
  none: { overflow: 'hidden' },
};

/** A scroll area inside a screen or dialog. */
export const ScrollWrapper = forwardRef<HTMLElement, ScrollWrapperProps>(function ScrollWrapper(
  {
    heightMode = 'container',
    height,
    maxHeight,
    minHeight = 0,
    offset,
    direction,
    scrollable = true,
    scrollbar = 'default',
    padded = false,
    flex,
    gap,
    smooth = false,
    as: Component = 'div',
    className,
    style,
    children,
    ...rest
  },
  ref,
) {
  const sizing: CSSProperties = {};
  if (height !== undefined) {
    sizing.height = px(height);
    sizing.maxHeight = px(maxHeight ?? height);
  } else if (heightMode === 'viewport' || heightMode === 'full') {
    const full = offset !== undefined ? `calc(100vh - ${px(offset)})` : '100vh';
    sizing.height = full;
    sizing.maxHeight = full;
  } else if (heightMode === 'container') {
    Object.assign(sizing, { flex: '1 1 0', height: '100%', maxHeight: '100%' });
  }
  if (maxHeight !== undefined) sizing.maxHeight = px(maxHeight);
  if (minHeight !== undefined) sizing.minHeight = px(minHeight);

  const layout: CSSProperties = {};
  if (flex === true || flex === 'column') Object.assign(layout, { display: 'flex', flexDirection: 'column' });
  else if (flex === 'row') Object.assign(layout, { display: 'flex', flexDirection: 'row' });
  if (gap !== undefined) layout.gap = px(gap);
  if (padded === true) layout.padding = '16px';
  else if (padded !== false) layout.padding = px(padded);
  if (smooth) layout.scrollBehavior = 'smooth';

  const classes = [
    'scroll-wrapper',
    scrollbar === 'thin' && 'scrollbar-thin',
    (scrollbar === 'hidden' || scrollbar === 'none') && 'scrollbar-hidden',
    className,
  ]
    .filter(Boolean)
    .join(' ');

  return (
    <Component ref={ref} className={classes} style={{ ...OVERFLOW[scrollDirection(direction, scrollable)], ...sizing, ...layout, ...style }} {...rest}>
      {children}
    </Component>
  );
});
ScrollWrapper.displayName = 'ScrollWrapper';
