// The auto-sync page's task list over the Quark fake: the header counts the
// started tasks out of all, the row menu opens from a right click anywhere on
// a row, its start/stop label always names what its action does, and each
// row's account button shows the drive icon with the bound slot.
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, nextTick } from 'vue'
import { endpoint } from '../../bridge/endpoints'
import { installConfigService } from '../../config/access'
import { ScheduledTaskService } from '../../config/scheduledTaskService'
import { MemoryConfig } from '../../config/testing/memoryConfig'
import { startFakeDrives, stopFakeDrives, type FakeDriveSession } from '../../drives/testing/fakeDrive'
import { autoSyncRuntime, jsonTemplate, type AutoSyncTask } from '../../sync'
import { recordNotices, type RecordedNotice } from '../../tasks/testing/notices'
import AutoSyncPage from './AutoSyncPage.vue'
import { useAutoSync } from './useAutoSync'
import quarkIcon from '../../drives/quark/icon.svg'

let s: FakeDriveSession
let memory: MemoryConfig
let wrapper: VueWrapper | null = null
let notices: RecordedNotice[]

const store = () => ScheduledTaskService.getInstance()
const tasks = () => store().getTasks().value as AutoSyncTask[]

beforeEach(() => {
  localStorage.clear()
  s = startFakeDrives()
  memory = new MemoryConfig()
  memory.signIn('quark', 1, s.cookie, { userInfo: { name: '小明' } })
  installConfigService(memory)
  ScheduledTaskService.resetInstanceForTests()
  notices = recordNotices()
})
afterEach(async () => {
  // Timers and run states outlive the page (the runtime is the application's).
  for (const task of tasks()) for (const disk of ['quark', 'baidu'] as const) autoSyncRuntime.removeTaskRuntime(task.id, disk)
  await flushPromises()
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
  ScheduledTaskService.resetInstanceForTests()
  stopFakeDrives()
})

async function addTask(name: string, config: Record<string, unknown> = {}, fields: Partial<AutoSyncTask> = {}): Promise<AutoSyncTask> {
  // Saved by hand once, as incremental sync asks.
  const share = s.quark.addShare({ title: name, items: [{ name, children: [{ name: `${name}.mp4`, size: 1 }] }] })
  s.quark.saveByHand('u1', share, s.quark.rootOf('u1'))
  const shareUrl = s.quark.shareUrl(share)
  await store().addTask({
    name,
    type: 'sync',
    enabled: false,
    diskType: 'quark',
    schedule: { type: 'interval', value: '3600000' },
    config: { shareUrl, targetPath: '/', folderPath: '/', frequency: 'hourly', remark: name, slotId: 1, ...config },
    ...fields,
  })
  return tasks().at(-1)!
}

function composable() {
  let api!: ReturnType<typeof useAutoSync>
  mount(defineComponent({ setup: () => ((api = useAutoSync()), () => null) }))
  return api
}

async function showPage(): Promise<VueWrapper> {
  wrapper = mount(AutoSyncPage, { attachTo: document.body })
  await flushPromises()
  return wrapper
}

const subtitle = (w: VueWrapper) => w.find('.task-list__subtitle').text()
const menu = () => document.body.querySelector('.auto-sync__menu')
const menuToggle = () => document.body.querySelector<HTMLElement>('.auto-sync__menu-toggle')
const rowOf = (w: VueWrapper, id: string) => w.find(`.task-list__row[data-task-id="${id}"]`)

describe('the task list header', () => {
  it('counts the started tasks, running or waiting for their turn, out of all tasks', async () => {
    const [one] = [await addTask('一'), await addTask('二'), await addTask('三')]
    const w = await showPage()
    expect(w.find('.task-list__title').text()).toBe('进行中')
    expect(subtitle(w)).toBe('进行中 0/3 (0%)')

    await w.find('.auto-sync__more').trigger('click')
    await w.find('.auto-sync__start-all').trigger('click')
    await flushPromises()
    // One run at a time: the others wait in the queue, and all three count.
    await vi.waitFor(() => expect(subtitle(w)).toBe('进行中 3/3 (100%)'))
    expect(w.find('.task-list__ring').text()).toBe('100%')

    await rowOf(w, one.id).trigger('contextmenu')
    menuToggle()!.click()
    await flushPromises()
    expect(subtitle(w)).toBe('进行中 2/3 (67%)')
  })

  it('does not count a task stored as enabled but not started since the restart', async () => {
    await addTask('旧', {}, { enabled: true })
    const w = await showPage()
    expect(rowOf(w, tasks()[0].id).find('.task-list__status-text').text()).toBe('待运行')
    expect(subtitle(w)).toBe('进行中 0/1 (0%)')
  })
})

