import { AlertTriangle, RefreshCw } from 'lucide-react';
import { Component, type ErrorInfo, type ReactNode } from 'react';
import { Button } from './Button';
import { CopyButton } from './CopyButton';

interface ErrorBoundaryState {
  hasError: boolean;
  error: Error | null;
  errorInfo: ErrorInfo | null;
}

export function errorDetailsText(error: Error | null, errorInfo: ErrorInfo | null): string {
  return [
    `Error: ${error?.message || 'Unknown error'}`,
    '',
    'Stack:',
    error?.stack || 'No stack',
    '',
    'Component Stack:',
    errorInfo?.componentStack || 'None',
  ].join('\n');
}

export class ErrorBoundary extends Component<{ children?: ReactNode }, ErrorBoundaryState> {
  override state: ErrorBoundaryState = { hasError: false, error: null, errorInfo: null };

  static getDerivedStateFromError(error: Error): Partial<ErrorBoundaryState> {
    return { hasError: true, error };
  }

  override componentDidCatch(error: Error, errorInfo: ErrorInfo): void {
    console.error('ErrorBoundary caught an error:', error, errorInfo.componentStack);
    this.setState({ errorInfo });
  }

  private readonly retry = () => this.setState({ hasError: false, error: null, errorInfo: null });

  override render(): ReactNode {
    if (!this.state.hasError) return this.props.children;
    const { error, errorInfo } = this.state;
    return (
      <div className="error-boundary card" role="alert">
        <AlertTriangle size={28} aria-hidden="true" className="error-boundary-icon" />
        <h2 className="error-boundary-title">Something went wrong in this view</h2>
        <p>An unexpected error occurred while rendering this component.</p>
        <pre className="error-boundary-message">
          <code>{error?.message ?? ''}</code>
        </pre>
        <div className="error-boundary-actions">
          <Button variant="primary" size="sm" leftIcon={<RefreshCw size={14} aria-hidden="true" />} onClick={this.retry}>
            Try Again
          </Button>
          <CopyButton size="sm" value={errorDetailsText(error, errorInfo)} label="Copy Error Details" copiedLabel="Copied Error Details!" />
        </div>
      </div>
    );
  }
}
