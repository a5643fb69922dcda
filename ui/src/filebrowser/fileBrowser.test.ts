import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installConfigService, resetConfigServiceForTests } from '../config/access'
import { ConfigService } from '../config/ConfigService'
import { installMemoryFs } from '../config/testing/memoryFs'
import { guessDriveOfPath } from '../drives/features'
import { hasCapability } from '../drives/registry'
import { DiskServiceFactory } from '../drives/serviceFactory'
import { startFakeDrives, stopFakeDrives, type FakeDriveSession } from '../drives/testing/fakeDrive'
import { setMessageComponent, type MessageDisplay, type MessageOptions } from '../kit/notices'
import { appEventBus } from '../bridge/appEventBus'
import { cookieErrorText, errorText } from './errorTexts'
import FileBrowser from './FileBrowser.vue'
import GlobalConfirmDialog from '../app/GlobalConfirmDialog.vue'
import FileBrowserCard from './FileBrowserCard.vue'
import FolderSelector from './FolderSelector.vue'

let s: FakeDriveSession
let config: ConfigService
let toasts: { type: string; text: string; title?: string }[]
let copied: string[]
let wrapper: VueWrapper | null = null

beforeEach(async () => {
  vi.useFakeTimers()
  localStorage.clear()
  window.location.hash = ''
  s = startFakeDrives()
  installMemoryFs(s.ipc)
  copied = []
  s.ipc.reply('plugin:clipboard-manager|write_text', ({ text }) => void copied.push(String(text)))
  toasts = []
  const show = (options: MessageOptions = {}) => {
    toasts.push({ type: String(options.type), text: String(options.text), ...(options.title ? { title: options.title } : {}) })
    return toasts.length
  }
  setMessageComponent({ showMessage: show, removeMessage() {}, removeAllMessages() {} } as unknown as MessageDisplay)
  setActivePinia(createPinia())
  config = new ConfigService({ storage: localStorage })
  await config.waitForInitialization()
  installConfigService(config)
  DiskServiceFactory.resetInstanceForTests()
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  dialogHost?.unmount()
  dialogHost = null
  setMessageComponent(null)
  DiskServiceFactory.resetInstanceForTests()
  resetConfigServiceForTests()
  document.body.innerHTML = ''
  stopFakeDrives()
  vi.useRealTimers()
})

async function settle(ms = 0): Promise<void> {
  for (let round = 0; round < 6; round++) {
    await flushPromises()
    await vi.advanceTimersByTimeAsync(ms)
  }
}

// The browser asks its confirmations through the layout's dialog, mounted beside it.
let dialogHost: VueWrapper | null = null

async function openBrowser(diskType: 'quark' | 'baidu' | 'uc' | 'xunlei'): Promise<VueWrapper> {
  dialogHost = mount(GlobalConfirmDialog, { attachTo: document.body })
  wrapper = mount(FileBrowser, { props: { diskType }, attachTo: document.body })
  await settle()
  return wrapper
}

const names = (w: VueWrapper) => w.findAll('.file-browser__name').map((cell) => cell.text())
const row = (w: VueWrapper, name: string) => w.findAll('.file-browser__row').find((r) => r.find('.file-browser__name').text() === name)!
const texts = () => toasts.map((toast) => toast.text)

async function menuAction(w: VueWrapper, name: string, action: string): Promise<void> {
  await row(w, name).trigger('contextmenu', { clientX: 10, clientY: 10 })
  await w.find(`.file-browser__menu-item[data-action="${action}"]`).trigger('click')
  await settle()
}

