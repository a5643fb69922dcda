import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createDefaultConfig, type JsonObject } from '../config/defaults'
import { FeatureSettings } from '../config/featureSettings'
import { apiKeyPlaceholder, readApiKey } from './apiKeyGroups'
import { createPromotionSettingsRuntime, type PromotionPageState } from './promotionSettingsRuntime'
import { createPromotionSettingsService, type ConfigSnapshot } from './promotionSettingsService'
import { splitWatermark, watermarkTextOf } from './watermark'

/** The real feature-settings store over an in-memory document, counting its updates. */
function storeWith(material?: JsonObject) {
  const doc = createDefaultConfig()
  if (material) (doc.featureSettings as JsonObject).aiMaterial = material
  const settings = new FeatureSettings(() => doc)
  const updates: JsonObject[] = []
  const service = createPromotionSettingsService({
    featureSettings: () => doc.featureSettings,
    updateAiMaterialSettings: (patch) => {
      updates.push(patch as JsonObject)
      settings.update('aiMaterial', patch as JsonObject)
    },
  })
  const material_ = () => service.getCurrentAiMaterial() as any
  return { doc, service, updates, material: material_ }
}

const snapshot = (fields: Partial<ConfigSnapshot>): ConfigSnapshot => ({
  selectedModel: 'gemini-3-flash-preview',
  apiKey: '',
  enableWatermark: true,
  watermarkText: '',
  selectedTheme: 'default',
  enableAiContent: false,
  customPrompt: '',
  shareLink: '',
  enableShareLink: false,
  enableAutoPublish: false,
  generatedContent: '',
  generatedImagePath: '',
  ...fields,
})

