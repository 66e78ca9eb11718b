import { AppVersionLabel } from '../bridge/AppVersionLabel';

export interface StatusBarProps {
  dbVersion: number;
  networkState: string;
  deviceId: string;
}

export function StatusBar({ dbVersion, networkState, deviceId }: StatusBarProps) {
  const online = networkState === 'online';
  return (
    <footer className="status-bar">
      <div className="status-bar-group">
        <span className="status-item">
          <span className="status-dot status-dot-ok" aria-hidden="true" />
          Core: Online
        </span>
        <span className="status-item">DB: Connected (v{dbVersion})</span>
        <span className="status-item">
          <span className={['status-dot', online ? 'status-dot-ok' : 'status-dot-off'].join(' ')} aria-hidden="true" />
          {online ? 'Network: Online' : 'Network: Offline'}
        </span>
      </div>
      <div className="status-bar-group">
        <span className="status-item">Device: {deviceId.slice(0, 8)}...</span>
        <span className="status-item">
          Version: <AppVersionLabel />
        </span>
      </div>
    </footer>
  );
}
