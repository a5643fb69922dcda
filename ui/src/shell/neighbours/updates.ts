// What the frame and the settings page use of the update client.
export {
  APP_VERSION,
  UPDATE_AVAILABLE_EVENT,
  announceUpdate,
  checkForUpdate,
  checkForUpdateSilently,
  getLastUpdateInfo,
  getRuntimeVersion,
  resetUpdateStateForTests,
  toUpdateInfo,
  type UpdateInfo,
  type UpdaterCheckResult,
} from '../app/updateClient'
export { default as UpdateModal } from '../app/UpdateModal.vue'

import { announceUpdate, checkForUpdate } from '../app/updateClient'

/** Names the settings page uses for the same operations. */
export const checkForAppUpdate = checkForUpdate
export const announceAppUpdate = announceUpdate
