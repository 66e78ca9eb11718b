export * from './commands';
export * from './events';
export * from './invoke';
export * from './projects';
export * from './types';
export { APP_VERSION } from './version';
export { AppVersionLabel } from './AppVersionLabel';
