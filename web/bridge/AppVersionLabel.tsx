import type { CSSProperties } from 'react';
import { APP_VERSION } from './version';

export interface AppVersionLabelProps {
  prefix?: string;
  suffix?: string;
  className?: string;
  style?: CSSProperties;
}

export function AppVersionLabel({ prefix = '', suffix = '', className, style }: AppVersionLabelProps) {
  return (
    <span className={className} style={style}>
      {prefix}
      {APP_VERSION}
      {suffix}
    </span>
  );
}
