import { mount } from '@vue/test-utils'
import { nextTick } from 'vue'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installConfigService, resetConfigServiceForTests } from '../../config/access'
import { MemoryConfig } from '../../config/testing/memoryConfig'
import { resetShareLinkValidationServiceForTests } from '../../drives/common/shareLinkValidation'
import { startFakeDrives, stopFakeDrives, type FakeDriveSession } from '../../drives/testing/fakeDrive'
import { appEventBus } from '../../bridge/appEventBus'
import { showMessage } from '../../kit/notices'
import { READY_NOTE_AUTO, READY_NOTE_MANUAL, type TemplateRow, type TemplateTask } from '../../promotion/batchTemplates'
import { PUBLISH_RESULT } from '../../promotion/generationRun'
import { COUNTDOWN_STEP_MS } from '../../promotion/templateTasks'
import PromotionTaskBoard from './PromotionTaskBoard.vue'
import { usePromotionPage, type PromotionPageDeps } from './usePromotionPage'

const NOW = Date.UTC(2026, 4, 1, 8, 0, 0)
const PNG = 'iVBORw0KGgoAAAANSUhEUg'

let s: FakeDriveSession
let material: Record<string, unknown>

const deps = (cookie = ''): PromotionPageDeps => ({
  featureSettings: () => ({ aiMaterial: material }),
  updateAiMaterialSettings: (patch) => {
    material = { ...material, ...patch }
  },
  activeCookie: () => cookie,
})

const row = (link: string, platforms: TemplateRow['publishPlatforms'], autoPublish: boolean, delayMinutes = 30): TemplateRow => ({
  shareLink: link,
  publishPlatform: platforms[0],
  publishPlatforms: platforms,
  autoPublish,
  delayMinutes,
})

beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: true })
  vi.setSystemTime(NOW)
  s = startFakeDrives()
  const config = new MemoryConfig()
  installConfigService(config)
  config.signIn('quark', 1, s.cookie)
  material = {}
})
afterEach(() => {
  resetShareLinkValidationServiceForTests()
  resetConfigServiceForTests()
  stopFakeDrives()
  vi.restoreAllMocks()
  vi.useRealTimers()
})

// Taken before the fake timers replace it: the turns a batch's own work needs run on the real clock.
const realSetTimeout = globalThis.setTimeout
const realTurn = () => new Promise<void>((resolve) => realSetTimeout(resolve, 5))

/**
 * Waits for the batch to end, moving the fake clock on only while a task counts
 * down; the run of a task (its replies, imports and saves) is awaited as it comes.
 */
async function runThrough(page: ReturnType<typeof usePromotionPage>, batch: Promise<void>) {
  let ended = false
  void batch.finally(() => (ended = true))
  const countingDown = () => page.taskStore.tasks.value.some((task) => task.status === 'pending' && task.runtimeNote.startsWith('距离执行还剩'))
  while (!ended) {
    if (countingDown()) await vi.advanceTimersByTimeAsync(COUNTDOWN_STEP_MS)
    else await realTurn()
  }
  await batch
}

const texts = (wrapper: ReturnType<typeof mount>, selector: string) => wrapper.findAll(selector).map((node) => node.text())

async function pick(wrapper: ReturnType<typeof mount>, file: File) {
  const input = wrapper.get('input.task-board__file')
  Object.defineProperty(input.element, 'files', { value: [file], configurable: true })
  await input.trigger('change')
}

