// The page's fields filled from the stored settings, what follows from them,
// and their debounced saves, flushed when the page's scope ends.
import { computed, onScopeDispose, reactive, ref, watch } from 'vue'
import type { DiskType } from '../../config/driveIds'
import { apiKeyPlaceholder } from '../../promotion/apiKeyGroups'
import type { PlatformConfig, WordPressPageConfig } from '../../promotion/platformPublish'
import { createPromotionSettingsService, type ConfigSnapshot } from '../../promotion/promotionSettingsService'
import { createPromotionSettingsRuntime } from '../../promotion/promotionSettingsRuntime'
import { freshTemplateList, type PromptTemplate } from '../../promotion/promptTemplates'
import { watermarkTextOf } from '../../promotion/watermark'
import {
  canGenerate,
  defaultTheme,
  emptyPlatforms,
  hasSelectedPlatforms,
  linkDrive,
  themeForDrive,
  type PromotionDrive,
  type PromotionWorkspace,
} from '../../promotion/workspace'
import { asString } from '../../bridge/json'

type Json = Record<string, unknown>

const isObject = (value: unknown): value is Json => typeof value === 'object' && value !== null && !Array.isArray(value)
export const clone = <T>(value: T): T => JSON.parse(JSON.stringify(value ?? {})) as T

export const SOCIAL_PLATFORMS = ['twitter', 'xiaohongshu', 'weibo', 'tieba', 'bilibili'] as const
export type SocialPlatform = (typeof SOCIAL_PLATFORMS)[number]

/** What the page reads of the configuration store. */
export interface PromotionPageDeps {
  featureSettings(): unknown
  updateAiMaterialSettings(patch: Json): void
  /** The cookie of the drive's active account, else empty. */
  activeCookie(disk: DiskType): string
  /** The user record of the drive's active account, when signed in. */
  activeUser?(disk: DiskType): Readonly<Record<string, unknown>> | undefined
}

