// The pages' binding to the configuration store.
import { computed } from 'vue'
import { getConfigService } from './access'
import type { ConfigService } from './ConfigService'
import { ConfigRenameRules } from './configRenameRules'
import type { JsonObject } from './defaults'
import { isPlainObject } from './merge'
import { ScheduledTaskService } from './scheduledTaskService'

export function useConfig(config: ConfigService = getConfigService()) {
  const configRef = config.getConfigRef()
  const rules = ConfigRenameRules.getInstance()
  const tasks = ScheduledTaskService.getInstance()

  const section = (key: string) =>
    computed<JsonObject>(() => {
      const value = configRef.value[key]
      return isPlainObject(value) ? value : {}
    })
  const userPreferences = section('userPreferences')
  const featureSettings = section('featureSettings')
  const cleanKeywords = computed<unknown[]>(() => {
    const list = configRef.value.cleanKeywords
    return Array.isArray(list) ? list : []
  })

  async function updateUserPreference(key: string, value: unknown): Promise<void> {
    const doc = config.getConfig() as Record<string, unknown>
    if (!isPlainObject(doc.userPreferences)) doc.userPreferences = {}
    ;(doc.userPreferences as Record<string, unknown>)[key] = value
    await config.saveConfig()
  }

  function getOverallStats() {
    const renameRules = rules.getStats()
    const scheduledTasks = tasks.getStats()
    const keywords = { total: cleanKeywords.value.length }
    return {
      renameRules,
      cleanKeywords: keywords,
      scheduledTasks,
      totalConfigs: renameRules.total + keywords.total + scheduledTasks.total,
    }
  }

  return {
    config: configRef,
    userPreferences,
    featureSettings,
    // rename rules
    renameRules: computed(() => rules.getRules()),
    enabledRenameRules: computed(() => rules.getEnabledRules()),
    renameRuleStats: computed(() => rules.getStats()),
    renameRuleService: rules,
    validateRenameRule: rules.validateRule.bind(rules),
    // clean keywords
    cleanKeywords,
    // scheduled tasks
    scheduledTasks: tasks.getTasks(),
    enabledScheduledTasks: tasks.getEnabledTasks(),
    runningScheduledTasks: tasks.getRunningTasks(),
    scheduledTaskStats: computed(() => tasks.getStats()),
    scheduledTaskService: tasks,
    addScheduledTask: tasks.addTask.bind(tasks),
    updateScheduledTask: tasks.updateTask.bind(tasks),
    deleteScheduledTask: tasks.deleteTask.bind(tasks),
    toggleScheduledTask: tasks.toggleTask.bind(tasks),
    validateScheduledTask: tasks.validateTask.bind(tasks),
    // the document
    saveConfig: () => config.saveConfig(),
    resetConfig: () => config.reset(),
    exportConfig: () => config.export(),
    importConfig: (text: string) => config.import(text),
    restoreBackup: () => config.restoreBackup(),
    updateUserPreference,
    updateRenameSettings: config.updateRenameSettings.bind(config),
    updateAdCleanerSettings: config.updateAdCleanerSettings.bind(config),
    updateFileTransferSettings: config.updateFileTransferSettings.bind(config),
    updateAutoSyncSettings: config.updateAutoSyncSettings.bind(config),
    updateAiMaterialSettings: config.updateAiMaterialSettings.bind(config),
    updateAdInsertSettings: config.updateAdInsertSettings.bind(config),
    updateLinkConvertSettings: config.updateLinkConvertSettings.bind(config),
    updateBatchShareSettings: config.updateBatchShareSettings.bind(config),
    getOverallStats,
  }
}
