import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import txtFixture from './fixtures/template.txt?raw'
import { SAVE_CANCELLED } from '../exchange'
import type { TemplateRow, TemplateTask } from './batchTemplates'
import { NOT_A_WORKBOOK, TEMPLATE_ACCEPT, TEMPLATE_COLUMNS, XLS_NOT_READ, excelTemplate, exampleRows, jsonTemplate, readTemplateFile, txtTemplate } from './batchTemplates'
import {
  createTemplateBatch,
  createTemplateTaskStore,
  downloadTemplate,
  importTemplateFile,
  markCompletedPatch,
  pageSyncPatch,
  publishResultPatch,
  runFinishedPatch,
  stoppedPatch,
  type Notice,
} from './templateTasks'

const NOW = Date.UTC(2026, 0, 2, 3, 4, 5)

const row = (link: string, delayMinutes: number, autoPublish = true): TemplateRow => ({
  shareLink: link,
  publishPlatform: 'weibo',
  publishPlatforms: ['weibo'],
  autoPublish,
  delayMinutes,
})

function setup(run: (task: TemplateTask) => Promise<boolean>, signIn = true) {
  // As the page's run writes a task the batch's stop cut.
  const end = (task: TemplateTask, ok: boolean) =>
    !ok && batch.isStopping()
      ? stoppedPatch(task, '已停止：微博 未发布')
      : runFinishedPatch(task, ok ? { success: true } : { success: false, message: '图片生成失败' }, () => new Date(NOW))
  const notices: string[] = []
  const changed: string[] = []
  const store = createTemplateTaskStore({ now: () => NOW, onTaskChanged: (task) => changed.push(task.id) })
  const loaded: string[] = []
  const stopPromotion = vi.fn()
  const ensureSignedIn = vi.fn(async () => signIn)
  const batch = createTemplateBatch({
    store,
    select: (task) => loaded.push(task.shareLink),
    runPromotion: async (task) => {
      const ok = await run(task)
      store.updateTask(task.id, end(task, ok))
      return ok
    },
    stopPromotion,
    ensureSignedIn,
    notify: (kind: Notice, message: string) => notices.push(`${kind}: ${message}`),
    wait: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  })
  return { store, batch, notices, loaded, changed, stopPromotion, ensureSignedIn }
}