describe('the template board', () => {
  it('imports a few hundred tasks into the shared list, draws only the rows in view and clears them', async () => {
    const success = vi.spyOn(showMessage, 'success').mockImplementation(() => undefined)
    const page = usePromotionPage(deps())
    const wrapper = mount(PromotionTaskBoard, { props: { page } })
    expect(wrapper.get('.task-list__empty').text()).toBe('暂无推广模板任务')
    expect(texts(wrapper, '.task-list__header span')).toEqual(['', '分享链接', '平台', '自动', '定时', '状态', '查看'])
    expect(texts(wrapper, '.task-board__actions > *').map((text) => text.trim())).toEqual(['执行全部', '导入模板', '下载模板', '清理任务'])
    expect(wrapper.get('.task-board__run-all').attributes('disabled')).toBeDefined()

    const lines = Array.from({ length: 300 }, (_, at) => `https://pan.example.com/s/t${at} | xhs、b站 | ${at % 2 ? '否' : '是'} | 5`)
    await pick(wrapper, new File([['# 注释', ...lines].join('\n')], 'tasks.txt'))
    await vi.waitFor(() => expect(success).toHaveBeenCalledWith('已导入 300 个模板任务'))
    await nextTick()

    expect(page.boardSession.tasks).toHaveLength(300)
    const drawn = wrapper.findAll('.task-list__row')
    expect(drawn.length).toBeGreaterThan(0)
    expect(drawn.length).toBeLessThan(40)
    const first = drawn[0]
    expect([
      first.get('.task-list__name').text(),
      first.get('.task-list__new-name').text(),
      first.get('.task-list__third').text(),
      first.get('.task-list__fourth').text(),
      first.get('.task-list__status-text').text(),
    ]).toEqual(['t0', '小红书 / Bilibili', '是', '5+0', '待执行'])
    expect(first.get('.task-list__fourth').attributes('title')).toContain('等待约 5 分钟再开始')
    expect(page.showPreview.value).toBe(false)
    // The first task is selected at import and marked on its row.
    expect(first.find('.task-board__view--active').exists()).toBe(true)
    expect(page.state.shareLink).toBe('https://pan.example.com/s/t0')

    await wrapper.get('.task-board__download .dropdown-menu__trigger').trigger('click')
    expect(texts(wrapper, '.task-board__download .dropdown-option')).toEqual(['下载 Excel 模板', '下载 JSON 模板', '下载 TXT 模板'])

    await wrapper.get('.task-board__clear').trigger('click')
    expect(page.taskStore.tasks.value).toEqual([])
    expect(page.boardSession.tasks).toEqual([])
    expect(wrapper.get('.task-list__empty').text()).toBe('暂无推广模板任务')
  })

  it('a broken template leaves the tasks and the rows as they were', async () => {
    const error = vi.spyOn(showMessage, 'error').mockImplementation(() => undefined)
    const page = usePromotionPage(deps())
    page.taskStore.importTasks([row('https://pan.example.com/s/keep', ['weibo'], true)])
    const wrapper = mount(PromotionTaskBoard, { props: { page } })
    await pick(wrapper, new File(['{"not": "a list"}'], 'bad.json'))
    await vi.waitFor(() => expect(error).toHaveBeenCalledWith('JSON 模板格式无效，顶层必须是数组'))
    expect(page.boardSession.tasks.map((entry) => entry.name)).toEqual(['https://pan.example.com/s/keep'])
    expect((wrapper.get('input.task-board__file').element as HTMLInputElement).value).toBe('')
  })
})