describe('promotion settings service', () => {
  it('opens a fresh configuration with the default model, no key, theme, picture on and AI off', () => {
    const { service, material } = storeWith()
    expect(service.migrateKeyState()).toEqual({ model: 'gemini-3-flash-preview', apiKey: '' })
    expect(material()).toMatchObject({ selectedTheme: 'default', enableWatermark: true, enableAiContent: false })
  })

  it('opens a fresh configuration with the one default template, its lines as written', () => {
    const { material } = storeWith()
    expect(material().promptTemplates).toEqual([expect.objectContaining({ id: 'default', name: '默认模板', isDefault: true })])
    expect(material().promptTemplates[0].content.split('\n')).toEqual([
      '请写一段资源分享文案，要求：',
      '1. 开头自然引入，像在和朋友推荐资源',
      '2. 文案长度控制在 80-120 字',
      '3. 不要使用“家人们”“宝子们”这类口语化套话',
      '4. 可以直接从“这次分享一个资源...”开始',
      '5. 适当使用 1 个 emoji，放在结尾附近',
      '6. 重点突出资源价值与适用人群',
      '7. 风格真实克制，不要像广告文案',
      '以下是资源信息：',
      '资源标题：{资源标题}',
      '资源目录：{资源文件列表}',
      '资源链接：{资源链接}',
      '请输出可直接发布的文案。',
    ])
  })

  it('moves the older Gemini model and its key to the default model', () => {
    const { service, material } = storeWith({ selectedModel: 'gemini-1.5-flash', apiKeys: { 'gemini-1.5-flash': 'K1' } })
    expect(service.migrateKeyState()).toEqual({ model: 'gemini-3-flash-preview', apiKey: 'K1' })
    expect(material().selectedModel).toBe('gemini-3-flash-preview')
    expect(material().apiKeys).toEqual({ 'gemini-1.5-flash': 'K1', 'gemini-3-flash-preview': 'K1' })
  })

  it.each([
    ['deepseek-v4-flash', 'deepseek-v4-pro', ['deepseek', 'deepseek-v4-pro', 'deepseek-v4-flash']],
    ['Qwen/Qwen3-VL-30B-A3B-Instruct', 'deepseek-ai/DeepSeek-V3',
      ['siliconflow', 'Qwen/Qwen3-VL-30B-A3B-Instruct', 'Pro/deepseek-ai/DeepSeek-R1', 'deepseek-ai/DeepSeek-V3']],
    ['gemini-2.5-flash-lite', 'gemini-2.5-flash-lite', ['gemini-2.5-flash-lite']],
  ])('a key saved for %s serves %s and is stored under its group', (saved, other, names) => {
    const { service, material } = storeWith()
    service.persistApiKeyForModel(saved, 'K')
    expect(Object.keys(material().apiKeys).sort()).toEqual([...names].sort())
    expect(readApiKey(material().apiKeys, other)).toBe('K')
  })

  it('reads the DeepSeek group from its older names last and a Gemini key field from the older model', () => {
    expect(readApiKey({ 'deepseek-reasoner': 'R', 'deepseek-chat': 'C' }, 'deepseek-v4-pro')).toBe('C')
    expect(readApiKey({ 'gemini-1.5-flash': 'old' }, 'gemini-3-flash-preview')).toBe('')
    expect(readApiKey({ 'gemini-1.5-flash': 'old' }, 'gemini-3-flash-preview', true)).toBe('old')
    expect(apiKeyPlaceholder('Pro/deepseek-ai/DeepSeek-R1')).toBe('请输入硅基流动 API 密钥（所有硅基模型共用）')
    expect(apiKeyPlaceholder('some-model')).toBe('请输入 API 密钥')
  })

  it.each([
    ['a/b/c', 'a', 'b'],
    [' one line ', 'one line', ''],
    ['/only two', '', 'only two'],
  ])('keeps the watermark %j as entered and sends its lines %j and %j', (text, line1, line2) => {
    const { service, material } = storeWith()
    service.persistConfigSnapshot(snapshot({ watermarkText: text }))
    expect(material()).toMatchObject({ watermarkText: text, watermarkLine1: line1, watermarkLine2: line2 })
    expect(watermarkTextOf(material())).toBe(text)
    expect(splitWatermark(watermarkTextOf(material()))).toEqual({ line1, line2 })
  })

  it('joins two stored lines of an older record and drops a single one', () => {
    expect(watermarkTextOf({ watermarkLine1: 'A', watermarkLine2: 'B' })).toBe('A/B')
    expect(watermarkTextOf({ watermarkLine1: 'A', watermarkLine2: '' })).toBe('')
  })

  it('stores the snapshot with its key by the group rule and the preview', () => {
    const { service, material } = storeWith()
    service.persistConfigSnapshot(snapshot({ selectedModel: 'deepseek-v4-pro', apiKey: 'D', shareLink: 'L', generatedImagePath: 'p.png' }))
    expect(material().apiKeys.deepseek).toBe('D')
    expect(material().previewContent).toEqual({ shareLink: 'L', generatedContent: '', generatedImagePath: 'p.png' })
    service.clearInvalidPreviewImage()
    expect(material().previewContent).toEqual({ shareLink: 'L', generatedContent: '', generatedImagePath: '' })
  })

  it('has a Weibo record without valid blocks rewritten with the default blocks at the next update', () => {
    const { service, material } = storeWith()
    service.persistPlatformConfig('weibo', { enablePublish: true, contentBlocks: ['nonsense'] })
    expect(material().weiboConfig).toEqual({ enablePublish: true, contentBlocks: ['title', 'aiContent', 'image'] })
  })

  it.each([
    [{ edgeExecutablePath: '', userDataDir: '', profile: 'Default', windowVisible: false }, undefined],
    [{ browserType: 'chrome', edgeExecutablePath: '', userDataDir: '' },
      { executable_path: '', user_data_dir: '', browser_type: 'chrome', debug_port: 9222, window_visible: false }],
    [{ edgeExecutablePath: '/b', userDataDir: '/d', profile: 'P', windowVisible: true },
      { executable_path: '/b', user_data_dir: '/d', browser_type: '', profile: 'P', debug_port: 9222, window_visible: true }],
  ])('turns the browser settings %j into edgeConfig %j', (browserAutomation, expected) => {
    const { doc, service } = storeWith()
    ;((doc.featureSettings as JsonObject).aiMaterial as JsonObject).browserAutomation = browserAutomation
    expect(service.getBrowserAutomationConfig()).toEqual(expected)
  })

  it('reads a drive cookie from the drive entry of the feature settings', () => {
    const { doc, service } = storeWith()
    ;(doc.featureSettings as JsonObject).baidu = { cookie: 'BDUSS=1' }
    expect(service.getDiskCookie('baidu')).toBe('BDUSS=1')
    expect(service.getDiskCookie('quark')).toBe('')
  })
})

