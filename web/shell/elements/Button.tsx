import { forwardRef, type ButtonHTMLAttributes, type ReactNode } from 'react';

export type ButtonVariant =
  | 'primary'
  | 'secondary'
  | 'danger'
  | 'delete'
  | 'danger-outline'
  | 'outline'
  | 'secondary-outline'
  | 'ghost'
  | 'link'
  | (string & {});

export type ButtonSize = 'xs' | 'sm' | 'md' | 'lg';

export interface ButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'type'> {
  variant?: ButtonVariant;
  size?: ButtonSize;
  isLoading?: boolean;
  loadingText?: ReactNode;
  leftIcon?: ReactNode;
  rightIcon?: ReactNode;
  icon?: ReactNode;
  iconOnly?: boolean;
  fullWidth?: boolean;
  type?: 'button' | 'submit' | 'reset';
}

const VARIANT_CLASSES: Record<string, string> = {
  primary: 'btn-primary',
  danger: 'btn-danger',
  delete: 'btn-danger',
  'danger-outline': 'btn-danger-outline',
  outline: 'btn-outline',
  'secondary-outline': 'btn-outline',
  ghost: 'btn-ghost',
  link: 'btn-link',
};

export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  {
    variant = 'secondary',
    size = 'md',
    isLoading = false,
    loadingText,
    leftIcon,
    rightIcon,
    icon,
    iconOnly = false,
    fullWidth = false,
    disabled,
    className,
    type = 'button',
    children,
    ...rest
  },
  ref,
) {
  const hasChildren = children !== undefined && children !== null && children !== false && children !== '';
  const isIconOnly = iconOnly || (icon !== undefined && icon !== null && !hasChildren);
  const left = leftIcon ?? (!rightIcon && !isIconOnly ? icon : undefined);
  const classes = [
    'btn',
    VARIANT_CLASSES[variant] ?? 'btn-secondary',
    `btn-${size}`,
    fullWidth && 'btn-full-width',
    isIconOnly && 'btn-icon-only',
    isLoading && 'btn-loading',
    className,
  ]
    .filter(Boolean)
    .join(' ');

  let content: ReactNode;
  if (isLoading) {
    content = (
      <>
        <span className="btn-spinner" aria-hidden="true" />
        {loadingText ?? children}
      </>
    );
  } else if (isIconOnly && !left) {
    content = icon;
  } else {
    content = (
      <>
        {left}
        {children}
        {rightIcon}
      </>
    );
  }

  return (
    <button ref={ref} type={type} className={classes} disabled={disabled || isLoading} aria-busy={isLoading || undefined} {...rest}>
      {content}
    </button>
  );
});
Button.displayName = 'Button';
