// The promotion page's only road to its settings record, `aiMaterial` of the
// feature settings. The store merges, normalises, seals the secrets and saves.

import { DEFAULT_GEMINI_MODEL, OLDER_GEMINI_MODEL, readApiKey, writeApiKey } from './apiKeyGroups'
import { splitWatermark } from './watermark'
import { isPlainObject as isObject, asString } from '../bridge/json'
import type { PlatformConfig } from '../publish/types'

type Record_ = Record<string, unknown>


export interface ConfigSnapshot {
  selectedModel: string
  apiKey: string
  enableWatermark: boolean
  watermarkText: string
  selectedTheme: string
  enableAiContent: boolean
  customPrompt: string
  shareLink: string
  enableShareLink: boolean
  enableAutoPublish: boolean
  generatedContent: string
  generatedImagePath: string
}

export interface TemplateSettings {
  promptTemplates: unknown[]
  activeTemplateId: string
  customPrompt: string
}

/** `EdgeConfig` of the browser-driven commands. */
export interface EdgeConfig {
  executable_path: string
  user_data_dir: string
  browser_type: string
  profile?: string
  debug_port: number
  window_visible: boolean
}

export interface PromotionSettingsDeps {
  featureSettings: () => unknown
  updateAiMaterialSettings: (patch: Record_) => void
}

export type PromotionSettingsService = ReturnType<typeof createPromotionSettingsService>


export function createPromotionSettingsService(deps: PromotionSettingsDeps) {
  const getFeatureSettingsRecord = (): Record_ => {
    const record = deps.featureSettings()
    return isObject(record) ? record : {}
  }
  const getCurrentAiMaterial = (): Record_ => {
    const material = getFeatureSettingsRecord().aiMaterial
    return isObject(material) ? material : {}
  }
  const currentKeys = (): Record<string, string> => {
    const keys = getCurrentAiMaterial().apiKeys
    return isObject(keys) ? (keys as Record<string, string>) : {}
  }
  const patchAiMaterial = (patch: Record_): void => {
    deps.updateAiMaterialSettings({ ...getCurrentAiMaterial(), ...patch })
  }

  return {
    getFeatureSettingsRecord,
    getCurrentAiMaterial,
    patchAiMaterial,

    /** Stores the page's fields; the watermark text is kept as entered beside its two lines. */
    persistConfigSnapshot(snapshot: ConfigSnapshot): void {
      const { line1, line2 } = splitWatermark(snapshot.watermarkText)
      patchAiMaterial({
        enableWatermark: snapshot.enableWatermark,
        watermarkText: snapshot.watermarkText,
        watermarkLine1: line1,
        watermarkLine2: line2,
        selectedTheme: snapshot.selectedTheme,
        enableAiContent: snapshot.enableAiContent,
        selectedModel: snapshot.selectedModel,
        customPrompt: snapshot.customPrompt,
        apiKeys: writeApiKey(currentKeys(), snapshot.selectedModel, snapshot.apiKey),
        shareLink: snapshot.shareLink,
        enableShareLink: snapshot.enableShareLink,
        enableAutoPublish: snapshot.enableAutoPublish,
        previewContent: {
          shareLink: snapshot.shareLink,
          generatedContent: snapshot.generatedContent,
          generatedImagePath: snapshot.generatedImagePath,
        },
      })
    },

    persistApiKeyForModel(model: string, key: string): void {
      patchAiMaterial({ apiKeys: writeApiKey(currentKeys(), model, key) })
    },

    persistTemplateSettings(settings: TemplateSettings): void {
      patchAiMaterial({
        promptTemplates: settings.promptTemplates,
        activeTemplateId: settings.activeTemplateId,
        customPrompt: settings.customPrompt,
      })
    },

    persistPlatformConfig(platform: string, settings: PlatformConfig): void {
      patchAiMaterial({ [`${platform}Config`]: settings })
    },

    clearInvalidPreviewImage(): void {
      const preview = getCurrentAiMaterial().previewContent
      patchAiMaterial({ previewContent: { ...(isObject(preview) ? preview : {}), generatedImagePath: '' } })
    },

    /** The cookie kept under the drive's own feature-settings entry, else empty. */
    getDiskCookie(disk: string): string {
      const entry = getFeatureSettingsRecord()[disk]
      return isObject(entry) ? asString(entry.cookie) : ''
    },

    getBrowserAutomationConfig(): EdgeConfig | undefined {
      const browser = getCurrentAiMaterial().browserAutomation
      if (!isObject(browser)) return undefined
      const type = asString(browser.browserType)
      const path = asString(browser.edgeExecutablePath)
      const dir = asString(browser.userDataDir)
      if (type !== 'edge' && type !== 'chrome' && (path === '' || dir === '')) return undefined
      const config: EdgeConfig = {
        executable_path: path,
        user_data_dir: dir,
        browser_type: type,
        debug_port: 9222,
        window_visible: browser.windowVisible === true,
      }
      if (typeof browser.profile === 'string') config.profile = browser.profile
      return config
    },

    /**
     * Moves an older Gemini model and its key to the default model once, and
     * answers the model and key the page starts with.
     */
    migrateKeyState(): { model: string; apiKey: string } {
      const material = getCurrentAiMaterial()
      let model = asString(material.selectedModel)
      const keys = currentKeys()
      const reset = model === '' || model === OLDER_GEMINI_MODEL
      const move = asString(keys[OLDER_GEMINI_MODEL]) !== '' && !(DEFAULT_GEMINI_MODEL in keys)
      if (reset || move) {
        if (reset) model = DEFAULT_GEMINI_MODEL
        patchAiMaterial({
          selectedModel: model,
          apiKeys: move ? { ...keys, [DEFAULT_GEMINI_MODEL]: keys[OLDER_GEMINI_MODEL] } : keys,
        })
      }
      return { model, apiKey: readApiKey(currentKeys(), model, true) }
    },
  }
}
