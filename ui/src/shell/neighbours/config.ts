// The configuration store as the frame and the task framework reach it
// (built in src/config; one accessor there).
export { getConfigService, installConfigService } from '../../config/access'
export { SELECTED_DISK_KEY } from '../../config/ConfigService'
export type { ConfigDocument, ConfigEventListener, ConfigServiceLike } from '../../config/types'
