import { nextTick } from 'vue'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { RecordingIpc } from '../../bridge/testing'
import { startFakeDrives, stopFakeDrives, type FakeDriveSession } from '../../drives/testing/fakeDrive'
import { showMessage } from '../../kit/notices'
import { installConfigService, resetConfigServiceForTests } from '../../config/access'
import { MemoryConfig } from '../../config/testing/memoryConfig'
import { resetShareLinkValidationServiceForTests } from '../../drives/common/shareLinkValidation'
import { endpointHostPort } from '../../bridge/endpoints'
import { registerBaiduCookieOpener } from '../../drives/baidu/baiduCookieGuard'
import { themeDisabled, themeOptions } from '../../promotion/workspace'
import { toggledBlocks } from './platformDialogs'
import { usePromotionPage, type PromotionPageDeps } from './usePromotionPage'

let ipc: RecordingIpc
let s: FakeDriveSession
let material: Record<string, unknown>
let patches: Record<string, unknown>[]

function deps(): PromotionPageDeps {
  return {
    featureSettings: () => ({ aiMaterial: material }),
    updateAiMaterialSettings: (patch) => {
      patches.push(patch)
      material = { ...material, ...patch }
    },
    activeCookie: () => s.cookie,
  }
}

const quarkLink = () => `http://${endpointHostPort('quark_pan')}/s/abcd1234`
const baiduLink = () => `https://${endpointHostPort('baidu_pan')}/s/1AbCd?pwd=1234`

beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: true })
  s = startFakeDrives()
  ipc = s.ipc
  const config = new MemoryConfig()
  installConfigService(config)
  config.signIn('quark', 1, s.cookie)
  material = {}
  patches = []
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})
afterEach(() => {
  resetShareLinkValidationServiceForTests()
  resetConfigServiceForTests()
  stopFakeDrives()
  vi.useRealTimers()
})

describe('the settings panel', () => {
  it('keeps the run disabled without a link or with both switches off, and names the execute button', () => {
    const page = usePromotionPage(deps())
    page.state.enableWatermark = true
    expect(page.canRun.value).toBe(false)
    page.state.shareLink = quarkLink()
    expect(page.canRun.value).toBe(true)
    page.state.enableWatermark = false
    page.state.enableAiContent = false
    expect(page.canRun.value).toBe(false)

    page.state.enableAutoPublish = true
    expect(page.executeText.value).toBe('开始生成')
    page.state.publishPlatforms.weibo = true
    expect(page.executeText.value).toBe('生成并发布')
  })

  it('a Baidu link moves the Quark capture theme to the Baidu one and keeps an explorer style, shown disabled', async () => {
    const page = usePromotionPage(deps())
    page.state.selectedTheme = 'native_quark'
    page.state.shareLink = baiduLink()
    await nextTick()
    expect(page.state.selectedTheme).toBe('native_baidu')
    expect(page.linkLabel.value).toBe('百度网盘分享链接')

    page.state.shareLink = quarkLink()
    await nextTick()
    expect(page.state.selectedTheme).toBe('native_quark')
    page.state.selectedTheme = 'win7'
    page.state.shareLink = baiduLink()
    await nextTick()
    expect(page.state.selectedTheme).toBe('win7')
    const disabled = themeOptions().filter((theme) => themeDisabled(theme.value, page.drive.value)).map((theme) => theme.value)
    expect(disabled).toEqual(['win2000', 'win7', 'win10', 'native_quark'])
  })
})

describe('opening the page', () => {
  it('shows the stored picture again', async () => {
    material = { previewContent: { generatedImagePath: '/pics/a.png', generatedContent: '文案' } }
    ipc.reply('read_image_as_base64', () => 'iVBOR')
    const page = usePromotionPage(deps())
    await page.mount()
    expect(page.state.imageBase64).toBe('iVBOR')
    expect(page.state.generatedContent).toBe('文案')
    expect(page.previewAddress.value).toBe('data:image/png;base64,iVBOR')
    page.unmount()
  })

  it('shows the restored result instead of the empty board until the board is opened', async () => {
    const fresh = usePromotionPage(deps())
    await fresh.mount()
    expect(fresh.showPreview.value).toBe(false)
    fresh.unmount()

    material = { previewContent: { generatedImagePath: '/pics/a.png', generatedContent: '文案' } }
    ipc.reply('read_image_as_base64', () => 'iVBOR')
    const page = usePromotionPage(deps())
    await page.mount()
    expect(page.hasTemplateTasks.value).toBe(false)
    expect(page.showPreview.value).toBe(true)
    page.showTemplateTaskList()
    expect(page.showPreview.value).toBe(false)
    page.unmount()
  })

  it.each([
    ['no type or status', {}, { publishType: 'article', publishStatus: 'publish' }],
    ['a draft forum record', { publishType: 'forum', publishStatus: 'draft' }, { publishType: 'forum', publishStatus: 'draft' }],
  ])('the WordPress copy of a record with %s shows and stores its type and status', async (_case, stored, shown) => {
    material = { wordpressConfig: { siteUrl: 'https://wp.example', username: 'u', appPassword: 'p', ...stored } }
    const page = usePromotionPage(deps())
    await page.mount()
    expect(page.wordpressConfig).toMatchObject(shown)
    page.wordpressConfig.username = 'editor'
    await nextTick()
    page.unmount()
    expect(material.wordpressConfig).toMatchObject({ username: 'editor', ...shown })
  })

  it('a stored picture that is gone leaves the empty view and clears the stored path', async () => {
    material = { previewContent: { generatedImagePath: '/pics/gone.png', generatedContent: '' } }
    ipc.refuse('read_image_as_base64', '无法读取图片文件: No such file')
    const page = usePromotionPage(deps())
    await page.mount()
    expect(page.state.imageBase64).toBe('')
    expect(page.previewAddress.value).toBe('')
    expect((material.previewContent as Record<string, unknown>).generatedImagePath).toBe('')
    page.unmount()
  })

  it('closing flushes the pending saves, the watermark as typed among them', async () => {
    const page = usePromotionPage(deps())
    await page.mount()
    page.state.watermarkText = 'only/two/pieces'
    await nextTick()
    page.unmount()
    expect(material).toMatchObject({ watermarkText: 'only/two/pieces', watermarkLine1: 'only', watermarkLine2: 'two' })
  })
})

