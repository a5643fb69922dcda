import { mount } from '@vue/test-utils'
import { nextTick } from 'vue'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installConfigService, resetConfigServiceForTests } from '../../config/access'
import { MemoryConfig } from '../../config/testing/memoryConfig'
import { resetShareLinkValidationServiceForTests } from '../../drives/common/shareLinkValidation'
import { startFakeDrives, stopFakeDrives } from '../../drives/testing/fakeDrive'
import { showMessage } from '../../kit/notices'
import type { TemplateRow } from '../../promotion/batchTemplates'
import PromotionPreviewWorkspace from './PromotionPreviewWorkspace.vue'
import PromotionTaskBoard from './PromotionTaskBoard.vue'
import { usePromotionPage, type PromotionPageDeps } from './usePromotionPage'

const NOW = Date.UTC(2026, 4, 1, 8, 0, 0)

const deps = (): PromotionPageDeps => ({
  featureSettings: () => ({ aiMaterial: {} }),
  updateAiMaterialSettings: () => {},
  activeCookie: () => '',
})

const rows: TemplateRow[] = [
  { shareLink: 'https://pan.example.com/s/auto', publishPlatform: 'wordpress', publishPlatforms: ['wordpress', 'twitter'], autoPublish: true, delayMinutes: 30 },
  { shareLink: 'https://pan.example.com/s/manual', publishPlatform: 'xiaohongshu', publishPlatforms: ['xiaohongshu'], autoPublish: false, delayMinutes: 45 },
  { shareLink: 'https://pan.example.com/s/third', publishPlatform: 'weibo', publishPlatforms: ['weibo'], autoPublish: true, delayMinutes: 20 },
]

function pageWithTasks() {
  const page = usePromotionPage(deps())
  const tasks = page.taskStore.importTasks(rows)
  return { page, tasks }
}

beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: true })
  vi.setSystemTime(NOW)
  startFakeDrives()
  installConfigService(new MemoryConfig())
  vi.spyOn(console, 'warn').mockImplementation(() => undefined)
})
afterEach(() => {
  resetShareLinkValidationServiceForTests()
  resetConfigServiceForTests()
  stopFakeDrives()
  vi.restoreAllMocks()
  vi.useRealTimers()
})

const texts = (wrapper: ReturnType<typeof mount>, selector: string) => wrapper.findAll(selector).map((node) => node.text())

describe('the preview header of a template task', () => {
  it('shows the link, the platforms, the mode, the delay and the note; without a selection only "未选择任务"', async () => {
    const { page, tasks } = pageWithTasks()
    page.showManualPreview()
    const wrapper = mount(PromotionPreviewWorkspace, { props: { page } })

    const link = wrapper.get('.promotion-workspace__link')
    expect([link.text(), link.attributes('title')]).toEqual([rows[0].shareLink, rows[0].shareLink])
    expect(texts(wrapper, '.promotion-workspace__badge')).toEqual(['WordPress / Twitter / X', '自动发布', `延时 ${tasks[0].finalDelayMinutes} 分钟`])
    expect(wrapper.find('.promotion-workspace__hint').exists()).toBe(false)

    page.taskStore.updateTask(tasks[0].id, { status: 'ready' })
    await nextTick()
    expect(wrapper.get('.promotion-workspace__hint').text()).toBe('当前任务已生成完成，可继续自动发布。')
    page.taskStore.updateTask(tasks[0].id, { runtimeNote: '距离执行还剩 01:00' })
    await nextTick()
    expect(wrapper.get('.promotion-workspace__hint').text()).toBe('距离执行还剩 01:00')

    page.taskStore.selectTask(tasks[1].id)
    page.taskStore.updateTask(tasks[1].id, { status: 'ready' })
    await nextTick()
    expect(texts(wrapper, '.promotion-workspace__badge')).toEqual(['小红书', '手动发布', `延时 ${tasks[1].finalDelayMinutes} 分钟`])
    expect(wrapper.get('.promotion-workspace__hint').text()).toBe('当前任务不会自动发布，请继续修改文案和图片后手动发布。')

    page.taskStore.selectTask('')
    await nextTick()
    expect(wrapper.get('.promotion-workspace__link').text()).toBe('未选择任务')
    expect(wrapper.find('.promotion-workspace__badges').exists()).toBe(false)

    await wrapper.get('.promotion-workspace__back').trigger('click')
    expect(page.showPreview.value).toBe(false)
  })

  it('shows no task header without tasks', () => {
    const page = usePromotionPage(deps())
    const wrapper = mount(PromotionPreviewWorkspace, { props: { page } })
    expect(wrapper.find('.promotion-workspace__task').exists()).toBe(false)
  })

  it('a manual task offers "发布" with a result, a picture and a platform, else "标记完成" when ready; never the quick actions', async () => {
    const success = vi.spyOn(showMessage, 'success').mockImplementation(() => undefined)
    const { page, tasks } = pageWithTasks()
    const publish = vi.spyOn(page, 'publishNow').mockResolvedValue(undefined)
    const wrapper = mount(PromotionPreviewWorkspace, { props: { page } })
    const buttons = () => texts(wrapper, '.promotion-preview__actions button')

    // An auto-publish task keeps the quick actions.
    page.state.generationResult = { success: true, imagePath: '/p.png', message: '' }
    page.state.imageBase64 = 'iVBOR'
    page.state.publishPlatforms.xiaohongshu = true
    await nextTick()
    expect(buttons()).toEqual(['立即发布', '复制图文'])

    page.taskStore.selectTask(tasks[1].id)
    // Selecting a task loads its own (empty) result; a run of it under way fills the page again.
    page.taskStore.updateTask(tasks[1].id, { status: 'processing' })
    page.state.generationResult = { success: true, imagePath: '/p.png', message: '' }
    page.state.imageBase64 = 'iVBOR'
    await nextTick()
    expect(buttons()).toEqual(['发布'])
    const send = wrapper.get('.promotion-preview__publish-task')
    expect(send.attributes('title')).toBe('发布当前任务')
    await send.trigger('click')
    expect(publish).toHaveBeenCalledTimes(1)

    page.state.publishPlatforms.xiaohongshu = false
    await nextTick()
    expect(buttons()).toEqual([])
    page.taskStore.updateTask(tasks[1].id, { status: 'ready', error: '旧错误' })
    await nextTick()
    expect(buttons()).toEqual(['标记完成'])

    await wrapper.get('.promotion-preview__complete').trigger('click')
    expect(page.taskStore.selectedTask.value).toMatchObject({
      status: 'success',
      runtimeNote: '已手动确认发布完成',
      completedAt: new Date(NOW).toISOString(),
      error: '',
    })
    expect(success).toHaveBeenCalledWith('任务已标记为完成')
    expect(buttons()).toEqual([])
    expect(wrapper.get('.promotion-workspace__hint').text()).toBe('已手动确认发布完成')
  })
})