describe('selecting a task', () => {
  const picture = `data:image/png;base64,${PNG}`
  const cases: [string, Partial<TemplateTask>, { content: string; image: string; result: unknown }][] = [
    ['a generated task', { status: 'ready', generatedContent: '文案', generatedImagePath: picture }, { content: '文案', image: PNG, result: { success: true, message: '已恢复模板任务的生成结果' } }],
    ['a task with only a text', { status: 'pending', generatedContent: '只有文案' }, { content: '只有文案', image: '', result: { success: true, message: '已恢复模板任务的生成结果' } }],
    ['a failed task', { status: 'error', error: '生成失败: 超时' }, { content: '', image: '', result: { success: false, message: '生成失败: 超时' } }],
    ['a waiting task', { status: 'pending' }, { content: '', image: '', result: null }],
  ]

  it.each(cases)('%s is loaded into the page with its switches and saved like an edit', async (_name, patch, expected) => {
    const page = usePromotionPage(deps())
    const [other, task] = page.taskStore.importTasks([
      row('https://pan.example.com/s/other', ['wordpress'], true),
      row('https://pan.example.com/s/mine?pwd=1234', ['xiaohongshu', 'tieba'], false),
    ])
    page.state.generatedContent = '上一个任务的文案'
    page.state.imageBase64 = 'OLD'
    await nextTick()
    page.taskStore.updateTask(task.id, patch)
    const wrapper = mount(PromotionTaskBoard, { props: { page } })

    await wrapper.findAll('.task-board__view')[1].trigger('click')
    expect(page.showPreview.value).toBe(true)
    expect({
      link: page.state.shareLink,
      content: page.state.generatedContent,
      image: page.state.imageBase64,
      auto: page.state.enableAutoPublish,
      on: Object.entries(page.state.publishPlatforms).flatMap(([key, on]) => (on ? [key] : [])),
      result: page.state.generationResult,
    }).toEqual({ link: task.shareLink, content: expected.content, image: expected.image, auto: false, on: ['xiaohongshu', 'tieba'], result: expected.result })
    await nextTick()
    expect(wrapper.findAll('.task-list__row')[1].find('.task-board__view--active').exists()).toBe(true)
    // Loading the task is not an edit of it.
    expect(page.taskStore.tasks.value[1]).toMatchObject(patch)
    // The page's earlier text went into the earlier task, not into this one.
    expect(page.taskStore.tasks.value[0]).toMatchObject({ id: other.id, generatedContent: '上一个任务的文案', generatedImagePath: 'data:image/png;base64,OLD' })

    await vi.advanceTimersByTimeAsync(5000)
    expect(material).toMatchObject({ shareLink: task.shareLink, enableAutoPublish: false })
  })

  it('later updates of the selected task do not load it again', async () => {
    const page = usePromotionPage(deps())
    const [task] = page.taskStore.importTasks([row('https://pan.example.com/s/a', ['weibo'], true)])
    page.state.generatedContent = '我改过的文案'
    page.state.publishPlatforms.bilibili = true
    page.taskStore.updateTask(task.id, { runtimeNote: '距离执行还剩 00:10', generatedContent: '旧文案' })
    await nextTick()
    expect(page.state.generatedContent).toBe('我改过的文案')
    expect(page.state.publishPlatforms.bilibili).toBe(true)
  })

  it('a restored picture is written to a file before a site that posts files publishes it', async () => {
    const written = new Map<string, string>()
    s.ipc
      .reply('get_app_data_dir', () => '/app')
      .reply('plugin:path|join', (args) => (args.paths as string[]).join('/'))
      .reply('plugin:fs|write_file', (args) => void written.set(String(args.path), String(args.data)))
      .reply('tieba_post_thread', () => ({ success: true, message: '贴吧帖子发布成功' }))
    vi.spyOn(showMessage, 'success').mockImplementation(() => undefined)
    const page = usePromotionPage(deps())
    const [, task] = page.taskStore.importTasks([
      row('https://pan.example.com/s/first', ['weibo'], false),
      row('https://pan.example.com/s/shown', ['tieba'], false),
    ])
    page.taskStore.updateTask(task.id, { status: 'ready', generatedContent: '文案', generatedImagePath: `data:image/png;base64,${PNG}` })
    page.platformConfigs.tieba = { ...page.platformConfigs.tieba, forumName: '甲吧' }
    page.handleSelectTemplateTask(task.id)
    expect(page.state.generationResult).toEqual({ success: true, message: '已恢复模板任务的生成结果' })

    await page.publishNow()

    const [sent] = s.ipc.argsOf('tieba_post_thread')
    expect(sent.imagePaths).toEqual([`/app/generated_images/restored_${NOW}.png`])
    expect(Buffer.from(written.get(`/app/generated_images/restored_${NOW}.png`)!, 'base64')).toEqual(Buffer.from(PNG, 'base64'))
    expect(page.state.generationResult).toMatchObject({ imagePath: `/app/generated_images/restored_${NOW}.png` })
  })
})