describe('template batch run', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('waits each final delay with a countdown, runs the tasks in order and a failure does not stop it', async () => {
    const { store, batch, notices, loaded } = setup(async (task) => !task.shareLink.endsWith('/2'))
    // Delays of 0.4 and 5 minutes: finals 1 and 5 (no offset at these bases).
    store.importTasks([row('https://a.example/s/1', 0.4), row('https://a.example/s/2', 5, false), row('https://a.example/s/3', 0.4, false)])
    const [first] = store.tasks.value
    const done = batch.startTemplateBatchExecution()
    await vi.advanceTimersByTimeAsync(0)
    expect(batch.isTemplateBatchRunning()).toBe(true)
    expect(store.selectedTaskId.value).toBe(first.id)
    expect(store.selectedTask.value?.runtimeNote).toBe('距离执行还剩 01:00')
    await vi.advanceTimersByTimeAsync(1500)
    expect(store.selectedTask.value?.runtimeNote).toBe('距离执行还剩 00:59')
    await vi.advanceTimersByTimeAsync(58_500)
    expect(store.tasks.value[0]).toMatchObject({ status: 'success', runtimeNote: '生成完成，已接入自动发布流程' })
    expect(store.tasks.value[1].runtimeNote).toBe('距离执行还剩 05:00')
    await vi.advanceTimersByTimeAsync(6 * 60_000)
    await done
    expect(loaded).toEqual(['https://a.example/s/1', 'https://a.example/s/2', 'https://a.example/s/3'])
    expect(store.tasks.value.map((t) => [t.status, t.error, t.runtimeNote])).toEqual([
      ['success', '', '生成完成，已接入自动发布流程'],
      ['error', '图片生成失败', '任务执行失败，请重试'],
      ['ready', '', '生成完成，可继续修改文案和图片后手动发布'],
    ])
    expect(notices).toEqual([
      'info: 开始顺序执行 3 个模板任务',
      'info: 任务将在 1 分钟后开始执行：https://a.example/s/1',
      'info: 任务将在 5 分钟后开始执行：https://a.example/s/2',
      'info: 任务将在 1 分钟后开始执行：https://a.example/s/3',
      'error: 模板批量执行结束：完成 1，失败 1，待编辑 1，请检查失败项',
    ])
    expect(batch.isTemplateBatchRunning()).toBe(false)

    // The next batch takes only the failed task.
    const again = batch.startTemplateBatchExecution()
    await vi.advanceTimersByTimeAsync(5 * 60_000)
    await again
    expect(notices.at(-2)).toBe('info: 任务将在 5 分钟后开始执行：https://a.example/s/2')
  })

  it('a stop during a countdown leaves the task pending with the stopped note', async () => {
    const run = vi.fn(async () => true)
    const { store, batch, notices, stopPromotion } = setup(run)
    store.importTasks([row('https://a.example/s/1', 0.4), row('https://a.example/s/2', 0.4)])
    const done = batch.startTemplateBatchExecution()
    await vi.advanceTimersByTimeAsync(10_000)
    batch.stopTemplateBatchExecution()
    await vi.advanceTimersByTimeAsync(1000)
    await done
    expect(stopPromotion).toHaveBeenCalledOnce()
    expect(run).not.toHaveBeenCalled()
    expect(store.tasks.value.map((t) => [t.status, t.runtimeNote])).toEqual([
      ['pending', '批量执行已停止'],
      ['pending', ''],
    ])
    expect(notices.at(-1)).toBe('info: 模板批量执行已停止（完成 0，失败 0）')
  })

  it('a run that a stop cut ends the batch; the stopped task is taken by the next batch and by 重试失败', async () => {
    let release: (ok: boolean) => void = () => {}
    const { store, batch, notices } = setup(() => new Promise<boolean>((resolve) => (release = resolve)))
    store.importTasks([row('https://a.example/s/1', 0.4), row('https://a.example/s/2', 0.4)])
    const done = batch.startTemplateBatchExecution()
    await vi.advanceTimersByTimeAsync(60_000)
    expect(store.tasks.value[0]).toMatchObject({ status: 'processing', runtimeNote: '正在生成内容并准备自动发布' })
    await expect(batch.startTemplateBatchExecution()).resolves.toBeUndefined()
    batch.stopTemplateBatchExecution()
    release(false)
    await done
    expect(store.tasks.value.map((t) => [t.status, t.runtimeNote])).toEqual([
      ['stopped', '已停止：微博 未发布'],
      ['pending', ''],
    ])
    expect(notices.at(-1)).toBe('info: 模板批量执行已停止（完成 0，失败 0，已停止 1）')

    const again = batch.startTemplateBatchExecution()
    await vi.advanceTimersByTimeAsync(0)
    expect(notices.slice(-2)).toEqual(['info: 开始顺序执行 2 个模板任务', 'info: 任务将在 1 分钟后开始执行：https://a.example/s/1'])
    batch.stopTemplateBatchExecution()
    await vi.advanceTimersByTimeAsync(1000)
    await again
    store.updateTask(store.tasks.value[0].id, stoppedPatch(store.tasks.value[0], '已停止：微博 未发布'))
    store.resetFailedTasksForRetry()
    expect(store.tasks.value[0]).toMatchObject({ status: 'pending', runtimeNote: '失败任务已重置，等待重新执行' })
  })

  it('asks for the sign-in of the links first and says nothing is pending', async () => {
    const refused = setup(async () => true, false)
    await refused.batch.startTemplateBatchExecution()
    expect(refused.notices).toEqual(['info: 没有待执行的模板任务'])
    refused.store.importTasks([row('https://a.example/s/1', 0.4)])
    await refused.batch.startTemplateBatchExecution()
    expect(refused.ensureSignedIn).toHaveBeenCalledWith(['https://a.example/s/1'], '推广图')
    expect(refused.notices.at(-1)).toBe('info: 已取消：批量任务含百度链接，需要登录百度网盘')
    expect(refused.store.tasks.value[0].status).toBe('pending')
    expect(refused.batch.isTemplateBatchRunning()).toBe(false)
  })
})

describe('template task store and patches', () => {
  function imported() {
    const changed: string[] = []
    const store = createTemplateTaskStore({ now: () => NOW, onTaskChanged: (task) => changed.push(`${task.id}:${task.status}`) })
    store.importTasks([row('https://a.example/s/1', 30), row('https://a.example/s/2', 30, false)])
    return { store, changed, ids: store.tasks.value.map((t) => t.id) }
  }

  it('writes only changes, keeps the selection while it exists and resets failed tasks', () => {
    const { store, changed, ids } = imported()
    expect(store.selectedTask.value?.id).toBe(ids[0])
    store.updateTaskStatus(ids[1], 'pending')
    expect(changed).toEqual([])
    store.updateTaskStatus(ids[1], 'error', 'x')
    store.selectTask(ids[1])
    store.resetFailedTasksForRetry()
    expect(store.tasks.value[1]).toMatchObject({ status: 'pending', error: '', runtimeNote: '失败任务已重置，等待重新执行' })
    store.replaceTasks([store.tasks.value[0]])
    expect(store.selectedTaskId.value).toBe(ids[0])
    store.clearTasks()
    expect([store.tasks.value, store.selectedTask.value]).toEqual([[], null])
    expect(changed).toEqual([`${ids[1]}:error`, `${ids[1]}:pending`])
  })

  it.each([
    ['an auto task with a picture', { status: 'pending', autoPublish: true }, '', 'data:image/png;base64,AA', { status: 'ready', runtimeNote: '生成完成，可继续接入自动发布流程' }],
    ['a completed task with text', { status: 'success', autoPublish: false }, '文案', '', { runtimeNote: '生成完成，可继续修改文案和图片后手动发布' }],
    ['a task with neither', { status: 'error', runtimeNote: '任务执行失败，请重试' }, '', '', { generatedContent: '', generatedImagePath: '' }],
  ])('page sync of %s', (_, fields, content, image, expected) => {
    const task = { ...imported().store.tasks.value[0], ...fields } as TemplateTask
    const patch = pageSyncPatch(task, content, image)
    expect(patch).toMatchObject(expected)
    if (task.status === 'success' || !(content || image)) expect(patch).not.toHaveProperty('status')
    expect(pageSyncPatch({ ...task, status: 'processing' }, content, image)).toBeNull()
  })

  it('publish results and marking complete', () => {
    expect(publishResultPatch({ ok: true, aborted: false })).toBeNull()
    expect(publishResultPatch({ ok: false, aborted: true })).toBeNull()
    expect(publishResultPatch({ ok: false, aborted: false })).toEqual({
      status: 'error',
      error: '自动发布失败',
      runtimeNote: '自动发布失败，请重试',
      completedAt: '',
    })
    expect(markCompletedPatch(() => new Date(NOW))).toEqual({
      status: 'success',
      runtimeNote: '已手动确认发布完成',
      completedAt: new Date(NOW).toISOString(),
      error: '',
    })
  })
})

