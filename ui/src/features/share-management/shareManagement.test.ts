// The link-management page against the fake drives: own shares per drive
// and account, and the link check over the task list.
import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope, type EffectScope } from 'vue'
import { installConfigService, resetConfigServiceForTests } from '../../config/access'
import { registerBaiduCookieOpener } from '../../drives/baidu/baiduCookieGuard'
import { DiskServiceFactory } from '../../drives/serviceFactory'
import { startFakeDrives, stopFakeDrives, type FakeDriveSession } from '../../drives/testing/fakeDrive'
import type { SaveResult } from '../../exchange/saveFile'
import { clearTaskSessions, getTaskSession } from '../../tasks'
import { MemoryConfig, batchPageDocument } from '../../config/testing/memoryConfig'
import { recordNotices, type RecordedNotice } from '../../tasks/testing/notices'
import MySharesTab from './MySharesTab.vue'
import ShareManagementPage from './ShareManagementPage.vue'
import { useLinkCheck, type LinkCheckDeps } from './useLinkCheck'
import { useMyShares, type MySharesDeps } from './useMyShares'

let session: FakeDriveSession
let config: MemoryConfig
let notices: RecordedNotice[]
let confirmations: string[]
let copied: string[]
let saved: { defaultFileName: string; content: string; fileType: string; filterName?: string }[]
let scope: EffectScope

const saveText = async (request: (typeof saved)[number]): Promise<SaveResult> => {
  saved.push(request)
  return { success: true, filePath: `/tmp/${request.defaultFileName}` }
}

beforeEach(() => {
  session = startFakeDrives()
  config = new MemoryConfig({ document: batchPageDocument() })
  config.signIn('quark', 1, session.cookie)
  config.signIn('baidu', 1, session.baiduUser.cookie)
  installConfigService(config)
  DiskServiceFactory.resetInstanceForTests()
  notices = recordNotices()
  confirmations = []
  copied = []
  saved = []
  scope = effectScope()
})

afterEach(() => {
  scope.stop()
  DiskServiceFactory.resetInstanceForTests()
  resetConfigServiceForTests()
  clearTaskSessions()
  stopFakeDrives()
})

function myShares(overrides: Partial<MySharesDeps> = {}) {
  return scope.run(() =>
    useMyShares({
      accounts: {
        getAllSlots: (disk) => config.getAllSlots(disk),
        getActiveSlotId: (disk) => config.getActiveSlotId(disk),
        setActiveSlot: (disk, slot) => config.switchSlot(disk, slot),
      },
      askToConfirm: async (message) => {
        confirmations.push(message)
        return true
      },
      copy: async (text) => {
        copied.push(text)
        return true
      },
      saveText,
      clickDelayMs: 0,
      ...overrides,
    }),
  )!
}

const wait = () => new Promise((done) => setTimeout(done, 5))

