import { mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { appEventBus } from '../../bridge/appEventBus'
import { installRecordingIpc, uninstallRecordingIpc, type RecordingIpc } from '../../bridge/testing'
import { appendTaskLog, reloadTaskLogs } from '../log/taskLogStore'
import { taskLogKey } from '../taskKeys'
import { TaskSession } from '../taskSession'
import { recordNotices, type RecordedNotice } from '../testing/notices'
import UniversalTaskList from './UniversalTaskList.vue'

let ipc: RecordingIpc
let notices: RecordedNotice[]
let wrapper: VueWrapper | null = null

beforeEach(() => {
  vi.useFakeTimers()
  localStorage.clear()
  reloadTaskLogs()
  ipc = installRecordingIpc()
  notices = recordNotices()
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  appEventBus.clear()
  uninstallRecordingIpc()
  vi.useRealTimers()
})

function show(props: Record<string, unknown> = {}, slots: Record<string, string> = {}) {
  wrapper = mount(UniversalTaskList, { props, slots, attachTo: document.body })
  return wrapper
}

const ACTION_COLUMNS = [{ cell: 'name' }, { cell: 'newName' }, { cell: 'status' }, { cell: 'actions' }] as const

function buttons(w: VueWrapper): string[] {
  return w.findAll('.task-list__controls button').map((button) => button.text())
}

async function frame(): Promise<void> {
  await vi.advanceTimersByTimeAsync(20)
  await nextTick()
}

describe('the status bar', () => {
  it('shows the empty state without buttons', () => {
    const w = show({ taskSession: new TaskSession('t') })
    expect(w.find('.task-list__title').text()).toBe('暂无任务')
    expect(w.find('.task-list__subtitle').text()).toBe('当前进度 0/0 (0%)')
    expect(w.find('.task-list__empty').text()).toBe('暂无任务')
    expect(buttons(w)).toEqual([])
  })

  it('shows the percentage badge only once there are rows', async () => {
    const session = new TaskSession('t')
    const w = show({ taskSession: session })
    expect(w.find('.task-list__ring').exists()).toBe(false)
    session.addTask({ name: 'a', status: 'success' })
    session.addTask({ name: 'b', status: 'pending' })
    await frame()
    expect(w.find('.task-list__ring').text()).toBe('50%')
  })

  it('offers the run controls that fit the run state', async () => {
    const session = new TaskSession('t')
    session.addTask({ name: 'a', status: 'error' })
    session.addTask({ name: 'b', status: 'error' })
    const w = show({ taskSession: session, showExportButton: true })
    // No run is on: nothing to pause or stop.
    expect(buttons(w)).toEqual(['重试 2 个失败任务', '清理任务', '导出结果'])

    session.taskState.startExecuting()
    await nextTick()
    expect(buttons(w)).toEqual(['暂停执行', '停止执行', '清理任务', '导出结果'])
    session.taskState.pauseExecution()
    await nextTick()
    expect(buttons(w)).toEqual(['继续执行', '停止执行', '清理任务', '导出结果'])
    await w.find('.task-list__pause').trigger('click')
    expect(w.emitted('resume')).toHaveLength(1)

    session.taskState.stopTask()
    await nextTick()
    expect(buttons(w)).toEqual(['重试 2 个失败任务', '清理任务', '导出结果'])
    await w.find('.task-list__retry').trigger('click')
    expect(w.emitted('retry-failed')).toHaveLength(1)
    await w.find('.dropdown-menu__trigger').trigger('click')
    const options = w.findAll('.dropdown-option')
    expect(options.map((option) => option.text())).toEqual(['导出为 JSON', '导出为 Excel', '导出为 CSV', '导出为 TXT'])
    await options[2].trigger('click')
    expect(w.emitted('export')).toEqual([['excel']])
    expect(w.find('.dropdown-option').exists()).toBe(false)
  })

  it('names a run a reload cut short in place of the empty text, until a new run starts', async () => {
    localStorage.setItem('lumdra-run:rename', JSON.stringify({ startedAt: 1, updatedAt: 2, total: 520, done: 40, failed: 1 }))
    const session = new TaskSession('rename')
    const w = show({ taskSession: session, emptyText: '尚未开始执行，任务将在这里显示' })
    expect(w.find('.task-list__empty').text()).toBe('上次运行未完成即中断：已处理 41/520 个（成功 40，失败 1）')
    session.taskState.startScanning()
    await nextTick()
    await nextTick()
    expect(w.find('.task-list__empty').text()).toBe('尚未开始执行，任务将在这里显示')
  })

  it('shows no run controls to a page that has none', async () => {
    const session = new TaskSession('t')
    session.addTask({ name: 'a' })
    const w = show({ taskSession: session, canPause: false, canStop: false, canClear: false })
    expect(buttons(w)).toEqual([])
    session.taskState.startExecuting()
    await nextTick()
    expect(buttons(w)).toEqual([])
  })

  it('offers the retry of failed rows only to a page that retries them', async () => {
    const session = new TaskSession('t')
    session.addTask({ name: 'a', status: 'error' })
    const w = show({ taskSession: session, canPause: false, canStop: false, canClear: false })
    expect(buttons(w)).toEqual(['重试 1 个失败任务'])
    await w.setProps({ canRetry: false })
    expect(buttons(w)).toEqual([])
  })

  it('lets a page put its own actions in place of the export menu', () => {
    const session = new TaskSession('t')
    session.addTask({ name: 'a' })
    const w = show({ taskSession: session, showExportButton: true }, { 'batch-actions': '<button class="mine">新建</button>' })
    expect(w.find('.mine').exists()).toBe(true)
    expect(w.find('.task-list__export').exists()).toBe(false)
  })
})

describe('rows', () => {
  it('keeps only the rows in view in the document, with their status texts', async () => {
    const session = new TaskSession('t')
    for (let i = 1; i <= 3000; i++) session.addTask({ id: `row-${i}`, name: `文件${i}`, status: i % 2 ? 'success' : 'pending' })
    const w = show({ taskSession: session, statusTexts: { pending: '排队中' } })
    await nextTick()
    const rendered = w.findAll('.task-list__row')
    expect(rendered.length).toBeGreaterThan(5)
    expect(rendered.length).toBeLessThan(60)
    expect(rendered.slice(0, 2).map((row) => row.find('.task-list__status-text').text())).toEqual(['完成', '排队中'])
    expect(w.find('.task-list__position').text()).toBe('0%')
    expect(w.find('.task-list__subtitle').text()).toBe('进度 1500/3000 (50%)')
  })

  it('shows row changes from the session and from the exposed methods', async () => {
    const session = new TaskSession('t')
    const w = show({ taskSession: session, columns: [{ cell: 'name' }, { cell: 'newName' }, { cell: 'third' }, { cell: 'size' }, { cell: 'status' }] })
    const id = session.addTask({ name: 'a', fileSize: 1536 * 1024, thirdColumn: 'ab12' })
    await nextTick()
    expect(w.findAll('.task-list__header span').map((cell) => cell.text())).toEqual(['原文件名', '新文件名', '第三列', '大小', '状态'])
    expect(w.find('.task-list__size').text()).toBe('1.50 MB')
    session.updateTask(id, { status: 'error', error: '删除失败：[无权限]' })
    await frame()
    expect(w.find('.task-list__status-text').text()).toBe('无权限')
    ;(w.vm as unknown as { removeTask(id: string): boolean }).removeTask(id)
    await nextTick()
    expect(w.find('.task-list__empty').exists()).toBe(true)
  })

  it.each([
    ['a row of one drive', { _platformIcon: 'icon:quark', _platformLabel: '夸克' }, ['icon:quark', '夸克'], null],
    [
      'a row that moves from a source drive',
      { _sourcePlatformIcon: 'icon:baidu', _sourcePlatformLabel: '百度', _platformIcon: 'icon:xunlei', _platformLabel: '迅雷' },
      ['icon:baidu', '百度'],
      ['icon:xunlei', '迅雷'],
    ],
  ])('shows the drive icons of %s beside the names they belong to', async (_case, icons, besideName, besideNewName) => {
    const session = new TaskSession('t')
    const w = show({ taskSession: session, columns: [{ cell: 'name' }, { cell: 'newName' }, { cell: 'status' }] })
    session.addTask({ name: '/源文件夹', newName: '/目标', ...icons })
    await nextTick()
    const iconOf = (cell: string) => {
      const img = w.find(`.task-list__row ${cell} img`)
      return img.exists() ? [img.attributes('src'), img.attributes('alt')] : null
    }
    expect(iconOf('.task-list__name')).toEqual(besideName)
    expect(iconOf('.task-list__new-name')).toEqual(besideNewName)
  })

  it('fills a page grid with one track more than its columns with a status marker before the name', async () => {
    const session = new TaskSession('t')
    session.addTask({ id: 'a', name: 'https://pan.example/s/1', status: 'success' })
    session.addTask({ id: 'b', name: 'https://pan.example/s/2', status: 'error', error: '失败' })
    const cells = (w: VueWrapper) => [w.find('.task-list__header'), ...w.findAll('.task-list__row')].map((row) => row.findAll(':scope > span').length)

    const marked = show({
      taskSession: session,
      columns: [{ cell: 'marker' }, { cell: 'name', width: 'minmax(0, 1.5fr)' }, { cell: 'newName', width: '1.5fr' }, { cell: 'third', width: '70px' }, { cell: 'status', width: '50px' }],
    })
    await nextTick()
    expect(cells(marked)).toEqual([5, 5, 5])
    expect(marked.findAll('.task-list__row .task-list__marker').map((cell) => cell.classes())).toEqual([
      expect.arrayContaining(['task-list__marker--success']),
      expect.arrayContaining(['task-list__marker--error']),
    ])
    marked.unmount()

    // A grid with as many tracks as columns gets none.
    const plain = show({ taskSession: session, columns: [{ cell: 'name', width: '1fr' }, { cell: 'newName', width: '1fr' }, { cell: 'third', width: '1fr' }, { cell: 'status', width: '50px' }] })
    await nextTick()
    expect(cells(plain)).toEqual([4, 4, 4])
    expect(plain.find('.task-list__marker').exists()).toBe(false)
  })

  it('copies a drive path from the new name and a passcode from the third column', async () => {
    const session = new TaskSession('t')
    session.addTask({ name: 'a', newName: '/目标/路径', status: 'pending' })
    session.addTask({ name: 'b', newName: 'https://pan.quark.cn/s/x', status: 'success', passcode: 'ab12', thirdColumn: 'ab12' })
    const w = show({ taskSession: session, columns: [{ cell: 'name' }, { cell: 'newName' }, { cell: 'third', title: '提取码' }, { cell: 'status' }] })
    const cells = w.findAll('.task-list__row')
    await cells[0].find('.task-list__new-name').trigger('click')
    await cells[1].find('.task-list__third').trigger('click')
    await vi.advanceTimersByTimeAsync(0)
    expect(ipc.argsOf('plugin:clipboard-manager|write_text')).toEqual([{ text: '/目标/路径' }, { text: 'ab12' }])
    expect(notices.map((notice) => notice.text)).toEqual(['路径已复制到剪贴板', '提取码已复制到剪贴板'])
  })

  it('offers a row retry in the actions column unless the page fills it', async () => {
    const session = new TaskSession('t')
    const id = session.addTask({ name: 'a', status: 'error' })
    const w = show({ taskSession: session, columns: ACTION_COLUMNS })
    await w.find('.task-list__actions button').trigger('click')
    expect(w.emitted('task-retry')).toEqual([[id]])
    const custom = mount(UniversalTaskList, {
      props: { taskSession: session, columns: ACTION_COLUMNS },
      slots: { 'task-actions': '<template #task-actions="{ task }"><em>{{ task.name }}</em></template>' },
    })
    expect(custom.find('.task-list__actions em').text()).toBe('a')
    custom.unmount()
  })

  it('offers a row sent with its answer unknown a retry, on its row and in the bar, and the list is not stopped', async () => {
    const session = new TaskSession('t')
    session.addTask({ name: 'a', status: 'success' })
    const id = session.addTask({ name: 'b', status: 'cancelled', error: '已发送，结果未知', _sentUnknown: true })
    const w = show({ taskSession: session, columns: ACTION_COLUMNS })
    await nextTick()
    expect(w.findAll('.task-list__actions button')).toHaveLength(1)
    await w.find('.task-list__actions button').trigger('click')
    expect(w.emitted('task-retry')).toEqual([[id]])
    expect(w.find('.task-list__retry').text()).toBe('重试 1 个结果未知任务')
    await w.find('.task-list__retry').trigger('click')
    expect(w.emitted('retry-failed')).toHaveLength(1)
    expect(w.find('.task-list__title').text()).toBe('结果未知')
  })
})

describe('counter events', () => {
  it('emits one update per frame and the completion after all rows succeeded', async () => {
    const updates: unknown[] = []
    const completed: unknown[] = []
    appEventBus.on('task-stats-update', (record: unknown) => updates.push(record))
    appEventBus.on('all-tasks-completed', (record: unknown) => completed.push(record))
    const session = new TaskSession('t')
    show({ taskSession: session })
    const a = session.addTask({ name: 'a', status: 'success' })
    session.addTask({ name: 'b', status: 'warning' })
    await frame()
    expect(updates).toEqual([{ success: 2, warning: 1, error: 0, total: 2, processing: 0, pending: 0 }])
    expect(completed).toEqual(updates)

    session.store.updateTaskImmediate(a, { status: 'error' })
    await frame()
    expect(updates).toHaveLength(2)
    expect(completed).toHaveLength(1)
  })

  it('stops emitting once the view is gone', async () => {
    const updates: unknown[] = []
    appEventBus.on('task-stats-update', (record: unknown) => updates.push(record))
    const session = new TaskSession('t')
    show({ taskSession: session }).unmount()
    wrapper = null
    session.addTask({ name: 'a' })
    await frame()
    expect(updates).toEqual([])
  })
})

describe('the row log', () => {
  it('opens from the row menu with the feature and row lines by time, filters problems and copies', async () => {
    vi.setSystemTime(new Date(2024, 0, 1, 9, 0, 0))
    appendTaskLog('rename', '开始执行')
    vi.setSystemTime(new Date(2024, 0, 1, 9, 0, 2))
    appendTaskLog('rename', '任务执行完成', 'success')
    const session = new TaskSession('rename')
    const id = session.addTask({ id: 'row-1', name: '文件A' })
    vi.setSystemTime(new Date(2024, 0, 1, 9, 0, 1))
    appendTaskLog(taskLogKey('rename', id), '处理失败：锁定', 'error', { persist: false })

    const w = show({ taskSession: session, logKey: 'rename' })
    await w.find('.task-list__row').trigger('contextmenu', { clientX: 5000, clientY: 10 })
    const menu = document.body.querySelector<HTMLElement>('.task-list-menu')!
    expect(menu.querySelector('.task-list-menu__title')?.textContent).toBe('文件A')
    expect(menu.style.left).toBe(`${window.innerWidth - 172 - 8}px`)
    menu.querySelector<HTMLButtonElement>('.task-list-menu__entry')!.click()
    await nextTick()
    expect(document.body.querySelector('.task-list-menu')).toBeNull()

    const viewer = () => document.body.querySelector('.task-log-viewer')!
    expect(viewer().querySelector('.task-log-viewer__title')?.textContent).toBe('任务日志 - 文件A')
    const lines = () => [...viewer().querySelectorAll('.task-log-viewer__line')].map((line) => line.textContent?.trim())
    expect(lines()).toEqual(['09:00:00开始执行', '09:00:01处理失败：锁定', '09:00:02任务执行完成'])
    const filter = viewer().querySelector<HTMLButtonElement>('.task-log-viewer__filter')!
    expect(filter.textContent?.trim()).toBe('只看问题 1')
    expect(filter.title).toBe('只看问题')
    filter.click()
    await nextTick()
    expect(lines()).toEqual(['09:00:01处理失败：锁定'])
    expect(filter.title).toBe('显示全部日志')
    viewer().querySelector<HTMLButtonElement>('.task-log-viewer__copy')!.click()
    await vi.advanceTimersByTimeAsync(0)
    expect(ipc.argsOf('plugin:clipboard-manager|write_text')).toEqual([{ text: '[09:00:01] [错误] 处理失败：锁定' }])
    viewer().querySelector<HTMLButtonElement>('.task-log-viewer__close')!.click()
    await nextTick()
    expect(document.body.querySelector('.task-log-viewer')).toBeNull()
  })

  it('has no row menu without a log key, and closes the menu on a click elsewhere', async () => {
    const session = new TaskSession('t')
    session.addTask({ name: '' })
    const w = show({ taskSession: session })
    await w.find('.task-list__row').trigger('contextmenu')
    expect(document.body.querySelector('.task-list-menu')).toBeNull()
    await w.setProps({ logKey: 't' })
    await w.find('.task-list__row').trigger('contextmenu')
    expect(document.body.querySelector('.task-list-menu__title')?.textContent).toBe('任务')
    document.body.click()
    await nextTick()
    expect(document.body.querySelector('.task-list-menu')).toBeNull()
  })

  it('tells the page of a right click on a row, with or without its own menu', async () => {
    const session = new TaskSession('t')
    session.addTask({ id: 'r1', name: '一' })
    session.addTask({ id: 'r2', name: '二' })
    const w = show({ taskSession: session })
    await w.findAll('.task-list__row')[1].find('.task-list__status').trigger('contextmenu', { clientX: 3, clientY: 4 })
    await w.setProps({ logKey: 't' })
    await w.findAll('.task-list__row')[0].trigger('contextmenu')
    const told = (w.emitted('row-menu') ?? []) as [MouseEvent, { id: string }][]
    expect(told.map(([event, row]) => [row.id, event.clientX])).toEqual([
      ['r2', 3],
      ['r1', 0],
    ])
    expect(document.body.querySelector('.task-list-menu__title')?.textContent).toBe('一')
  })

  it('shows "暂无日志记录" for an empty log', async () => {
    const session = new TaskSession('t')
    session.addTask({ name: 'x' })
    const w = show({ taskSession: session, logKey: 'nothing' })
    ;(w.vm as unknown as { openTaskLog(row: unknown): void }).openTaskLog(session.tasks[0])
    await nextTick()
    expect(document.body.querySelector('.task-log-viewer__empty')?.textContent).toBe('暂无日志记录')
  })
})