describe('promotion settings runtime', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  function pageWith(store = storeWith()) {
    const state: PromotionPageState = {
      selectedModel: 'gemini-3-flash-preview',
      apiKey: '',
      apiKeySaved: false,
      configSnapshot: () => snapshot({ selectedModel: state.selectedModel, apiKey: state.apiKey }),
      promptTemplates: [{ id: 'a', content: 'A' }, { id: 'b', content: 'B' }],
      activeTemplateId: 'b',
      enableWordPressPublish: true,
      wordpressConfig: { siteUrl: 'https://blog.example', appPassword: 'pw', extra: 1 },
      selectedCategoryId: '7',
    }
    return { ...store, state, runtime: createPromotionSettingsRuntime(store.service, state) }
  }

  it('saves five keystrokes within 300 ms once', () => {
    const { runtime, updates, material } = pageWith()
    for (const key of ['a', 'ab', 'abc', 'abcd', 'abcde']) {
      runtime.handleApiKeyChanged(key)
      vi.advanceTimersByTime(50)
    }
    expect(updates).toHaveLength(0)
    vi.advanceTimersByTime(300)
    expect(updates).toHaveLength(1)
    expect(material().apiKeys['gemini-3-flash-preview']).toBe('abcde')
  })

  it('shows the group key after a model switch and ignores saves during it', async () => {
    const { runtime, state, service, updates } = pageWith()
    service.persistApiKeyForModel('deepseek-v4-flash', 'K')
    const switched = runtime.handleModelChanged('deepseek-v4-pro')
    runtime.scheduleConfigSave()
    await switched
    vi.advanceTimersByTime(1000)
    expect(state).toMatchObject({ selectedModel: 'deepseek-v4-pro', apiKey: 'K', apiKeySaved: true })
    expect(updates).toHaveLength(2)
  })

  it('flushes pending template, WordPress and configuration saves and then has nothing left', () => {
    const { runtime, material, updates } = pageWith()
    runtime.scheduleTemplateSave()
    runtime.scheduleWordPressSave()
    runtime.scheduleConfigSave()
    runtime.flushPending()
    runtime.cancelPending()
    vi.advanceTimersByTime(1000)
    expect(updates).toHaveLength(3)
    // WordPress, templates, configuration: in that order.
    expect(updates[0]).toMatchObject({ enableWordPressPublish: true, selectedCategoryId: '7' })
    expect(updates[1]).toMatchObject({ activeTemplateId: 'b', customPrompt: 'B' })
    expect(updates[2]).toMatchObject({ watermarkText: '' })
    expect(material().wordpressConfig).toMatchObject({ enablePublish: true, siteUrl: 'https://blog.example', appPassword: 'pw' })
    expect(material().wordpressConfig.extra).toBeUndefined()
  })

  it('drops a cancelled template save', () => {
    const { runtime, updates } = pageWith()
    runtime.scheduleTemplateSave()
    runtime.cancelTemplateSave()
    vi.advanceTimersByTime(1000)
    expect(updates).toHaveLength(0)
  })
})