describe('own shares', () => {
  it('loads the first 100 at once and the rest in the background', async () => {
    for (let i = 0; i < 150; i++) session.quark.addOwnShare('u1', { title: `资源${i}`, items: [{ name: `f${i}` }] })
    const page = myShares({ now: () => 1000 })
    expect(page.drives).toEqual(['quark', 'baidu', 'xunlei'])
    await page.load()
    expect(notices[0]).toEqual({ type: 'success', text: '首屏 100 条 · 0ms' })
    await vi.waitFor(() => expect(page.shares.value).toHaveLength(150))
    expect(notices.at(-1)).toEqual({ type: 'success', text: '共加载 150 条' })
    expect(page.shown.value[0].title).toBe('资源149')
    expect(page.summary.value).toBe('共 150 · 150 有效 · 0 失效')
    page.search.value = '资源14'
    expect(page.shown.value.map((record) => record.title)).toHaveLength(11)
  })

  it('sorts by a counter, then flips the direction', async () => {
    for (const views of [3, 9, 1]) Object.assign(session.quark.addOwnShare('u1', { title: `v${views}`, items: [{ name: 'x' }] }), { click_pv: views })
    const page = myShares()
    await page.load()
    page.sortBy('viewCount')
    expect(page.shown.value.map((record) => record.title)).toEqual(['v9', 'v3', 'v1'])
    page.sortBy('viewCount')
    expect(page.shown.value.map((record) => record.title)).toEqual(['v1', 'v3', 'v9'])
  })

  it('copies, exports and cancels the selection', async () => {
    const a = session.quark.addOwnShare('u1', { title: 'A', items: [{ name: 'a' }], passcode: 'ab12' })
    const b = session.quark.addOwnShare('u1', { title: 'B', items: [{ name: 'b' }] })
    session.quark.addOwnShare('u1', { title: 'C', items: [{ name: 'c' }] })
    const page = myShares({ now: () => 77 })
    await page.load()
    await page.copySelected()
    expect(notices.at(-1)).toEqual({ type: 'warning', text: '未选中任何分享' })

    page.toggle(a.share_id)
    page.toggle(b.share_id)
    expect(page.summary.value).toBe('已选 2')
    await page.copySelected()
    const linkA = session.quark.shareUrl(a)
    const linkB = session.quark.shareUrl(b)
    expect(copied).toEqual([`B\n${linkB}\n\nA\n${linkA} 提取码: ab12`])
    await page.exportShares()
    expect(saved).toEqual([{ defaultFileName: '分享_quark_77', content: `B\t${linkB}\r\nA\t${linkA} 提取码: ab12`, fileType: 'txt' }])
    expect(notices.at(-1)).toEqual({ type: 'success', text: '已导出 2 条' })

    await page.cancelSelected()
    expect(confirmations).toEqual(['确定取消选中的 2 个分享吗？此操作不可恢复。'])
    expect(notices.at(-1)).toEqual({ type: 'success', text: '已取消 2 个分享' })
    expect(page.shares.value.map((record) => record.title)).toEqual(['C'])
    expect([...session.quark.shares.values()].filter((share) => share.owner === 'u1').map((share) => share.title)).toEqual(['C'])
  })

  it('a refused cancel leaves the list as it was', async () => {
    const a = session.quark.addOwnShare('u1', { title: 'A', items: [{ name: 'a' }] })
    const page = myShares()
    await page.load()
    session.quark.failNext('/1/clouddrive/share/delete', 1, 200, { status: 200, code: 41006, message: '分享不存在' })
    await page.cancelOne(page.shares.value[0])
    expect(confirmations).toEqual(['取消分享「A」？此操作不可恢复。'])
    expect(notices.at(-1)).toEqual({ type: 'error', text: '分享不存在' })
    expect(page.shares.value.map((record) => record.id)).toEqual([a.share_id])
  })

  it('a click switches the drive and loads its shares; a double click moves to the next account', async () => {
    session.baidu.addOwnShare(session.baiduUser, { items: [{ name: '百度资源' }] })
    const page = myShares()
    page.onDriveClick('baidu')
    await vi.waitFor(() => expect(page.shares.value.map((record) => record.title)).toEqual(['百度资源']))
    expect(page.drive.value).toBe('baidu')

    page.onDriveDoubleClick('baidu')
    await wait()
    expect(notices.at(-1)).toEqual({ type: 'info', text: '只有一个账号，无需切换' })

    const other = session.baidu.addUser('u2')
    session.baidu.addOwnShare(other, { items: [{ name: '第二个账号的' }] })
    config.signIn('baidu', 3, other.cookie, { userInfo: { name: '小二' } as never })
    page.onDriveDoubleClick('baidu')
    await vi.waitFor(() => expect(page.shares.value.map((record) => record.title)).toEqual(['第二个账号的']))
    expect(config.getActiveSlotId('baidu')).toBe(3)
    expect(notices.some((notice) => notice.text === '已切换到：小二')).toBe(true)
  })

  it('a drive without a signed-in slot loads nothing; a failed first page shows its error', async () => {
    const page = myShares()
    page.onDriveClick('xunlei')
    await wait()
    expect(page.drive.value).toBe('xunlei')
    expect(session.ipc.argsOf('xunlei_my_shares')).toEqual([])
    await page.load()
    expect(notices.at(-1)).toEqual({ type: 'error', text: '未登录迅雷云盘' })

    page.onDriveClick('quark')
    await wait()
    session.quark.failNext('/1/clouddrive/share/mypage/detail', 1, 200, { status: 200, code: 31001, message: '' })
    await page.load()
    expect(notices.at(-1)).toEqual({ type: 'error', text: '获取分享链接列表失败' })
    expect(page.shares.value).toEqual([])
  })

  it('entered before the stored accounts are read, loads once they are', async () => {
    session.quark.addOwnShare('u1', { title: '冷启动', items: [{ name: 'f' }] })
    let finishReading: () => void = () => {}
    const reading = new Promise<void>((resolve) => (finishReading = resolve))
    config = new MemoryConfig({ document: batchPageDocument() })
    config.waitForInitialization = () => reading.then(() => config.signIn('quark', 1, session.cookie))
    installConfigService(config)
    const page = scope.run(() => useMyShares({ saveText, clickDelayMs: 0 }))!
    const entered = page.enter()
    finishReading()
    await entered
    expect(page.shares.value.map((record) => record.title)).toEqual(['冷启动'])
    expect(page.summary.value).toBe('共 1 · 1 有效 · 0 失效')
  })

  it.each([
    ['signs in', true, ['百度资源'], '首屏 1 条'],
    ['cancels', false, [], '未登录百度网盘'],
  ])('refreshing a drive with no account offers its sign-in; when the user %s', async (_case, signsIn, titles, notice) => {
    session.baidu.addOwnShare(session.baiduUser, { items: [{ name: '百度资源' }] })
    config = new MemoryConfig({ document: batchPageDocument() })
    config.signIn('quark', 1, session.cookie)
    installConfigService(config)
    const asked: string[] = []
    registerBaiduCookieOpener(async (reason) => {
      asked.push(reason)
      if (signsIn) config.signIn('baidu', 1, session.baiduUser.cookie)
      return signsIn
    })
    try {
      const page = myShares()
      page.onDriveClick('baidu')
      await wait()
      expect(asked).toEqual([])
      await page.load()
      expect(asked).toEqual(['分享管理'])
      expect(page.shares.value.map((record) => record.title)).toEqual(titles)
      expect(notices.at(-1)?.text).toContain(notice)
    } finally {
      registerBaiduCookieOpener(null)
    }
  })

  it('the tab shows the loaded rows with their state and counters', async () => {
    session.quark.addOwnShare('u1', { title: '可见', items: [{ name: 'a' }], passcode: 'zz99' })
    const wrapper = mount(MySharesTab)
    await vi.waitFor(() => expect(wrapper.findAll('[data-test="share-row"]')).toHaveLength(1))
    const row = wrapper.find('[data-test="share-row"]').text()
    expect(row).toContain('可见')
    expect(row).toContain('zz99')
    expect(row).toContain('正常')
    expect(wrapper.find('[data-test="summary"]').text()).toBe('共 1 · 1 有效 · 0 失效')
    expect(wrapper.find('[data-drive="quark"]').attributes('title')).toBe('夸克网盘 · 单击切换 / 双击切账号')
    wrapper.unmount()
  })
})