describe('a failed run', () => {
  it('shows the failure on the row and offers no retry of the list, which the page does not do', async () => {
    const task = await addTask('失败过')
    autoSyncRuntime.setTaskState(task.id, { status: 'failed', lastMessage: '服务繁忙' }, 'quark')
    const w = await showPage()
    expect(rowOf(w, task.id).find('.task-list__status-text').text()).toBe('同步失败')
    expect(w.find('.task-list__retry').exists()).toBe(false)
    expect(w.findAll('.task-list__controls button').map((button) => button.text()).filter((text) => text.includes('重试'))).toEqual([])
  })
})

describe('the missing extract code banner', () => {
  it('counts Baidu link tasks without a code, never group tasks, which have no link', async () => {
    const baidu = (config: Record<string, unknown>) =>
      store().addTask({ name: 'b', type: 'sync', enabled: false, diskType: 'baidu', schedule: { type: 'interval', value: '3600000' }, config: { targetPath: '/', slotId: 1, ...config } })
    await baidu({ shareUrl: 'https://pan.baidu.com/s/1abc' })
    await baidu({ shareUrl: 'https://pan.baidu.com/s/1def?pwd=ab12' })
    await baidu({ syncMode: 'group', groupGid: '1001', groupName: '资源群', shareUrl: '' })
    const w = await showPage()
    expect(w.find('.auto-sync__banner').text()).toContain('检测到 1 个百度网盘同步任务缺少提取码')
  })
})

describe('the batch menu', () => {
  it('enables every task until all are enabled, then disables them', async () => {
    const [, second] = [await addTask('甲', {}, { enabled: true }), await addTask('乙')]
    const w = await showPage()
    await w.find('.auto-sync__more').trigger('click')
    expect(w.find('.auto-sync__toggle-all').text()).toBe('全部启用')
    await w.find('.auto-sync__toggle-all').trigger('click')
    // Only the task neither started nor enabled is started.
    await vi.waitFor(() => expect(notices).toContainEqual({ type: 'success', text: '已启用 1 个任务' }))
    expect(autoSyncRuntime.isStarted(second.id, 'quark')).toBe(true)

    await w.find('.auto-sync__more').trigger('click')
    expect(w.find('.auto-sync__toggle-all').text()).toBe('全部禁用')
    await w.find('.auto-sync__toggle-all').trigger('click')
    await vi.waitFor(() => expect(notices).toContainEqual({ type: 'success', text: '已禁用 2 个任务' }))
    expect(tasks().map((task) => task.enabled)).toEqual([false, false])
    expect(subtitle(w)).toBe('进行中 0/2 (0%)')
  })
})

describe('the row menu', () => {
  it('opens at a right click anywhere on a row, headed by the row, and a right click elsewhere closes it', async () => {
    const first = await addTask('第一行')
    const second = await addTask('第二行')
    const w = await showPage()
    await rowOf(w, first.id).find('.task-list__new-name').trigger('contextmenu', { clientX: 40, clientY: 50 })
    expect(menu()?.querySelector('.auto-sync__menu-head')?.textContent).toBe('第一行')
    expect([...menu()!.querySelectorAll('button')].map((button) => button.textContent?.trim())).toEqual(['启动任务', '编辑任务', '查看任务日志', '删除任务'])
    expect((menu() as HTMLElement).style.left).toBe('40px')

    // Another row's right click moves the menu there; one outside the rows closes it.
    window.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true }))
    await rowOf(w, second.id).trigger('contextmenu', { clientX: 4000, clientY: 4000 })
    expect(menu()?.querySelector('.auto-sync__menu-head')?.textContent).toBe('第二行')
    // The 160 × 220 menu stays 8 px inside the window.
    expect((menu() as HTMLElement).style.left).toBe(`${window.innerWidth - 160 - 8}px`)
    expect((menu() as HTMLElement).style.top).toBe(`${window.innerHeight - 220 - 8}px`)
    document.body.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true }))
    await nextTick()
    expect(menu()).toBeNull()

    await rowOf(w, first.id).find('.auto-sync__account').trigger('click', { clientX: 10, clientY: 10 })
    expect(menu()).not.toBeNull()
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    await nextTick()
    expect(menu()).toBeNull()
  })

  it('starts a task from its menu and then offers to stop it, whatever was stored', async () => {
    // Stored as never started, and as started before a restart.
    const both = [await addTask('新任务'), await addTask('重启前已启动', {}, { enabled: true })]
    const w = await showPage()
    for (const task of both) {
      await rowOf(w, task.id).trigger('contextmenu')
      expect(menuToggle()?.textContent?.trim()).toBe('启动任务')
      menuToggle()!.click()
      await flushPromises()
      expect(menu()).toBeNull()
      expect(autoSyncRuntime.isStarted(task.id, 'quark')).toBe(true)
      await rowOf(w, task.id).trigger('contextmenu')
      expect(menuToggle()?.textContent?.trim()).toBe('停止任务')
      menuToggle()!.click()
      await flushPromises()
      expect(autoSyncRuntime.isStarted(task.id, 'quark')).toBe(false)
      expect(tasks().find((entry) => entry.id === task.id)?.enabled).toBe(false)
    }
  })

  it('keeps the label in step with the task while the menu stays open', async () => {
    const task = await addTask('开着')
    const w = await showPage()
    await w.find('.auto-sync__more').trigger('click')
    await rowOf(w, task.id).trigger('contextmenu')
    expect(menuToggle()?.textContent?.trim()).toBe('启动任务')
    // Started meanwhile by "全部启动" of the toolbar.
    await w.find('.auto-sync__start-all').trigger('click')
    await flushPromises()
    expect(menuToggle()?.textContent?.trim()).toBe('停止任务')
  })

  it('tells of a task deleted meanwhile', async () => {
    const task = await addTask('将删')
    const w = await showPage()
    await rowOf(w, task.id).trigger('contextmenu')
    await store().deleteTask(task.id)
    menuToggle()!.click()
    await flushPromises()
    expect(notices).toContainEqual({ type: 'warning', text: '该任务已不存在' })
  })
})