describe('file browser on the fake Quark drive', () => {
  beforeEach(async () => {
    s.quark.addNodes('u1', '0', [{ name: 'docs', children: [{ name: 'inner.txt', size: 4 }] }, { name: 'a.txt', size: 2048 }])
    await config.saveSlotCredentials('quark', 1, s.cookie, { name: '甲' })
  })

  it('selects after the click delay, while a double click opens the folder instead of selecting it', async () => {
    const w = await openBrowser('quark')
    expect(names(w).sort()).toEqual(['a.txt', 'docs'])
    expect(w.find('.file-browser__col--size').attributes('disabled')).toBeDefined()

    await row(w, 'a.txt').trigger('click')
    await vi.advanceTimersByTimeAsync(249)
    expect(w.emitted('fileSelected')).toBeUndefined()
    await settle(1)
    expect(w.emitted('fileSelected')![0][0]).toMatchObject({ name: 'a.txt', path: '/a.txt' })

    const docs = row(w, 'docs')
    await docs.trigger('click')
    await docs.trigger('click')
    await docs.trigger('dblclick')
    await settle(300)
    expect(w.emitted('folderSelected')).toBeUndefined()
    expect(names(w)).toEqual(['inner.txt'])
    expect(w.findAll('.file-browser__crumb').map((c) => c.text())).toEqual(['根目录', 'docs'])
  })

  it('picks every entry of quick clicks on different rows, one pick for a double click on a file', async () => {
    const w = await openBrowser('quark')
    await row(w, 'a.txt').trigger('click')
    await row(w, 'a.txt').trigger('click')
    await row(w, 'a.txt').trigger('dblclick')
    await vi.advanceTimersByTimeAsync(100)
    await row(w, 'docs').trigger('click')
    await settle(300)
    expect(w.emitted('fileSelected')!.map(([entry]) => (entry as { name: string }).name)).toEqual(['a.txt'])
    expect(w.emitted('folderSelected')!.map(([entry]) => (entry as { name: string }).name)).toEqual(['docs'])
  })

  it('renames (an unchanged name sends nothing), deletes after confirming, and shares with or without a pass code', async () => {
    const w = await openBrowser('quark')
    const renames = () => s.quark.calls('/1/clouddrive/file/rename').length

    await menuAction(w, 'a.txt', 'rename')
    await w.find('.file-browser__rename').trigger('keydown', { key: 'Enter' })
    await settle()
    expect(renames()).toBe(0)

    await menuAction(w, 'a.txt', 'rename')
    await w.find('.file-browser__rename').setValue('b.txt')
    await w.find('.file-browser__rename').trigger('keydown', { key: 'Enter' })
    await settle()
    expect(renames()).toBe(1)
    expect(texts()).toContain('重命名成功')
    expect(names(w).sort()).toEqual(['b.txt', 'docs'])

    await menuAction(w, 'b.txt', 'delete')
    expect(document.body.textContent).toContain('确定要删除 "b.txt" 吗？此操作不可恢复！')
    ;(document.querySelector('.browser-confirm__confirm') as HTMLElement).click()
    await settle()
    expect(texts()).toContain('删除成功')
    expect(names(w)).toEqual(['docs'])
    expect(s.quark.find('u1', '/b.txt')).toBeUndefined()

    await menuAction(w, 'docs', 'share')
    expect(copied).toHaveLength(1)
    expect(copied[0]).toMatch(/^http:\/\/127\.0\.0\.1:\d+\/s\/\w+$/)
    expect(texts()).toContain('分享成功，链接已复制到剪贴板')

    config.updateBatchShareSettings({ needPasscode: true, customPasscode: 'ab12' } as never)
    await menuAction(w, 'docs', 'share')
    expect(copied[1]).toMatch(/^http:\/\/127\.0\.0\.1:\d+\/s\/\w+\n提取码: ab12$/)
  })

  it('says the drive has no download or upload service instead of calling one', async () => {
    s.ipc.reply('plugin:dialog|open', () => '/home/u/下载')
    const factory = DiskServiceFactory.getInstance()
    const realGetService = factory.getService.bind(factory)
    vi.spyOn(factory, 'getService').mockImplementation(((drive, kind, ...rest) =>
      kind === 'download' || kind === 'upload' ? Promise.resolve(null) : realGetService(drive, kind, ...rest)) as typeof factory.getService)
    const w = await openBrowser('quark')
    await menuAction(w, 'a.txt', 'download')
    await w.find('.file-browser__upload-file').trigger('click')
    await settle()
    expect(texts()).toEqual(expect.arrayContaining(['夸克未登录或下载服务不可用', '夸克未登录或上传服务不可用']))
    expect(s.ipc.argsOf('download_file_chunked')).toEqual([])
  })

  it('appends the next page near the bottom, at most once per scroll gap, and offers no all-accounts search with one account', async () => {
    s.quark.addNodes('u1', '0', Array.from({ length: 148 }, (_, i) => ({ name: `f-${String(i).padStart(3, '0')}.txt`, size: 1 })))
    const w = await openBrowser('quark')
    const list = w.find('.file-browser__list')
    // The scroll space holds every loaded line; the document only those near the view.
    const loadedLines = () => parseInt((list.find('.virtual-rows__space').element as HTMLElement).style.height, 10) / 36
    expect(loadedLines()).toBe(100)
    expect(w.findAll('.file-browser__row').length).toBeLessThan(40)
    await list.trigger('scroll')
    await list.trigger('scroll')
    await settle()
    expect(loadedLines()).toBe(150)
    expect(s.quark.calls('/1/clouddrive/file/sort').map((call) => [call.query._page, call.query._size])).toEqual([
      ['1', '100'],
      ['2', '100'],
    ])
    await settle(100)
    await list.trigger('scroll')
    await settle()
    expect(s.quark.calls('/1/clouddrive/file/sort')).toHaveLength(2)

    await w.find('.search-mode__toggle').trigger('click')
    expect(w.find('.search-mode__option[data-mode="all"]').attributes('disabled')).toBeDefined()
  })

  it('keeps a 10,000-entry folder to a window of rows, and shows and selects the rows scrolled to', async () => {
    s.quark.addNodes('u1', '0', Array.from({ length: 9998 }, (_, i) => ({ name: `n-${String(i).padStart(4, '0')}.txt`, size: 1 })))
    const w = await openBrowser('quark')
    const list = w.find('.file-browser__list')
    const box = list.element as HTMLElement
    let top = 0
    Object.defineProperty(box, 'scrollTop', { configurable: true, get: () => top, set: (value: number) => (top = value) })
    for (let page = 2; page <= 100; page++) {
      await list.trigger('scroll')
      await settle(100)
    }
    expect(s.quark.calls('/1/clouddrive/file/sort')).toHaveLength(100)
    expect(w.findAll('.file-browser__row').length).toBeGreaterThan(0)
    expect(w.findAll('.file-browser__row').length).toBeLessThan(200)

    top = 9990 * 36
    await list.trigger('scroll')
    await settle(100)
    expect(w.findAll('.file-browser__row').length).toBeLessThan(200)
    expect(names(w)).toContain('n-9997.txt')
    expect(names(w)).not.toContain('n-0000.txt')
    await row(w, 'n-9997.txt').trigger('click')
    await settle(1000)
    expect(w.emitted('fileSelected')?.at(-1)?.[0]).toMatchObject({ name: 'n-9997.txt' })
  }, 120_000)

  it('searches every signed-in account at once and groups the results by account', async () => {
    s.quark.addUser('u2')
    s.quark.addNodes('u2', '0', [{ name: 'docs-2', children: [] }])
    await config.saveSlotCredentials('quark', 2, '__pus=u2; __kp=k', { name: '乙' })
    await config.setActiveSlot('quark', 1)
    const w = await openBrowser('quark')
    await w.find('.search-mode__toggle').trigger('click')
    await w.find('.search-mode__option[data-mode="all"]').trigger('click')
    await w.find('.file-browser__search').setValue('docs')
    await w.find('.file-browser__search').trigger('keydown', { key: 'Enter' })
    await settle()
    expect(w.findAll('.file-browser__group-name').map((g) => g.text())).toEqual(['甲', '乙'])
    expect(w.find('.file-browser__status').text()).toBe('2 个结果 - 甲(1)、乙(1)')
    expect(texts()).toContain('在 2 个账号中找到 2 个文件')
    expect(config.getSearchMode('quark')).toBe('all')

    // A click on the other account's entry makes that account active first.
    await row(w, 'docs-2').trigger('click')
    await settle(250)
    expect(config.getActiveSlotId('quark')).toBe(2)
    expect(w.emitted('folderSelected')![0][0]).toMatchObject({ name: 'docs-2', path: '/docs-2', accountId: 2 })
  })
})

