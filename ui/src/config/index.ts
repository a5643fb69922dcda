// The configuration store and what is built around it.
export { getConfigService, installConfigService, CredentialStorage } from './access'
export {
  ConfigService,
  SELECTED_DISK_KEY,
  HELD_SEALED_KEY,
  type ConfigEventListener,
  type DiskStateView,
  type DiskStats,
} from './ConfigService'
export type { ConfigDocument, ConfigServiceLike } from './types'
export type { FeatureName, FeatureSettingsMap } from './featureSettings'
export {
  SLOT_COUNT,
  type ConfigAccountSlot,
  type DiskAccounts,
  type MultiAccounts,
  type SensitiveData,
} from './accountSlots'
export { createDefaultConfig, DEFAULT_PROMPT, VALID_CONTENT_BLOCKS, CONFIG_VERSION } from './defaults'
export { readJsonFile, writeWithBackup } from './files'
export { useConfig } from './useConfig'
export { useGlobalDelaySettings, storedDelayRange, pickDelay, type DelayRange } from './useGlobalDelaySettings'
export { useAppSettingsStore, APP_SETTINGS_KEY, DEFAULT_APP_SETTINGS, type AppSettings } from './appSettingsStore'
export { confirmService, ConfirmService, type ConfirmRequest, type ConfirmDialogHost, type ConfirmType } from './confirmService'
export { ScheduledTaskService, type ScheduledTask, type TaskSchedule } from './scheduledTaskService'
export { ConfigRenameRules, type RenameRule, type RenameRuleType } from './configRenameRules'
