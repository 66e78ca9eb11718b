import { Check, Copy } from 'lucide-react';
import { forwardRef, useEffect, useRef, useState, type MouseEvent } from 'react';
import { Button, type ButtonProps, type ButtonSize, type ButtonVariant } from './Button';

export interface CopyButtonProps extends Omit<ButtonProps, 'value' | 'onCopy' | 'onClick' | 'children'> {
  value: string;
  label?: string;
  copiedLabel?: string;
  variant?: ButtonVariant;
  size?: ButtonSize;
  iconOnly?: boolean;
  showIcon?: boolean;
  timeout?: number;
  onCopy?: (value: string) => void;
  onClick?: (event: MouseEvent<HTMLButtonElement>) => void;
  title?: string;
  'aria-label'?: string;
}

async function writeToClipboard(value: string): Promise<void> {
  if (navigator.clipboard && typeof navigator.clipboard.writeText === 'function') {
    await navigator.clipboard.writeText(value);
    return;
  }
  const area = document.createElement('textarea');
  area.value = value;
  area.setAttribute('readonly', '');
  area.style.position = 'fixed';
  area.style.opacity = '0';
  document.body.appendChild(area);
  try {
    area.focus();
    area.select();
    if (!document.execCommand('copy')) throw new Error('The copy command was refused');
  } finally {
    area.remove();
  }
}

export const CopyButton = forwardRef<HTMLButtonElement, CopyButtonProps>(function CopyButton(
  {
    value,
    label = 'Copy',
    copiedLabel = 'Copied!',
    variant = 'secondary',
    size = 'sm',
    iconOnly = false,
    showIcon = true,
    timeout = 2000,
    onCopy,
    onClick,
    title,
    className,
    'aria-label': ariaLabel,
    ...rest
  },
  ref,
) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);

  const handleClick = async (event: MouseEvent<HTMLButtonElement>) => {
    onClick?.(event);
    try {
      await writeToClipboard(value);
    } catch (error) {
      console.error('Failed to copy text:', error);
      return;
    }
    setCopied(true);
    onCopy?.(value);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), timeout);
  };

  const iconSize = size === 'xs' ? 12 : size === 'lg' ? 16 : 14;
  const glyph = showIcon ? copied ? <Check size={iconSize} aria-hidden="true" /> : <Copy size={iconSize} aria-hidden="true" /> : undefined;
  const shownTitle = title ?? (copied ? 'Copied to clipboard' : `Copy ${label || 'code'}`);
  const classes = [copied && 'copied', className].filter(Boolean).join(' ') || undefined;

  return (
    <Button
      ref={ref}
      variant={copied ? 'secondary' : variant}
      size={size}
      iconOnly={iconOnly}
      leftIcon={iconOnly ? undefined : glyph}
      icon={iconOnly ? glyph : undefined}
      title={shownTitle}
      aria-label={ariaLabel ?? (iconOnly ? shownTitle : undefined)}
      className={classes}
      onClick={handleClick}
      {...rest}
    >
      {iconOnly ? undefined : copied ? copiedLabel : label}
    </Button>
  );
});
CopyButton.displayName = 'CopyButton';