describe('the account button', () => {
  it.each([
    ['a signed-in slot', { slotId: 1 }, '1', true, '夸克 · 账号1 · 小明（已登录）'],
    ['a signed-out slot', { slotId: 3 }, '3', false, '夸克 · 账号3 · 账号3（未登录）'],
    ['no slot', { slotId: undefined }, '?', true, '夸克 · 未指定账号（旧任务，运行时使用当前 active 账号）'],
  ])('shows the drive icon and the badge of %s', async (_case, config, badge, signedIn, title) => {
    const task = await addTask('账号', config)
    const w = await showPage()
    const button = rowOf(w, task.id).find('.auto-sync__account')
    expect(button.find('img').attributes()).toMatchObject({ src: quarkIcon, alt: 'Q' })
    expect(button.find('.auto-sync__account-slot').text()).toBe(badge)
    expect(button.classes('auto-sync__account--signed-out')).toBe(!signedIn)
    expect(button.attributes('title')).toBe(`${title}\n左键/右键打开操作菜单`)
  })

  it('names every drive by its own short name and icon text', async () => {
    memory.signIn('baidu', 2, s.baiduUser.cookie)
    await addTask('百度任务', { slotId: 2 }, { diskType: 'baidu' })
    const page = composable()
    const badge = page.accountBadges.value.get(tasks()[0].id)!
    expect(badge).toMatchObject({ alt: 'B', badge: '2', bound: true, signedIn: true })
    expect(badge.title.startsWith('百度 · 账号2')).toBe(true)
    expect(badge.badgeColor).toBeTruthy()
  })
})

describe('saving tasks and templates', () => {
  it('offers each file name with its extension once', async () => {
    await addTask('一')
    const offered: string[] = []
    s.ipc.reply('plugin:dialog|save', (args) => void offered.push(String(args.defaultPath)))
    const page = composable()
    for (const format of ['txt', 'json', 'csv', 'excel']) await page.exportTasks(format)
    for (const format of ['txt', 'json', 'csv', 'excel']) await page.downloadTemplate(format)
    expect(offered).toEqual([
      ...['txt', 'json', 'csv', 'xlsx'].map((extension) => `lumdra_自动同步任务.${extension}`),
      ...['txt', 'json', 'csv', 'xlsx'].map((extension) => `lumdra_自动同步任务导入模板.${extension}`),
    ])
  })
})

describe('importing its own files', () => {
  // The files' links on the drives' hosts here, the fakes'.
  const onFakes = (text: string) => text.replaceAll('https://pan.quark.cn', endpoint('quark_pan')).replaceAll('https://pan.baidu.com', endpoint('baidu_pan'))

  it('imports its JSON template, and a task already there by the add form’s rule is skipped and counted', async () => {
    const page = composable()
    const template = onFakes(jsonTemplate())
    await page.importFile(new File([template], 'lumdra_自动同步任务导入模板.json'))
    expect(notices).toContainEqual({ type: 'success', text: '成功导入 4 个任务' })
    expect(tasks()).toHaveLength(4)
    // The CSV export, saved by LibreOffice: its first task is the template's first (same link, target and sub-folder).
    const saved = onFakes(readFileSync(join(__dirname, '..', '..', '..', 'e2e', 'fixtures', 'auto-sync-export.libreoffice.csv'), 'utf8'))
    await page.importFile(new File([saved], 'lumdra_自动同步任务.csv'))
    expect(notices).toContainEqual({ type: 'success', text: '成功导入 2 个任务，已跳过 1 个已存在的相同同步任务' })
    expect(tasks().map((task) => task.config?.extractCode)).toEqual([undefined, undefined, 'ab12', 'cd34', '0123', '0456'])
    // Imported again, nothing is added twice.
    await page.importFile(new File([template], 'lumdra_自动同步任务导入模板.json'))
    expect(notices).toContainEqual({ type: 'warning', text: '没有新的任务，已跳过 4 个已存在的相同同步任务' })
    expect(tasks()).toHaveLength(6)
  })
})