describe('file browser on a Xunlei drive whose lists the core cut short', () => {
  const entry = (id: string, name: string) => ({ id, name, is_dir: false, size: '1', modified_time: '' })

  it('shows the core\'s note on a folder and on a search', async () => {
    await config.saveSlotCredentials('xunlei', 1, '{"accessToken":"a","deviceId":"d"}', { name: '丁' })
    s.ipc.reply('xunlei_drive_list', () => ({ success: true, message: '列表已截断: 仅返回前 100000 项', files: [entry('1', 'a.txt')] }))
    s.ipc.reply('xunlei_drive_search', () => ({ success: true, message: '搜索结果已截断: 仅返回前 1000 项', files: [entry('2', 'b.txt')] }))
    const w = await openBrowser('xunlei')
    expect(names(w)).toEqual(['a.txt'])
    expect(w.find('.file-browser__status').text()).toBe('列表已截断: 仅返回前 100000 项')
    expect(toasts).toContainEqual(expect.objectContaining({ type: 'warning', text: '列表已截断: 仅返回前 100000 项' }))

    await w.find('.file-browser__search').setValue('b')
    await w.find('.file-browser__search').trigger('keydown', { key: 'Enter' })
    await settle()
    expect(names(w)).toEqual(['b.txt'])
    expect(w.find('.file-browser__status').text()).toBe('找到 1 个匹配的文件（搜索结果已截断: 仅返回前 1000 项）')
    expect(texts()).toContain('搜索结果已截断: 仅返回前 1000 项')
  })
})