describe('the page', () => {
  it('opens on the own shares and switches to the link check', async () => {
    // Each tab is loaded on first show; its first load transforms it, which
    // takes seconds on a busy machine: a hang guard, not the default second.
    const loaded = { timeout: 25_000 }
    const wrapper = mount(ShareManagementPage)
    await vi.waitFor(() => expect(wrapper.find('[data-test="summary"]').exists()).toBe(true), loaded)
    const checkTab = wrapper.findAll('button').find((button) => button.text() === '链接检测')!
    await checkTab.trigger('click')
    await vi.waitFor(() => expect(wrapper.find('textarea').exists()).toBe(true), loaded)
    await wrapper.find('textarea').setValue(`${session.quark.config.web}/s/abc1\n${session.baidu.config.web}/s/1xyz 提取码:ab12`)
    expect(wrapper.find('[data-test="count"]').text()).toBe('识别 2 个 夸克 1百度 1')
    expect(wrapper.text()).toContain('粘贴链接后点左侧「开始检测」')
    wrapper.unmount()
  }, 60_000)
})

describe('link check', () => {
  function linkCheck(overrides: Partial<LinkCheckDeps> = {}) {
    return scope.run(() =>
      useLinkCheck({
        session: getTaskSession('link-check'),
        check: { now: () => 1, tokenKeys: () => null },
        copy: async (text) => {
          copied.push(text)
          return true
        },
        saveText,
        now: () => 5,
        ...overrides,
      }),
    )!
  }

  it('finds the links, gives one row each and checks them', async () => {
    const { quark } = session
    const open = quark.addShare({ title: '合集', items: [{ name: 'a' }] })
    const locked = quark.addShare({ title: '带码', items: [{ name: 'b' }], passcode: 'ab12' })
    const check = linkCheck()
    check.text.value = [quark.shareUrl(open), quark.shareUrl(open), quark.shareUrl(locked), `${quark.config.web}/s/gone1`].join('\n')
    expect(check.found.value).toHaveLength(3)
    expect(check.counts.value).toEqual(['夸克 3'])
    await check.start()
    expect(check.rows.value.map((row) => [row.customStatus, row.newName, row.status])).toEqual([
      ['有效', '合集', 'success'],
      ['需提取码', '带码', 'warning'],
      ['失效', undefined, 'error'],
    ])
    expect(notices.at(-1)).toEqual({ type: 'success', text: '检测完成：有效 2 · 失效 1' })
    expect(check.running.value).toBe(false)

    await check.copyValid()
    expect(copied).toEqual([`${quark.shareUrl(open)}\n${quark.shareUrl(locked)}`])
    await check.exportResults()
    expect(saved[0]).toMatchObject({ defaultFileName: '链接检测_5', fileType: 'csv', filterName: 'CSV' })
    expect(saved[0].content.split('\r\n')).toHaveLength(4)
    check.removeInvalid()
    expect(notices.at(-1)).toEqual({ type: 'success', text: '已移除 1 个失效链接' })
    expect(check.rows.value.map((row) => row.customStatus)).toEqual(['有效', '需提取码'])
  })

  it('stopping during a check of 100 links marks the unchecked rows not run', async () => {
    const { quark } = session
    const shares = Array.from({ length: 100 }, (_, i) => quark.addShare({ title: `s${i}`, items: [{ name: 'x' }] }))
    let results = 0
    const check = linkCheck({
      check: {
        tokenKeys: () => null,
        now: () => {
          if (++results === 10) check.stop()
          return 1
        },
      },
    })
    check.text.value = shares.map((share) => quark.shareUrl(share)).join('\n')
    await check.start()
    const notRun = check.rows.value.filter((row) => row.status === 'cancelled' && row.error === '未执行')
    const checked = check.rows.value.filter((row) => row.status === 'success')
    expect(checked.length).toBeGreaterThanOrEqual(10)
    expect(checked.length).toBeLessThanOrEqual(10 + 5)
    expect(notRun).toHaveLength(100 - checked.length)
  })

  it('re-checks only the dead and unknown rows', async () => {
    const { quark } = session
    const flaky = quark.addShare({ title: '曾过期', items: [{ name: 'x' }] })
    const fine = quark.addShare({ title: '一直好', items: [{ name: 'y' }] })
    flaky.expired = true
    const check = linkCheck()
    check.text.value = `${quark.shareUrl(flaky)}\n${quark.shareUrl(fine)}`
    await check.start()
    expect(check.rows.value.map((row) => row.customStatus)).toEqual(['失效', '有效'])
    flaky.expired = false
    const before = quark.calls('/1/clouddrive/share/sharepage/token').length
    await check.retryFailed()
    expect(check.rows.value.map((row) => row.customStatus)).toEqual(['有效', '有效'])
    expect(quark.calls('/1/clouddrive/share/sharepage/token').length - before).toBe(1)
  })

  it('appends an imported file and nothing found warns', async () => {
    const check = linkCheck({ pickTextFile: async () => 'https://pan.xunlei.com/s/VNa' })
    check.text.value = 'x'
    await check.importFile()
    expect(check.text.value).toBe('x\nhttps://pan.xunlei.com/s/VNa')
    expect(notices.at(-1)).toEqual({ type: 'success', text: '已导入，识别 1 个链接' })
    check.text.value = 'nothing'
    await check.start()
    expect(notices.at(-1)).toEqual({ type: 'warning', text: '未识别到有效的分享链接' })
  })
})
