// The services of later work that the frame reaches, each behind a small
// interface with a stand-in that does the least.
export {
  installConfigService,
  getConfigService,
  SELECTED_DISK_KEY,
  type ConfigServiceLike,
  type ConfigDocument,
  type ConfigEventListener,
} from './config'
export {
  APP_VERSION,
  UPDATE_AVAILABLE_EVENT,
  UpdateModal,
  announceAppUpdate,
  announceUpdate,
  checkForAppUpdate,
  checkForUpdate,
  checkForUpdateSilently,
  getLastUpdateInfo,
  getRuntimeVersion,
  toUpdateInfo,
  type UpdateInfo,
  type UpdaterCheckResult,
} from './updates'
export { confirmService, ConfirmService, type ConfirmRequest, type ConfirmDialogHost, type ConfirmType } from './confirmService'
export { useAppSettingsStore, APP_SETTINGS_KEY } from './settings'