describe('the page kept in step with the selected task', () => {
  it.each([
    ['a waiting manual task becomes ready for editing', { autoPublish: false, status: 'pending' as const }, { status: 'ready', runtimeNote: READY_NOTE_MANUAL }, '待编辑'],
    ['a failed auto task becomes ready to publish', { autoPublish: true, status: 'error' as const }, { status: 'ready', runtimeNote: READY_NOTE_AUTO }, '待发布'],
    ['a completed task stays completed', { autoPublish: true, status: 'success' as const }, { status: 'success', runtimeNote: READY_NOTE_AUTO }, '已完成'],
  ])('%s when the page\'s text or picture changes', async (_name, start, expected, statusText) => {
    const page = usePromotionPage(deps())
    const [task] = page.taskStore.importTasks([row('https://pan.example.com/s/a', ['weibo'], start.autoPublish)])
    page.taskStore.updateTask(task.id, { status: start.status })
    const wrapper = mount(PromotionTaskBoard, { props: { page } })

    page.state.generatedContent = '新文案'
    page.state.imageBase64 = PNG
    await nextTick()
    await nextTick()
    expect(page.taskStore.tasks.value[0]).toMatchObject({ ...expected, generatedContent: '新文案', generatedImagePath: `data:image/png;base64,${PNG}` })
    expect(wrapper.get('.task-list__status-text').text()).toBe(statusText)
  })

  it('a running task is left alone, and a reset task with an earlier result stays waiting for the next batch', async () => {
    vi.spyOn(showMessage, 'success').mockImplementation(() => undefined)
    const page = usePromotionPage(deps())
    const [running, failed] = page.taskStore.importTasks([
      row('https://pan.example.com/s/run', ['weibo'], true),
      row('https://pan.example.com/s/failed', ['weibo'], true),
    ])
    page.taskStore.updateTask(running.id, { status: 'processing' })
    page.state.generatedContent = '生成中'
    await nextTick()
    expect(page.taskStore.tasks.value[0]).toMatchObject({ status: 'processing', generatedContent: '' })

    page.taskStore.updateTask(failed.id, { status: 'error', error: '自动发布失败', generatedContent: '文案', generatedImagePath: `data:image/png;base64,${PNG}` })
    page.handleTemplateTaskRetry(failed.id)
    await nextTick()
    await nextTick()
    expect(page.state.generatedContent).toBe('文案')
    expect(page.taskStore.tasks.value[1]).toMatchObject({ status: 'pending', runtimeNote: '任务已重置，等待重新执行' })
  })
})