export function usePromotionSettings(deps: PromotionPageDeps) {
  const settings = createPromotionSettingsService({
    featureSettings: () => deps.featureSettings(),
    updateAiMaterialSettings: (patch) => deps.updateAiMaterialSettings(patch),
  })
  const material = settings.getCurrentAiMaterial()
  const preview = isObject(material.previewContent) ? material.previewContent : {}
  const record = (key: string): PlatformConfig => (isObject(material[key]) ? clone(material[key] as PlatformConfig) : {})

  const platformConfigs = reactive<Record<SocialPlatform, PlatformConfig>>({
    twitter: record('twitterConfig'),
    xiaohongshu: record('xiaohongshuConfig'),
    weibo: record('weiboConfig'),
    tieba: record('tiebaConfig'),
    bilibili: record('bilibiliConfig'),
  })
  // The dialog's selects show the defaults of a record that has no type or status yet; they are stored with the rest.
  const wordpressConfig = reactive<WordPressPageConfig>({
    siteUrl: '',
    username: '',
    appPassword: '',
    publishType: 'article',
    publishStatus: 'publish',
    ...record('wordpressConfig'),
  })
  const selectedCategoryId = ref(asString(material.selectedCategoryId) || String(material.selectedCategoryId ?? ''))

  const platforms = emptyPlatforms()
  platforms.wordpress = typeof material.enableWordPressPublish === 'boolean' ? material.enableWordPressPublish : wordpressConfig.enablePublish === true
  for (const key of SOCIAL_PLATFORMS) platforms[key] = platformConfigs[key].enablePublish === true

  const state = reactive<PromotionWorkspace>({
    shareLink: asString(material.shareLink),
    enableShareLink: material.enableShareLink === true,
    enableWatermark: Boolean(material.enableWatermark),
    watermarkText: watermarkTextOf(material),
    selectedTheme: asString(material.selectedTheme) || defaultTheme(),
    enableAiContent: Boolean(material.enableAiContent),
    selectedModel: asString(material.selectedModel) || 'gemini-3-flash-preview',
    apiKey: '',
    generatedContent: asString(preview.generatedContent),
    generatedAiContent: '',
    aiFallbackText: '',
    generationResult: null,
    imageBase64: '',
    isGenerating: false,
    isGeneratingAiContent: false,
    isImageExpanded: false,
    publishPlatforms: platforms,
    enableAutoPublish: material.enableAutoPublish === true,
    isPublishing: false,
    publishNote: '',
  })

  const templates = reactive({
    list: (Array.isArray(material.promptTemplates) && material.promptTemplates.length > 0
      ? clone(material.promptTemplates)
      : freshTemplateList(Date.now())) as PromptTemplate[],
    activeId: asString(material.activeTemplateId) || 'default',
    editing: '',
    customPrompt: '',
    editorVisible: false,
  })

  const keyState = reactive({ apiKeySaved: false, showApiKey: false })
  const pageState = {
    get selectedModel() {
      return state.selectedModel
    },
    set selectedModel(value: string) {
      state.selectedModel = value
    },
    get apiKey() {
      return state.apiKey
    },
    set apiKey(value: string) {
      state.apiKey = value
    },
    get apiKeySaved() {
      return keyState.apiKeySaved
    },
    set apiKeySaved(value: boolean) {
      keyState.apiKeySaved = value
    },
    configSnapshot: (): ConfigSnapshot => ({
      selectedModel: state.selectedModel,
      apiKey: state.apiKey,
      enableWatermark: state.enableWatermark,
      watermarkText: state.watermarkText,
      selectedTheme: state.selectedTheme,
      enableAiContent: state.enableAiContent,
      customPrompt: templates.customPrompt,
      shareLink: state.shareLink,
      enableShareLink: state.enableShareLink,
      enableAutoPublish: state.enableAutoPublish,
      generatedContent: state.generatedContent,
      generatedImagePath: state.generationResult?.imagePath ?? '',
    }),
    get promptTemplates() {
      return templates.list
    },
    get activeTemplateId() {
      return templates.activeId
    },
    get enableWordPressPublish() {
      return state.publishPlatforms.wordpress
    },
    get wordpressConfig() {
      return wordpressConfig as Json
    },
    get selectedCategoryId() {
      return selectedCategoryId.value
    },
  }
  const saves = createPromotionSettingsRuntime(settings, pageState)

  const drive = computed<PromotionDrive | undefined>(() => linkDrive(state.shareLink))
  const canRun = computed(() => canGenerate(state))
  const anyPlatform = computed(() => hasSelectedPlatforms(state.publishPlatforms))
  const executeText = computed(() => (state.enableAutoPublish && anyPlatform.value ? '生成并发布' : '开始生成'))
  const linkLabel = computed(() => drive.value?.promotion.linkLabel ?? '分享链接')
  const linkPlaceholder = computed(() => drive.value?.promotion.linkPlaceholder ?? '请输入夸克或百度分享链接')
  const keyPlaceholder = computed(() => apiKeyPlaceholder(state.selectedModel))

  watch(
    () => drive.value?.id,
    (id) => {
      if (id === undefined) return
      state.selectedTheme = themeForDrive(state.selectedTheme, drive.value)
    },
  )

  watch(
    () => [state.shareLink, state.enableWatermark, state.watermarkText, state.selectedTheme, state.enableAiContent, state.enableAutoPublish, state.generatedContent, state.generationResult?.imagePath],
    () => saves.scheduleConfigSave(),
  )
  watch(() => templates.list, () => saves.scheduleTemplateSave(), { deep: true })
  watch(() => [wordpressConfig, selectedCategoryId.value, state.publishPlatforms.wordpress], () => saves.scheduleWordPressSave(), { deep: true })

  /** Moves the stored key into its group and shows the chosen model's key. */
  function loadKeys() {
    const keys = settings.migrateKeyState()
    state.selectedModel = keys.model
    saves.loadApiKeyState()
  }

  onScopeDispose(() => {
    saves.flushPending()
    saves.cancelPending()
  })

  return {
    settings,
    state,
    keyState,
    templates,
    platformConfigs,
    wordpressConfig,
    selectedCategoryId,
    saves,
    /** The preview the page showed last, as stored. */
    storedPreview: { imagePath: asString(preview.generatedImagePath), content: asString(preview.generatedContent) },
    drive,
    canRun,
    anyPlatform,
    executeText,
    linkLabel,
    linkPlaceholder,
    keyPlaceholder,
    loadKeys,
    handleApiKeyChanged: saves.handleApiKeyChanged,
    handleModelChanged: saves.handleModelChanged,
  }
}

export type PromotionSettings = ReturnType<typeof usePromotionSettings>