describe('retrying template tasks from the board', () => {
  it('a row\'s retry resets that task and opens its preview; the failed-tasks retry resets every failed task and shows the list', async () => {
    const success = vi.spyOn(showMessage, 'success').mockImplementation(() => undefined)
    const { page, tasks } = pageWithTasks()
    const failed = { status: 'error' as const, error: '生成失败', runtimeNote: '任务执行失败，请重试', completedAt: '' }
    page.taskStore.updateTask(tasks[0].id, failed)
    page.taskStore.updateTask(tasks[1].id, { status: 'success', runtimeNote: '已手动确认发布完成', completedAt: new Date(NOW).toISOString() })
    page.taskStore.updateTask(tasks[2].id, failed)
    const wrapper = mount(PromotionTaskBoard, { props: { page } })

    expect(wrapper.findAll('.task-board__retry')).toHaveLength(2)
    expect(wrapper.get('.task-list__retry').text()).toBe('重试 2 个失败任务')

    await wrapper.findAll('.task-board__retry')[1].trigger('click')
    expect(page.taskStore.tasks.value[2]).toMatchObject({ status: 'pending', error: '', runtimeNote: '任务已重置，等待重新执行', completedAt: '' })
    expect(page.taskStore.selectedTaskId.value).toBe(tasks[2].id)
    expect(page.showPreview.value).toBe(true)
    expect(success).toHaveBeenLastCalledWith('任务已重置为待执行')
    expect(wrapper.get('.task-list__retry').text()).toBe('重试 1 个失败任务')

    await wrapper.get('.task-list__retry').trigger('click')
    const [first, done, third] = page.taskStore.tasks.value
    expect(first).toMatchObject({ status: 'pending', error: '', runtimeNote: '失败任务已重置，等待重新执行', completedAt: '' })
    expect(done).toMatchObject({ status: 'success', runtimeNote: '已手动确认发布完成' })
    expect(third.runtimeNote).toBe('任务已重置，等待重新执行')
    expect(page.showPreview.value).toBe(false)
    expect(success).toHaveBeenLastCalledWith('失败模板任务已重置')
    expect(wrapper.find('.task-list__retry').exists()).toBe(false)
    expect(wrapper.find('.task-board__retry').exists()).toBe(false)
  })

  it('the reset tasks are taken by the next batch', async () => {
    const { page, tasks } = pageWithTasks()
    for (const task of tasks) page.taskStore.updateTask(task.id, { status: 'success' })
    page.taskStore.updateTask(tasks[1].id, { status: 'error', error: 'x' })
    page.handleRetryFailedTemplateTasks()
    const info = vi.spyOn(showMessage, 'info').mockImplementation(() => undefined)
    const run = vi.spyOn(page.run, 'generateImage').mockResolvedValue(false)
    const batch = page.batch.startTemplateBatchExecution()
    await vi.waitFor(() => expect(info).toHaveBeenCalledWith('开始顺序执行 1 个模板任务'))
    page.batch.stopTemplateBatchExecution()
    await vi.advanceTimersByTimeAsync(1000)
    await batch
    expect(run).not.toHaveBeenCalled()
    expect(page.taskStore.tasks.value[1].runtimeNote).toBe('批量执行已停止')
  })
})