describe('a batch from the board', () => {
  it('runs each task after its delay through the real run: a manual task is left to edit, a failed one can be retried', async () => {
    const info = vi.spyOn(showMessage, 'info').mockImplementation(() => undefined)
    const failure = vi.spyOn(showMessage, 'error').mockImplementation(() => undefined)
    const own = s.quark.addOwnShare('u1', { title: '合集', items: [{ name: 'a.mp4', size: 10 }] })
    const broken = s.quark.addOwnShare('u1', { title: '坏的', items: [{ name: 'b.mp4', size: 10 }] })
    s.ipc.reply('generate_promotion_image', (args) =>
      args.shareLink === s.quark.shareUrl(own)
        ? { success: true, message: '图片生成成功', image_path: '/app/p.png', image_base64: PNG, title: '合集', files: [] }
        : { success: false, message: '生成失败: 生成超时，请稍后重试' },
    )
    const page = usePromotionPage(deps(s.cookie))
    await page.mount()
    page.state.enableWatermark = true
    const [manual, bad] = page.taskStore.importTasks([row(s.quark.shareUrl(own), ['xiaohongshu'], false, 1), row(s.quark.shareUrl(broken), ['weibo'], true, 1)])
    const wrapper = mount(PromotionTaskBoard, { props: { page } })

    const batch = page.batch.startTemplateBatchExecution()
    await vi.waitFor(() => expect(info).toHaveBeenCalledWith('开始顺序执行 2 个模板任务'))
    await nextTick()
    expect(wrapper.get('.task-list__stop').text()).toBe('停止执行')
    expect(wrapper.get('.task-board__run-all').attributes('disabled')).toBeDefined()
    expect(wrapper.get('.task-board__clear').attributes('disabled')).toBeDefined()
    expect(wrapper.findAll('.task-list__sub-status')[0].text()).toMatch(/^距离执行还剩 0[01]:\d\d$/)

    // A click on "执行全部" mid-run starts nothing more; the task under way stays selected.
    await page.batch.startTemplateBatchExecution()
    page.handleSelectTemplateTask(bad.id)
    expect(wrapper.findAll('.task-board__view')[1].attributes('disabled')).toBeDefined()
    expect([page.taskStore.selectedTaskId.value, page.state.shareLink]).toEqual([manual.id, s.quark.shareUrl(own)])
    await runThrough(page, batch)

    expect(s.ipc.argsOf('generate_promotion_image')).toHaveLength(2)
    const [done, failed] = page.taskStore.tasks.value
    expect(done).toMatchObject({ id: manual.id, status: 'ready', runtimeNote: READY_NOTE_MANUAL, generatedImagePath: `data:image/png;base64,${PNG}` })
    expect(failed).toMatchObject({ id: bad.id, status: 'error', runtimeNote: '任务执行失败，请重试' })
    expect(failure).toHaveBeenCalledWith('模板批量执行结束：完成 0，失败 1，待编辑 1，请检查失败项')
    await nextTick()
    expect(texts(wrapper, '.task-list__status-text')).toEqual(['待编辑', '失败'])
    expect(wrapper.findAll('.task-board__retry')).toHaveLength(1)

    // The manual task's picture comes back when it is opened again.
    await wrapper.findAll('.task-board__view')[0].trigger('click')
    expect(page.state.imageBase64).toBe(PNG)
    expect(page.state.generationResult).toEqual({ success: true, message: '已恢复模板任务的生成结果' })

    vi.spyOn(showMessage, 'success').mockImplementation(() => undefined)
    await wrapper.get('.task-board__retry').trigger('click')
    expect(page.taskStore.tasks.value[1]).toMatchObject({ status: 'pending', error: '' })
    expect(page.taskStore.selectedTaskId.value).toBe(bad.id)
    page.unmount()
  }, 30_000)

  it('a publishing failure reported during the run stands when the run ends', async () => {
    const page = usePromotionPage(deps())
    await page.mount()
    const [task] = page.taskStore.importTasks([row('https://pan.example.com/s/pub', ['weibo'], true, 1)])
    vi.spyOn(page.run, 'generateImage').mockImplementation(async () => {
      page.state.generationResult = { success: true, message: '图片生成成功' }
      page.state.imageBase64 = PNG
      appEventBus.emit(PUBLISH_RESULT, { ok: false, aborted: false })
      return true
    })
    vi.spyOn(showMessage, 'info').mockImplementation(() => undefined)
    vi.spyOn(showMessage, 'error').mockImplementation(() => undefined)
    await runThrough(page, page.batch.startTemplateBatchExecution())
    await nextTick()
    expect(page.taskStore.tasks.value[0]).toMatchObject({
      id: task.id,
      status: 'error',
      error: '自动发布失败',
      runtimeNote: '自动发布失败，请重试',
      generatedImagePath: `data:image/png;base64,${PNG}`,
    })
    page.unmount()
  }, 30_000)
})
