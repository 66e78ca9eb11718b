import { act, fireEvent, render, screen } from '@testing-library/react';
import { Star } from 'lucide-react';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { flush } from '../../test/bridge';
import { Button } from './Button';
import { CopyButton } from './CopyButton';
import { ErrorBoundary, errorDetailsText } from './ErrorBoundary';
import { ScreenLayout, ScrollWrapper } from './layout';
import { AlertBanner, SettingToggleRow } from './panels';

function mockClipboard(writeText: (text: string) => Promise<void>) {
  Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText: vi.fn(writeText) } });
  return navigator.clipboard.writeText as ReturnType<typeof vi.fn>;
}

describe('Button', () => {
  it('is disabled and busy while loading, keeping its children beside the ring', () => {
    render(<Button isLoading disabled={false} leftIcon={<Star data-testid="icon" />}>Save</Button>);
    const button = screen.getByRole('button', { name: 'Save' });
    expect(button).toBeDisabled();
    expect(button).toHaveAttribute('aria-busy', 'true');
    expect(button.querySelector('.btn-spinner')).not.toBeNull();
    expect(screen.queryByTestId('icon')).toBeNull();
  });

  it.each([
    [{ variant: 'delete' }, 'btn btn-danger btn-md'],
    [{ variant: 'secondary-outline', size: 'xs' }, 'btn btn-outline btn-xs'],
    [{ variant: 'unknown', fullWidth: true }, 'btn btn-secondary btn-md btn-full-width'],
  ] as const)('maps %o to its classes', (props, classes) => {
    render(<Button {...props}>Go</Button>);
    expect(screen.getByRole('button').className).toBe(classes);
  });

  it('is icon-only with an icon and no children, and defaults to type button', () => {
    render(<Button icon={<Star data-testid="icon" />} aria-label="Favourite" />);
    const button = screen.getByRole('button', { name: 'Favourite' });
    expect(button).toHaveClass('btn-icon-only');
    expect(button).toHaveAttribute('type', 'button');
    expect(screen.getByTestId('icon')).toBeInTheDocument();
  });
});

describe('CopyButton', () => {
  it('copies, shows its copied state for 2 s and names itself "Copy Copy"', async () => {
    const writeText = mockClipboard(async () => {});
    const onCopy = vi.fn();
    render(<CopyButton value="secret-free text" onCopy={onCopy} />);
    const button = screen.getByRole('button');
    expect(button).toHaveAttribute('title', 'Copy Copy');
    fireEvent.click(button);
    await flush();
    expect(writeText).toHaveBeenCalledWith('secret-free text');
    expect(onCopy).toHaveBeenCalledWith('secret-free text');
    expect(button).toHaveTextContent('Copied!');
    expect(button).toHaveAttribute('title', 'Copied to clipboard');
    expect(button).toHaveClass('copied');
    await flush(1999);
    expect(button).toHaveTextContent('Copied!');
    await flush(1);
    expect(button).toHaveTextContent('Copy');
  });

  it('stays as it was when the clipboard refuses', async () => {
    mockClipboard(async () => Promise.reject(new Error('denied')));
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const onCopy = vi.fn();
    render(<CopyButton value="x" onCopy={onCopy} />);
    fireEvent.click(screen.getByRole('button'));
    await flush();
    expect(onCopy).not.toHaveBeenCalled();
    expect(screen.getByRole('button')).toHaveTextContent('Copy');
    expect(error).toHaveBeenCalledWith('Failed to copy text:', expect.any(Error));
  });
});

describe('ErrorBoundary', () => {
  it('shows the error view and renders the children again after "Try Again"', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    function Flaky() {
      const [broken] = useState(() => (window as unknown as { broken: boolean }).broken);
      if (broken) throw new Error('render failed');
      return <p>fine</p>;
    }
    (window as unknown as { broken: boolean }).broken = true;
    render(<ErrorBoundary><Flaky /></ErrorBoundary>);
    expect(screen.getByText('Something went wrong in this view')).toBeInTheDocument();
    expect(screen.getByText('render failed')).toBeInTheDocument();
    (window as unknown as { broken: boolean }).broken = false;
    act(() => screen.getByRole('button', { name: 'Try Again' }).click());
    expect(screen.getByText('fine')).toBeInTheDocument();
  });

  it('words the copied details with placeholders for what is missing', () => {
    const bare = new Error('');
    bare.stack = '';
    expect(errorDetailsText(bare, null)).toBe('Error: Unknown error\n\nStack:\nNo stack\n\nComponent Stack:\nNone');
  });
});

describe('layout and panels', () => {
  it('gives a ScrollWrapper with height 300 the same maximum height', () => {
    render(<ScrollWrapper height={300} data-testid="area" />);
    const area = screen.getByTestId('area');
    expect(area.style.height).toBe('300px');
    expect(area.style.maxHeight).toBe('300px');
    expect(area.style.overflowY).toBe('auto');
  });

  it('centres a ScreenLayout with a numeric width and pads it on request', () => {
    render(<ScreenLayout maxWidth={640} padded scrollable="x" data-testid="screen" />);
    const box = screen.getByTestId('screen');
    expect(box.style.maxWidth).toBe('640px');
    expect(box).toHaveClass('screen-layout', 'screen-centered', 'screen-padded', 'screen-scroll-x');
  });

  it('closes an AlertBanner through its labelled button and binds a toggle row to its checkbox', () => {
    const onClose = vi.fn();
    const onChange = vi.fn();
    render(
      <>
        <AlertBanner variant="warning" title="Heads up" onClose={onClose}>Disk almost full</AlertBanner>
        <SettingToggleRow id="notify" label="Notifications" checked={false} onChange={onChange} />
      </>,
    );
    expect(screen.getByRole('alert')).toHaveClass('alert-banner', 'alert-banner--warning', 'warning');
    fireEvent.click(screen.getByRole('button', { name: 'Close alert' }));
    expect(onClose).toHaveBeenCalled();
    fireEvent.click(screen.getByLabelText('Notifications'));
    expect(onChange).toHaveBeenCalledWith(true);
  });

  it.each([
    ['✓ Project synced', 0],
    ['Settings saved', 1],
  ])('an AlertBanner saying %j shows %d icon of its own', (text, icons) => {
    render(<AlertBanner variant="success">{text}</AlertBanner>);
    expect(screen.getByRole('alert').querySelectorAll('.alert-banner-icon')).toHaveLength(icons);
  });
});