describe('file browser on the fake Baidu drive', () => {
  beforeEach(async () => {
    s.baidu.addNodes(s.baiduUser.uk, '/', [{ name: '小.txt', size: 1 }, { name: '大.mp4', size: 900 }, { name: '中.pdf', size: 50 }])
    await config.saveSlotCredentials('baidu', 1, s.baiduUser.cookie, { name: '丙' }, { accessToken: s.baiduUser.accessToken, refreshToken: s.baiduUser.refreshToken })
  })

  it('sorts by size and shares with a generated pass code', async () => {
    const w = await openBrowser('baidu')
    await w.find('.file-browser__col--size').trigger('click')
    await settle()
    expect(names(w)).toEqual(['小.txt', '中.pdf', '大.mp4'])
    await w.find('.file-browser__col--size').trigger('click')
    await settle()
    expect(names(w)).toEqual(['大.mp4', '中.pdf', '小.txt'])
    const lists = s.baidu.calls('/rest/2.0/xpan/file', 'list').map((call) => [call.query.order, call.query.desc, call.query.dir, call.query.limit])
    expect(lists.slice(-2)).toEqual([
      ['size', '0', '/', '50'],
      ['size', '1', '/', '50'],
    ])

    await menuAction(w, '中.pdf', 'share')
    expect(copied).toHaveLength(1)
    const [link, code] = copied[0].split('\n')
    expect(link).toMatch(/\/s\/1[\w-]+\?pwd=[a-z0-9]{4}$/)
    expect(code).toBe(`提取码: ${link.slice(-4)}`)
  })

  it('renames and deletes through the open platform by path', async () => {
    const w = await openBrowser('baidu')
    await menuAction(w, '小.txt', 'rename')
    await w.find('.file-browser__rename').setValue('改.txt')
    await w.find('.file-browser__rename').trigger('blur')
    await settle()
    expect(s.baidu.find(s.baiduUser.uk, '/改.txt')).toBeDefined()
    await menuAction(w, '改.txt', 'delete')
    ;(document.querySelector('.browser-confirm__confirm') as HTMLElement).click()
    await settle()
    expect(s.baidu.find(s.baiduUser.uk, '/改.txt')).toBeUndefined()
    expect(texts()).toEqual(expect.arrayContaining(['重命名成功', '删除成功']))
  })
})

describe('folder selector', () => {
  it.each([
    ['abc123', 'quark'],
    ['/movies', 'quark'],
    ['/电影', 'baidu'],
    ['/a/我的', 'baidu'],
    ['/apps/tool', 'baidu'],
    ['/a/b/c', 'baidu'],
    ['/a/b', 'quark'],
    ['x-y_z', 'quark'],
  ])('guesses the drive of %s', (value, drive) => {
    expect(guessDriveOfPath(value)).toBe(drive)
  })

  it('opens the guessed drive from the path field, and sends a drive without accounts to the settings', async () => {
    await config.saveSlotCredentials('baidu', 3, s.baiduUser.cookie, { name: '丙' })
    await config.setActiveSlot('baidu', 3)
    wrapper = mount(FolderSelector, { props: { modelValue: ' /资料/2024 ' } })
    await wrapper.find('.folder-selector__path').trigger('click')
    expect(wrapper.emitted('disk-click')).toEqual([['baidu', '/资料/2024']])
    expect(wrapper.find('.folder-selector__drive[data-drive="baidu"] .folder-selector__badge').text()).toBe('3')
    expect(wrapper.find('.folder-selector__drive[data-drive="uc"] .folder-selector__badge').text()).toBe('0')

    await wrapper.find('.folder-selector__drive[data-drive="uc"]').trigger('click')
    await settle(300)
    expect(window.location.hash).toBe('#/settings?tab=account&disk=uc')
    expect(texts()).toContain('UC网盘未登录，正在跳转到账户设置')
    expect(wrapper.emitted('disk-click')).toHaveLength(1)

    // A signed-in drive answers after the double-click window.
    await wrapper.find('.folder-selector__drive[data-drive="baidu"]').trigger('click')
    await vi.advanceTimersByTimeAsync(299)
    expect(wrapper.emitted('disk-click')).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(wrapper.emitted('disk-click')![1]).toEqual(['baidu', '/资料/2024'])
  })
})