describe('platform dialogs', () => {
  it('saving sets the switch and stores the record; closing without saving stores nothing', () => {
    const page = usePromotionPage(deps())
    page.platformConfigs.weibo = { enablePublish: true, contentBlocks: ['aiContent'] }
    page.closePlatformSettings('weibo')
    expect(page.state.publishPlatforms.weibo).toBe(false)
    expect(patches.some((patch) => 'weiboConfig' in patch)).toBe(false)

    page.savePlatformConfig('weibo', { enablePublish: true, contentBlocks: ['aiContent'] })
    expect(page.state.publishPlatforms.weibo).toBe(true)
    expect(material.weiboConfig).toEqual({ enablePublish: true, contentBlocks: ['aiContent'] })
  })

  it.each([
    [['title'], 'resourceList', true, ['title', 'resourceList']],
    [['title', 'resourceList'], 'resourceList', true, ['title', 'resourceList']],
    [['title', 'resourceList'], 'resourceList', false, ['title']],
    [['title'], 'title', false, ['title']],
    [[], 'resourceLink', true, []],
  ])('blocks %j, %s ticked %s give %j (title and link fixed)', (blocks, name, on, expected) => {
    expect(toggledBlocks(blocks, name, on, ['title', 'resourceLink'])).toEqual(expected)
  })
})

describe('a Baidu link without a signed-in Baidu account', () => {
  it('goes on to the sign-in step instead of being refused as unchecked', async () => {
    const reasons: string[] = []
    registerBaiduCookieOpener(async (reason) => (reasons.push(reason), false))
    const errors = vi.spyOn(showMessage, 'error')
    try {
      const page = usePromotionPage(deps())
      await page.mount()
      page.state.shareLink = baiduLink()
      page.state.enableWatermark = true
      await page.execute()
      expect(reasons).toEqual(['推广图'])
      expect(errors.mock.calls.map(([text]) => text)).toEqual(['已取消：解析百度分享需要登录百度网盘'])
      expect(page.runState.isRunning).toBe(false)
      page.unmount()
    } finally {
      registerBaiduCookieOpener(null)
    }
  })
})

describe('running and stopping', () => {
  it('a second execute while a run is under way starts nothing; a stop right after the start ends the picture step as cancelled', async () => {
    const share = s.quark.addOwnShare('u1', { title: '合集', items: [{ name: 'a.mp4', size: 10 }] })
    let finish: (value: unknown) => void = () => {}
    ipc.reply('generate_promotion_image', () => new Promise((resolve) => (finish = resolve)))
    const errors = vi.spyOn(showMessage, 'error')
    const page = usePromotionPage(deps())
    await page.mount()
    page.state.shareLink = s.quark.shareUrl(share)
    page.state.enableWatermark = true
    page.state.selectedTheme = 'win10'

    const first = page.execute()
    await vi.waitFor(() => expect([ipc.argsOf('generate_promotion_image').length, errors.mock.calls]).toEqual([1, []]))
    await page.execute()
    expect(page.runState.isRunning).toBe(true)
    await page.stop()
    expect(ipc.argsOf('browser_automation_stop')).toHaveLength(1)
    finish({ success: true, image_path: '/p.png', image_base64: 'iVBOR' })
    await first
    expect(ipc.argsOf('generate_promotion_image')).toHaveLength(1)
    expect(errors).toHaveBeenCalledWith('Generation failed: 已取消')
    expect(page.state.generationResult).toBeNull()
    expect(page.runState.isRunning).toBe(false)
    expect(page.executeText.value).toBe('开始生成')
    page.unmount()
  })
})
