// Debounced saves of the promotion page's fields. Each saver keeps at most one
// pending timer: a new request restarts it, a flush saves at once, a cancel drops it.

import { nextTick } from 'vue'
import { readApiKey } from './apiKeyGroups'
import type { ConfigSnapshot, PromotionSettingsService } from './promotionSettingsService'

export interface DebouncedSaver {
  schedule(): void
  flush(): void
  cancel(): void
}

export function debouncedSaver(delayMs: number, save: () => void): DebouncedSaver {
  let timer: ReturnType<typeof setTimeout> | undefined
  const cancel = () => {
    if (timer !== undefined) clearTimeout(timer)
    timer = undefined
  }
  return {
    schedule() {
      cancel()
      timer = setTimeout(() => {
        timer = undefined
        save()
      }, delayMs)
    },
    flush() {
      if (timer === undefined) return
      cancel()
      save()
    },
    cancel,
  }
}

interface PromptTemplate {
  id: string
  content: string
}

/** The page state the savers read and the key state they set. */
export interface PromotionPageState {
  selectedModel: string
  apiKey: string
  apiKeySaved: boolean
  configSnapshot(): ConfigSnapshot
  promptTemplates: PromptTemplate[]
  activeTemplateId: string
  enableWordPressPublish: boolean
  wordpressConfig: Record<string, unknown>
  selectedCategoryId: string
}

const WORDPRESS_FIELDS = [
  'enablePublish', 'siteUrl', 'username', 'appPassword', 'publishType', 'publishStatus',
  'categories', 'forumTags', 'forumPlates', 'selectedForumPlateId', 'selectedForumTagIds',
]

export function createPromotionSettingsRuntime(service: PromotionSettingsService, state: PromotionPageState) {
  let switchingModel = false

  const config = debouncedSaver(300, () => service.persistConfigSnapshot(state.configSnapshot()))
  const apiKey = debouncedSaver(300, () => service.persistApiKeyForModel(state.selectedModel, state.apiKey))
  const templates = debouncedSaver(250, () => {
    const list = state.promptTemplates
    const active = list.find((template) => template.id === state.activeTemplateId) ?? list[0]
    service.persistTemplateSettings({
      promptTemplates: list,
      activeTemplateId: state.activeTemplateId,
      customPrompt: active?.content ?? '',
    })
  })
  const wordpress = debouncedSaver(300, () => {
    state.wordpressConfig.enablePublish = state.enableWordPressPublish
    const copy: Record<string, unknown> = {}
    for (const field of WORDPRESS_FIELDS) copy[field] = state.wordpressConfig[field]
    service.patchAiMaterial({
      enableWordPressPublish: state.enableWordPressPublish,
      wordpressConfig: copy,
      selectedCategoryId: state.selectedCategoryId,
    })
  })

  const loadApiKeyState = () => {
    const keys = service.getCurrentAiMaterial().apiKeys
    state.apiKey = readApiKey(typeof keys === 'object' && keys !== null ? (keys as Record<string, unknown>) : {}, state.selectedModel, true)
    state.apiKeySaved = state.apiKey !== ''
  }

  return {
    scheduleConfigSave: () => {
      if (!switchingModel) config.schedule()
    },
    flushConfigSave: () => config.flush(),
    scheduleTemplateSave: () => templates.schedule(),
    cancelTemplateSave: () => templates.cancel(),
    saveTemplateSettingsNow: () => {
      templates.cancel()
      templates.schedule()
      templates.flush()
    },
    scheduleWordPressSave: () => wordpress.schedule(),
    loadApiKeyState,
    handleApiKeyChanged(key: string) {
      state.apiKey = key
      state.apiKeySaved = key !== ''
      if (!switchingModel) apiKey.schedule()
    },
    async handleModelChanged(model: string) {
      switchingModel = true
      try {
        state.selectedModel = model
        service.patchAiMaterial({ selectedModel: model })
        await nextTick()
        loadApiKeyState()
      } finally {
        switchingModel = false
      }
    },
    flushPending() {
      apiKey.flush()
      wordpress.flush()
      templates.flush()
      config.flush()
    },
    cancelPending() {
      apiKey.cancel()
      wordpress.cancel()
      templates.cancel()
      config.cancel()
    },
  }
}
