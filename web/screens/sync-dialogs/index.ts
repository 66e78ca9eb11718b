// The conflict, restore and reconciliation dialogs, shared by every screen that syncs.
export { ConflictResolutionModal, type ConflictResolutionModalProps } from './ConflictResolutionModal';
export { ReconciliationModal, DEFAULT_INGEST_POLICY_KEY, type ReconciliationModalProps } from './ReconciliationModal';
export type { ReconciliationOutcome } from './reconciliationChoices';
export { heldForReview, reviewNoticeText, type HeldReview } from './heldForReview';
export { RestoreContextModal, type RestoreContextModalProps } from './RestoreContextModal';
