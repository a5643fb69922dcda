export { appEventBus, AppEventBus, AUTO_PROMOTION_EVENTS, type AppEventListener, type EventMap } from './appEventBus'
export type { AppEvents, AppEventName, TaskStatsRecord, WindowEvents } from '../appEvents'
export {
  globalTicker,
  GlobalTicker,
  TICK_MS,
  startNamedInterval,
  stopNamedInterval,
  startManagedInterval,
  stopManagedInterval,
  getManagedIntervalNextRun,
  sleep,
  type TickerTask,
  type TickerOptions,
} from './globalTicker'
export {
  enabledDisks,
  getDiskDisplayName,
  getDiskShortName,
  getDiskIconPath,
  getSmartDiskType,
  type DiskInfo,
} from './diskCatalog'
export {
  DISK_TYPES,
  isDiskType,
  type DiskType,
  type AccountSlot,
  type AccountUserInfo,
  type AccountSource,
  type AddAccountResult,
} from './diskTypes'
export {
  setAccountSource,
  getAccountSource,
  createMemoryAccountSource,
  SLOTS_PER_DISK,
  type MemoryAccountSource,
} from './accountSource'
export { useAuthStore, type DiskUserView } from './authStore'
export type { TaskRunState } from './taskRunState'
