import { mount } from '@vue/test-utils'
import { defineComponent, h, nextTick } from 'vue'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { appEventBus } from '../../bridge/appEventBus'
import { installConfigService, resetConfigServiceForTests } from '../../config/access'
import { MemoryConfig } from '../../config/testing/memoryConfig'
import { resetShareLinkValidationServiceForTests } from '../../drives/common/shareLinkValidation'
import { startFakeDrives, stopFakeDrives, type FakeDriveSession } from '../../drives/testing/fakeDrive'
import { showMessage } from '../../kit/notices'
import { PUBLISH_RESULT } from '../../promotion/generationRun'
import { PUBLISH_END, PUBLISH_START } from '../../promotion/publishRuntime'
import { usePromotionPage, type PromotionPage, type PromotionPageDeps } from './usePromotionPage'

const PUBLISH_EVENTS = [PUBLISH_START, PUBLISH_END, PUBLISH_RESULT]
const PNG = 'iVBORw0KGgoAAAANSUhEUg'

let s: FakeDriveSession
let material: Record<string, unknown>

const deps = (): PromotionPageDeps => ({
  featureSettings: () => ({ aiMaterial: material }),
  updateAiMaterialSettings: (patch) => {
    material = { ...material, ...patch }
  },
  activeCookie: () => s.cookie,
})

/** The page made in a component's setup, as the route shows it. */
function mountPage() {
  let page: PromotionPage | undefined
  const wrapper = mount(defineComponent({ setup: () => ((page = usePromotionPage(deps())), () => h('div')) }))
  return { wrapper, page: page! }
}

const publishListeners = () => PUBLISH_EVENTS.reduce((sum, name) => sum + (appEventBus.getStats()[name] ?? 0), 0)

beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: true })
  s = startFakeDrives()
  installConfigService(new MemoryConfig())
  material = {}
  vi.spyOn(console, 'warn').mockImplementation(() => undefined)
  vi.spyOn(console, 'error').mockImplementation(() => undefined)
})
afterEach(() => {
  resetShareLinkValidationServiceForTests()
  resetConfigServiceForTests()
  stopFakeDrives()
  vi.restoreAllMocks()
  vi.useRealTimers()
})

describe('the page leaves nothing behind when its component goes', () => {
  it('its listeners, the batch countdown, the pending save and the window timer end with it, and the batch says nothing after', async () => {
    const notices = [vi.spyOn(showMessage, 'info'), vi.spyOn(showMessage, 'error'), vi.spyOn(showMessage, 'success')]
    for (const notice of notices) notice.mockImplementation(() => undefined)
    const { wrapper, page } = mountPage()
    const timersBefore = vi.getTimerCount()
    await page.mount()
    expect([publishListeners(), s.ipc.listenerCount('twitter-log')]).toEqual([3, 1])

    // A publishing failure brings the window to the front for a second.
    page.state.generationResult = { success: true, imagePath: '/p.png', message: '' }
    page.state.imageBase64 = PNG
    page.state.publishPlatforms.tieba = true
    s.ipc.refuse('tieba_post_thread', '发帖失败')
    await page.publishNow()
    expect(page.alert.visible).toBe(true)
    // A batch counting down to its task, and an edit waiting to be saved.
    page.taskStore.importTasks([{ shareLink: 'https://pan.example.com/s/a', publishPlatform: 'weibo', publishPlatforms: ['weibo'], autoPublish: true, delayMinutes: 5 }])
    const batch = page.batch.startTemplateBatchExecution()
    await vi.waitFor(() => expect(page.taskStore.tasks.value[0].runtimeNote).toMatch(/^距离执行还剩/))
    page.state.watermarkText = 'left/at/close'
    await nextTick()
    expect(vi.getTimerCount()).toBeGreaterThan(timersBefore)
    s.ipc.calls.length = 0
    const noticesBefore = notices.map((notice) => notice.mock.calls.length)

    wrapper.unmount()
    await batch

    expect(vi.getTimerCount()).toBe(timersBefore)
    expect([publishListeners(), s.ipc.listenerCount('twitter-log')]).toEqual([0, 0])
    expect(s.ipc.argsOf('plugin:event|unlisten')).toEqual([{ event: 'twitter-log', eventId: expect.any(Number) }])
    // The window is put back at once instead of by the dropped timer.
    expect(s.ipc.argsOf('plugin:window|set_always_on_top').at(-1)).toEqual({ value: false })
    expect(material).toMatchObject({ watermarkText: 'left/at/close' })
    expect(page.taskStore.tasks.value).toEqual([])
    expect(page.boardSession.tasks).toEqual([])
    expect(notices.map((notice) => notice.mock.calls.length)).toEqual(noticesBefore)

    // Publish events of another page reach nothing of this one.
    appEventBus.emit(PUBLISH_START)
    expect(page.runState.isExecuting).toBe(false)
  })

  it('a stored picture read that answers after the page went touches nothing and starts no listener', async () => {
    material = { previewContent: { generatedImagePath: '/pics/a.png', generatedContent: '文案' } }
    let answer: (value: string) => void = () => undefined
    s.ipc.reply('read_image_as_base64', () => new Promise<string>((resolve) => (answer = resolve)))
    const { wrapper, page } = mountPage()
    const opening = page.mount()
    await vi.waitFor(() => expect(s.ipc.argsOf('read_image_as_base64')).toHaveLength(1))

    wrapper.unmount()
    answer(PNG)
    await opening

    expect(page.state.imageBase64).toBe('')
    expect([publishListeners(), s.ipc.listenerCount('twitter-log'), s.ipc.argsOf('plugin:event|listen')]).toEqual([0, 0, []])
  })
})
