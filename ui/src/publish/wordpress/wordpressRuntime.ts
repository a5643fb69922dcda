// The WordPress dialog's operations: the site address check, the two tests,
// and the category, forum-tag and forum-plate lists cached in the settings.
import { messageOf } from '../../bridge/errors'
import type { WordPressPlate, WordPressSettings, WordPressTerm } from './wordpressPublishService'

export const SITE_EXAMPLE = 'https://example.com'
const UNKNOWN = '未知错误'

export interface TestResult {
  success: boolean
  message: string
  mediaUrl?: string
}

export interface Category {
  id: number | string
  name: string
  count: number
}

export interface WordPressRuntimeState {
  wordpressConfig: Record<string, unknown> & Partial<WordPressSettings>
  availableCategories: Category[]
  isLoadingCategories: boolean
  isLoadingForumTags: boolean
  isLoadingForumPlates: boolean
  isTestingConnection: boolean
  isTestingMediaUpload: boolean
  connectionTestResult: TestResult | null
}

export interface WordPressClient {
  testWordPressConnection(settings: WordPressSettings): Promise<{ success: boolean; message: string }>
  testWordPressMediaUploadWithFile(settings: WordPressSettings, file: File): Promise<TestResult>
  getWordPressCategories(settings: WordPressSettings): Promise<WordPressTerm[]>
  getWordPressForumTags(settings: WordPressSettings): Promise<WordPressTerm[]>
  getWordPressForumPlates(settings: WordPressSettings): Promise<WordPressPlate[]>
}

export interface WordPressRuntimeDeps {
  state: WordPressRuntimeState
  client?: WordPressClient
  notify: { success(text: string): void; warning(text: string): void; error(text: string): void }
  /** Asks for one image file; nothing when cancelled. */
  pickImage(): Promise<File | null>
}

/** Why the site address is unusable, or nothing. */
export function siteAddressProblem(address: string): string | undefined {
  const site = address.trim()
  if (site === '') return '请先填写完整的 WordPress 站点地址'
  if (!/^https?:\/\//i.test(site)) return `WordPress 站点地址必须包含协议，例如 ${SITE_EXAMPLE}`
  try {
    if (new URL(site).hostname === '') throw new Error('no host')
  } catch {
    return 'WordPress 站点地址格式不正确，请填写完整 URL'
  }
  return undefined
}

const loadClient = async (): Promise<WordPressClient> => import('./wordpressPublishService')

export function createWordPressRuntime(deps: WordPressRuntimeDeps) {
  const { state } = deps
  const client = async () => deps.client ?? (await loadClient())
  const settings = (): WordPressSettings => ({
    siteUrl: String(state.wordpressConfig.siteUrl ?? ''),
    username: String(state.wordpressConfig.username ?? ''),
    appPassword: String(state.wordpressConfig.appPassword ?? ''),
  })
  const complete = () => {
    const s = settings()
    return s.siteUrl !== '' && s.username !== '' && s.appPassword !== ''
  }
  const cached = (key: string): unknown[] => {
    const list = state.wordpressConfig[key]
    return Array.isArray(list) ? list : []
  }
  const categoriesOf = (list: unknown[]): Category[] =>
    list.map((entry) => {
      const record = entry as Record<string, unknown>
      return { id: record.id as number, name: String(record.name ?? ''), count: typeof record.count === 'number' ? record.count : 0 }
    })

  /** Warns and answers false when the connection cannot be used for a list. */
  function usable(): boolean {
    if (!complete()) {
      deps.notify.warning('请先完善 WordPress 连接信息')
      return false
    }
    const problem = siteAddressProblem(settings().siteUrl)
    if (problem) {
      deps.notify.warning(problem)
      return false
    }
    return true
  }

  function testable(): boolean {
    if (!complete()) {
      state.connectionTestResult = { success: false, message: '请先填写完整的 WordPress 连接信息' }
      return false
    }
    const problem = siteAddressProblem(settings().siteUrl)
    if (problem) {
      deps.notify.warning(problem)
      state.connectionTestResult = { success: false, message: problem }
      return false
    }
    return true
  }

  return {
    async testWordPressConnection() {
      if (!testable()) return
      state.isTestingConnection = true
      state.connectionTestResult = null
      try {
        const reply = await (await client()).testWordPressConnection(settings())
        state.connectionTestResult = { success: reply.success, message: reply.message }
      } catch (error) {
        state.connectionTestResult = { success: false, message: `连接测试失败: ${messageOf(error, UNKNOWN)}` }
      } finally {
        state.isTestingConnection = false
      }
    },

    async testWordPressMediaUpload() {
      if (!testable()) return
      const file = await deps.pickImage()
      if (!file) return
      state.isTestingMediaUpload = true
      state.connectionTestResult = null
      try {
        const reply = await (await client()).testWordPressMediaUploadWithFile(settings(), file)
        state.connectionTestResult = { success: reply.success, message: reply.message, mediaUrl: reply.mediaUrl }
      } catch (error) {
        state.connectionTestResult = { success: false, message: `媒体上传测试异常: ${messageOf(error)}` }
      } finally {
        state.isTestingMediaUpload = false
      }
    },

    async loadCategories() {
      if (!usable()) return
      const list = cached('categories')
      if (list.length > 0) {
        state.availableCategories = categoriesOf(list)
        return
      }
      state.isLoadingCategories = true
      state.availableCategories = []
      try {
        const answer = categoriesOf(await (await client()).getWordPressCategories(settings()))
        state.wordpressConfig.categories = answer
        state.availableCategories = answer
        console.log('[WordPress] loaded categories')
      } catch (error) {
        deps.notify.error(`加载分类失败: ${messageOf(error, UNKNOWN)}`)
      } finally {
        state.isLoadingCategories = false
      }
    },

    async loadForumTags() {
      if (!usable() || cached('forumTags').length > 0) return
      state.isLoadingForumTags = true
      try {
        const answer = await (await client()).getWordPressForumTags(settings())
        state.wordpressConfig.forumTags = answer
        deps.notify.success(`成功加载 ${answer.length} 个论坛标签`)
      } catch (error) {
        deps.notify.error(`论坛标签加载失败: ${messageOf(error, UNKNOWN)}`)
      } finally {
        state.isLoadingForumTags = false
      }
    },

    async loadForumPlates() {
      if (!usable() || cached('forumPlates').length > 0) return
      state.isLoadingForumPlates = true
      try {
        const answer = await (await client()).getWordPressForumPlates(settings())
        state.wordpressConfig.forumPlates = answer
        deps.notify.success(`成功加载 ${answer.length} 个论坛板块`)
      } catch (error) {
        deps.notify.error(`论坛板块加载失败: ${messageOf(error, UNKNOWN)}`)
      } finally {
        state.isLoadingForumPlates = false
      }
    },

    handleWordPressConnectionChanged() {
      state.availableCategories = []
      state.wordpressConfig.categories = []
      state.wordpressConfig.forumTags = []
      state.wordpressConfig.forumPlates = []
      console.log('[WordPress] connection changed, cleared cached remote data')
    },

    initializeWordPressData() {
      const list = cached('categories')
      if (list.length === 0) return
      state.availableCategories = categoriesOf(list)
      console.log('[WordPress] initialized cached categories')
    },
  }
}
