import { useEffect, useId, useRef, type ReactNode } from 'react';

export interface DialogProps {
  title: ReactNode;
  /** Accessible name when the title is not plain text. */
  ariaLabel?: string;
  icon?: ReactNode;
  subtitle?: ReactNode;
  children?: ReactNode;
  footer?: ReactNode;
  /** Escape and the close button call it; absent, the dialog cannot be dismissed that way. */
  onClose?: () => void;
  closeDisabled?: boolean;
  closeLabel?: string;
  closeText?: ReactNode;
  width?: number | string;
  className?: string;
  bodyClassName?: string;
}

// The open dialogs, the topmost last: Escape is the topmost one's, wherever the focus is.
const escapeStack: Array<{ escape: () => void }> = [];

function onDocumentKeyDown(event: KeyboardEvent) {
  if (event.key !== 'Escape' || event.defaultPrevented) return;
  const top = escapeStack[escapeStack.length - 1];
  if (!top) return;
  event.preventDefault();
  top.escape();
}

/** A modal card over a dimmed backdrop; a click on the backdrop does nothing. Escape closes the
 * topmost dialog unless it cannot be dismissed now (no `onClose`, or `closeDisabled` while its
 * command runs). */
export function Dialog({
  title,
  ariaLabel,
  icon,
  subtitle,
  children,
  footer,
  onClose,
  closeDisabled = false,
  closeLabel = 'Close',
  closeText = '✕',
  width = 560,
  className,
  bodyClassName,
}: DialogProps) {
  const titleId = useId();
  const cardRef = useRef<HTMLDivElement>(null);
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;
  const closeDisabledRef = useRef(closeDisabled);
  closeDisabledRef.current = closeDisabled;

  useEffect(() => {
    // Focus moves into the dialog so keyboard users start inside it.
    cardRef.current?.focus();
    const entry = {
      escape: () => {
        if (onCloseRef.current && !closeDisabledRef.current) onCloseRef.current();
      },
    };
    if (escapeStack.length === 0) document.addEventListener('keydown', onDocumentKeyDown);
    escapeStack.push(entry);
    return () => {
      escapeStack.splice(escapeStack.indexOf(entry), 1);
      if (escapeStack.length === 0) document.removeEventListener('keydown', onDocumentKeyDown);
    };
  }, []);

  return (
    <div className="qs-dialog-backdrop">
      <div
        ref={cardRef}
        role="dialog"
        aria-modal="true"
        aria-labelledby={ariaLabel ? undefined : titleId}
        aria-label={ariaLabel}
        tabIndex={-1}
        className={['qs-dialog', className].filter(Boolean).join(' ')}
        style={{ width, maxWidth: '95vw' }}
      >
        <div className="qs-dialog-header">
          {icon ? <span className="qs-dialog-icon">{icon}</span> : null}
          <div className="qs-dialog-heading">
            <h2 id={titleId} className="qs-dialog-title">
              {title}
            </h2>
            {subtitle ? <div className="qs-dialog-subtitle">{subtitle}</div> : null}
          </div>
          {onClose ? (
            <button type="button" className="qs-dialog-close" aria-label={closeLabel} title={closeLabel} disabled={closeDisabled} onClick={onClose}>
              {closeText}
            </button>
          ) : null}
        </div>
        <div className={['qs-dialog-body', bodyClassName].filter(Boolean).join(' ')}>{children}</div>
        {footer ? <div className="qs-dialog-footer">{footer}</div> : null}
      </div>
    </div>
  );
}
