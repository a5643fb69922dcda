// The publishing platforms' dialogs: which is open, a platform's record saved
// with its switch, and the WordPress dialog's connection state and actions.
import { reactive, watch } from 'vue'
import { showMessage } from '../../kit/notices'
import type { PlatformConfig } from '../../promotion/platformPublish'
import type { PlatformKey } from '../../promotion/publishRuntime'
import { createWordPressRuntime, type Category, type TestResult } from '../../publish/wordpress/wordpressRuntime'
import { emptyPlatforms } from '../../promotion/workspace'
import { clone, type PromotionSettings, type SocialPlatform } from './usePromotionSettings'

type Json = Record<string, unknown>

/** Opens the file picker; null when it is closed without a choice. */
export function pickFile(accept: string): Promise<File | null> {
  return new Promise((resolve) => {
    const input = document.createElement('input')
    input.type = 'file'
    input.accept = accept
    input.addEventListener('change', () => resolve(input.files?.[0] ?? null))
    input.addEventListener('cancel', () => resolve(null))
    input.click()
  })
}

export function usePlatformDialogs(page: PromotionSettings) {
  const { state, settings, platformConfigs, wordpressConfig, selectedCategoryId } = page
  const dialogs = reactive<Record<PlatformKey, boolean>>({ ...emptyPlatforms() })
  const openPlatformSettings = (key: PlatformKey) => (dialogs[key] = true)
  const closePlatformSettings = (key: PlatformKey) => (dialogs[key] = false)
  function savePlatformConfig(key: SocialPlatform, next: PlatformConfig) {
    platformConfigs[key] = clone(next)
    state.publishPlatforms[key] = next.enablePublish === true
    settings.persistPlatformConfig(key, clone(next))
    closePlatformSettings(key)
  }

  const wordpress = reactive({
    availableCategories: [] as Category[],
    isLoadingCategories: false,
    isLoadingForumTags: false,
    isLoadingForumPlates: false,
    isTestingConnection: false,
    isTestingMediaUpload: false,
    connectionTestResult: null as TestResult | null,
    showPassword: false,
    get wordpressConfig() {
      return wordpressConfig as Json
    },
  })
  const wordpressRuntime = createWordPressRuntime({
    state: wordpress,
    notify: { success: (t) => showMessage.success(t), warning: (t) => showMessage.warning(t), error: (t) => showMessage.error(t) },
    pickImage: () => pickFile('image/*'),
  })
  wordpressRuntime.initializeWordPressData()
  watch(
    () => [wordpressConfig.siteUrl, wordpressConfig.username, wordpressConfig.appPassword],
    () => wordpressRuntime.handleWordPressConnectionChanged(),
  )

  /** What the WordPress dialog works on. */
  const wordpressDialog = { config: wordpressConfig, ui: wordpress, runtime: wordpressRuntime, platforms: state.publishPlatforms, selectedCategoryId }

  return {
    dialogs,
    platformConfigs,
    openPlatformSettings,
    closePlatformSettings,
    savePlatformConfig,
    wordpress,
    wordpressRuntime,
    wordpressDialog,
  }
}

export type PlatformDialogs = ReturnType<typeof usePlatformDialogs>
export type WordPressDialog = PlatformDialogs['wordpressDialog']
