export { SoftwareUpdatesCard, useUpdateEnvironment, type SoftwareUpdatesCardProps, type UpdateStatus } from './SoftwareUpdatesCard';
export { UpdateAvailableModal, type UpdateAvailableModalProps } from './UpdateAvailableModal';
export { checkForUpdates, installUpdate, type UpdateCheckResult, type UpdateInfo, type UpdateInstallResult } from './updater';