describe('template import and download', () => {
  it('imports a file into the store; a bad or empty file keeps the old tasks', async () => {
    const notices: string[] = []
    const notify = (kind: Notice, message: string) => notices.push(`${kind}: ${message}`)
    const store = createTemplateTaskStore({ now: () => NOW })
    expect(await importTemplateFile(new File([txtFixture], 'a.TXT'), store, notify)).toHaveLength(3)
    await importTemplateFile(new File(['# nothing\n'], 'b.txt'), store, notify)
    await importTemplateFile(new File(['https://a.example/s/1 | qq'], 'c.txt'), store, notify)
    await importTemplateFile(new File(['{'], 'd.json'), store, notify)
    await importTemplateFile(new File(['not a workbook'], 'e.xls'), store, notify)
    expect(store.tasks.value).toHaveLength(3)
    expect(notices.slice(0, 3)).toEqual([
      'success: 已导入 3 个模板任务',
      'warning: 模板中没有识别到有效任务',
      'error: 第 2 行的发布平台无效。仅支持：wordpress / twitter / xiaohongshu / weibo / tieba / bilibili',
    ])
    expect(notices.slice(3).every((notice) => notice.startsWith('error: '))).toBe(true)
  })

  it('reads every kind the file picker offers, and refuses an .xls or a broken workbook in a sentence', async () => {
    const workbook = (await excelTemplate()) as Uint8Array<ArrayBuffer>
    const csv = [TEMPLATE_COLUMNS.join(','), ...exampleRows().map((cells) => cells.map((cell) => `"${cell}"`).join(','))].join('\n')
    const offered: Record<string, File> = {
      '.xlsx': new File([workbook], 't.xlsx'),
      '.csv': new File([csv], 't.csv'),
      '.json': new File([jsonTemplate()], 't.json'),
      '.txt': new File([txtTemplate()], 't.txt'),
    }
    expect(TEMPLATE_ACCEPT.split(',').sort()).toEqual(Object.keys(offered).sort())
    for (const file of Object.values(offered)) expect(await readTemplateFile(file)).toHaveLength(exampleRows().length)
    await expect(readTemplateFile(new File([workbook], '旧表.XLS'))).rejects.toThrow(XLS_NOT_READ)
    await expect(readTemplateFile(new File(['not a workbook'], '坏表.xlsx'))).rejects.toThrow(NOT_A_WORKBOOK)
    await expect(readTemplateFile(new File(['x'], 'a.docx'))).rejects.toThrow('不支持的模板格式，请选择 .xlsx、.csv、.json、.txt 文件')
  })

  it('saves the chosen format; a cancel says nothing, a failure says so', async () => {
    const notices: string[] = []
    const notify = (kind: Notice, message: string) => notices.push(`${kind}: ${message}`)
    const saved: string[] = []
    const saveText = vi.fn(async (request: { defaultFileName: string; fileType: string }) => {
      saved.push(`${request.defaultFileName}.${request.fileType}`)
      return { success: true as const, filePath: '/x' }
    })
    const saveBinary = vi.fn(async (request: { defaultFileName: string; fileType: string; data: Uint8Array }) => {
      saved.push(`${request.defaultFileName}.${request.fileType}:${request.data.byteLength > 0}`)
      return { success: false as const, error: SAVE_CANCELLED }
    })
    await downloadTemplate('json', notify, { saveText, saveBinary })
    await downloadTemplate('txt', notify, { saveText, saveBinary })
    await downloadTemplate(undefined, notify, { saveText, saveBinary })
    await downloadTemplate('txt', notify, { saveText: async () => ({ success: false, error: '磁盘已满' }), saveBinary })
    expect(saved).toEqual(['lumdra-自动推广模板.json', 'lumdra-自动推广模板.txt', 'lumdra-自动推广模板.xlsx:true'])
    expect(notices).toEqual(['success: 模板已保存', 'success: 模板已保存', 'error: 模板下载失败'])
  })
})