describe('folder selector before the accounts are read', () => {
  it('waits for the accounts instead of sending a signed-in drive to the settings', async () => {
    let read!: () => void
    const reading = new Promise<void>((done) => (read = done))
    const waiting = vi.spyOn(config, 'waitForInitialization').mockReturnValue(reading)
    const before = window.location.hash
    wrapper = mount(FolderSelector, { props: { modelValue: '/资料' } })
    await wrapper.find('.folder-selector__drive[data-drive="baidu"]').trigger('click')
    await settle(300)
    expect(wrapper.emitted('disk-click')).toBeUndefined()
    // The read ends with the stored account in place.
    waiting.mockRestore()
    await config.saveSlotCredentials('baidu', 2, s.baiduUser.cookie, { name: '乙' })
    read()
    await settle(300)
    expect(wrapper.emitted('disk-click')).toEqual([['baidu', '/资料']])
    expect(window.location.hash).toBe(before)
    expect(texts()).not.toContain('百度网盘未登录，正在跳转到账户设置')
  })
})

describe('browser card', () => {
  it('turns back to the task side when a run starts, and reports the browser closed', async () => {
    wrapper = mount(FileBrowserCard, { slots: { default: '<p class="tasks">tasks</p>' } })
    const card = wrapper.vm as unknown as { open(): void; isOpen(): boolean }
    card.open()
    await settle()
    expect(card.isOpen()).toBe(true)
    expect(wrapper.find('.file-browser').exists()).toBe(true)
    appEventBus.emit('rename-execution-start')
    await settle()
    expect(card.isOpen()).toBe(false)
    expect(wrapper.emitted('browserClosed')).toHaveLength(1)
    expect(wrapper.emitted('update:view')).toEqual([['browser'], ['task']])
  })
})

describe('capabilities and error texts', () => {
  it('answers capabilities per drive, none for no drive', () => {
    expect(hasCapability('xunlei', 'exportTree')).toBe(false)
    expect(hasCapability('uc', 'exportTree')).toBe(true)
    expect(hasCapability(null, 'exportTree')).toBe(false)
  })

  it('names the drive in the cookie text and reads codes and messages', async () => {
    expect(cookieErrorText('quark')).toBe('请先登录夸克网盘账号')
    expect(cookieErrorText('xunlei')).toBe('请先登录网盘账号')
    await config.saveSlotCredentials('quark', 1, s.cookie)
    expect(cookieErrorText('quark')).toBe('夸克网盘Cookie可能已过期，请重新登录')
    expect(errorText({ code: 'AUTH_FAILED' })).toBe('网盘Cookie可能已过期，请重新登录')
    expect(errorText({ code: 'TIMEOUT', message: '网络超时' })).toBe('网络连接异常，请检查网络设置后重试')
    expect(errorText({ code: 'QUOTA_EXCEEDED' })).toBe('存储空间不足，请清理后重试')
    expect(errorText(new Error('坏了'), '重命名')).toBe('重命名失败: 坏了')
    expect(errorText('原样')).toBe('原样')
    expect(errorText({})).toBe('操作失败，请稍后重试')
  })
})

describe('the date column', () => {
  it.each([
    [1_699_963_200, '2023-11-14'],
    ['1699963200000', '2023-11-14'],
    ['2026-01-05T12:00:00.000Z', '2026-01-05'],
    ['', '-'],
    ['not a date', '-'],
    [0, '-'],
  ])('%j reads as %s', async (value, shown) => {
    const { formatEntryDate } = await import('./useFileBrowser')
    expect(formatEntryDate(value)).toBe(shown)
  })
})
