export { Button, type ButtonProps } from './Button';
export { CopyButton, type CopyButtonProps } from './CopyButton';
export { ErrorBoundary } from './ErrorBoundary';
export { ScreenLayout, ScrollWrapper, type ScreenLayoutProps, type ScrollWrapperProps } from './layout';
export { AlertBanner, EmptyState, SettingsCard, SettingToggleRow } from './panels';
