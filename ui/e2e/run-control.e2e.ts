// Starting, stopping and reloading runs as a user does, in a real browser
// against the built core, the fake Quark drive of ui/fakes/quark and the
// native Xunlei fake: a double click on any page's start button runs once
// (counted on the fakes), a stopped or finished run shows no run controls
// and marks what it did not do, a reload mid-run is named on the next open,
// and the file transfer tells a stopped save from a failed one by what the
// drive holds.
import { join } from 'node:path'
import type { Page } from 'playwright-core'
import { beforeEach, expect, test } from 'vitest'
import { fakeFolderNames, openAppPage, reloadPage, shotDir, useQuarkXunleiSession } from './harness'

const PUS = 'e2e-runs'
// Long enough between two items to act mid-run, short enough for a quick test.
const DELAY_MS = 900
const session = useQuarkXunleiSession(PUS, () => {
  const now = new Date().toISOString()
  return {
    globalSettings: { randomDelay: { min: DELAY_MS, max: DELAY_MS } },
    featureSettings: { adInsert: { insertMode: 'targeted', fullTraverseMode: true, targetedKeywords: [] } },
    diskConfigs: {
      quark: { renameRules: [{ id: 'rule-1-aaaaaaaaa', name: '移除字符: 【推广】', type: 'remove', pattern: '【推广】', replacement: '', enabled: true, createdAt: now, updatedAt: now }] },
    },
    cleanKeywords: [{ id: 'keyword-1-aaaaaaaaa', keyword: '广告', enabled: true, createdAt: now, updatedAt: now }],
  }
})

interface Recorded {
  path: string
  body: Record<string, unknown> | null
}
const requests = async () => (await (await fetch(`${session.roles.quark_api}/__fake/requests`)).json()) as Recorded[]
const calls = async (path: string) => (await requests()).filter((request) => request.path === path)
const names = (path: string) => fakeFolderNames(session.quark, PUS, path)
const xunleiTree = async () => (await (await fetch(`${session.xunlei.address}/__fake/tree`)).json()) as { id: string; name: string; parent_id: string; folder: boolean }[]

beforeEach(async () => {
  await session.quark.control({ op: 'set', taskPolls: 0, tqGap: 5, latencyMs: 0 })
  await session.quark.control({ op: 'clearRequests' })
})

const open = (route: string, ready: string) => openAppPage(session.browser, session.host, route, ready, { roles: session.roles })
const reload = reloadPage
const statuses = (page: Page) => page.locator('.task-list__row .task-list__status-text').allTextContents()
const title = (page: Page) => page.locator('.task-list__title').first().textContent()
const barButtons = async (page: Page) => (await page.locator('.task-list__controls button').allTextContents()).map((text) => text.trim())
const RUN_CONTROLS = ['暂停执行', '继续执行', '停止执行', '停止任务', '停止扫描']
const runControls = async (page: Page) => (await barButtons(page)).filter((text) => RUN_CONTROLS.includes(text))

async function addShare(title: string, children = [{ name: `${title}.mkv`, size: 10 }]): Promise<{ shareUrl: string; pwd_id: string }> {
  return session.quark.control({ op: 'addShare', title, items: [{ name: title, children }] })
}

// Each page made ready to run, its start button, and what one run leaves on the fakes.
interface DoubleClickCase {
  route: string
  ready: string
  prepare(page: Page): Promise<void>
  start: string
  /** Settles once the run ended; answers what the fakes hold of it. */
  outcome(page: Page): Promise<unknown>
  once: unknown
}

const DOUBLE_CLICK: Record<string, DoubleClickCase> = {
  rename: {
    route: '/rename',
    ready: '.batch-rename',
    prepare: async (page) => {
      await session.quark.control({ op: 'addNodes', pus: PUS, parent: '0', items: [{ name: '双击改名', children: [{ name: '【推广】a.mkv', size: 1 }, { name: '【推广】b.mkv', size: 1 }] }] })
      await page.locator('.folder-selector__path').fill('/双击改名')
    },
    start: '.batch-page__run',
    outcome: async (page) => {
      await expect.poll(() => statuses(page), { timeout: 30_000 }).toEqual(['完成', '完成'])
      return { renames: (await calls('/1/clouddrive/file/rename')).length, names: await names('/双击改名') }
    },
    once: { renames: 2, names: ['a.mkv', 'b.mkv'] },
  },
  clean: {
    route: '/clean',
    ready: '.ad-cleaner',
    prepare: async (page) => {
      await session.quark.control({ op: 'addNodes', pus: PUS, parent: '0', items: [{ name: '双击清理', children: [{ name: '广告.txt', size: 1 }, { name: '正片.mkv', size: 1 }] }] })
      await page.locator('.folder-selector__path').fill('/双击清理')
    },
    start: '.batch-page__run',
    outcome: async (page) => {
      await expect.poll(() => statuses(page), { timeout: 30_000 }).toEqual(['已删除'])
      return { deletes: (await calls('/1/clouddrive/file/delete')).length, names: await names('/双击清理') }
    },
    once: { deletes: 1, names: ['正片.mkv'] },
  },
  transfer: {
    route: '/transfer',
    ready: '.file-transfer',
    prepare: async (page) => {
      const share = await addShare('双击转存')
      await session.quark.control({ op: 'addNodes', pus: PUS, parent: '0', items: [{ name: '转存到', children: [] }] })
      await page.locator('.folder-selector__path').fill('/转存到')
      await page.locator('.file-transfer__box textarea').fill(share.shareUrl)
    },
    start: '.action-button__execute',
    outcome: async (page) => {
      await expect.poll(() => statuses(page), { timeout: 30_000 }).toEqual(['转存完成'])
      return { saves: (await calls('/1/clouddrive/share/sharepage/save')).length, names: await names('/转存到') }
    },
    once: { saves: 1, names: ['双击转存'] },
  },
  'link conversion': {
    route: '/link-convert',
    ready: '.link-convert',
    prepare: async (page) => {
      const share = await addShare('双击转换')
      await session.quark.control({ op: 'addNodes', pus: PUS, parent: '0', items: [{ name: '转换到', children: [] }] })
      await page.locator('.folder-selector__path').fill('/转换到')
      await page.locator('.link-convert__box textarea').fill(share.shareUrl)
    },
    start: '.action-button__execute',
    outcome: async (page) => {
      await expect.poll(() => statuses(page), { timeout: 30_000 }).toEqual(['转换完成'])
      return {
        saves: (await calls('/1/clouddrive/share/sharepage/save')).length,
        shares: (await calls('/1/clouddrive/share')).length,
        names: await names('/转换到'),
      }
    },
    once: { saves: 1, shares: 1, names: ['双击转换'] },
  },
  'drive migration': {
    route: '/disk-migration',
    ready: '.disk-migration',
    prepare: async (page) => {
      await session.quark.control({ op: 'addNodes', pus: PUS, parent: '0', items: [{ name: '双击搬家', children: [{ name: 'a.txt', size: 3 }] }] })
      await page.locator('.disk-migration__drive[data-drive="quark"]').click()
      await page.locator('.file-browser__row', { has: page.locator('.file-browser__name', { hasText: '双击搬家' }) }).click({ timeout: 15_000 })
      await expect.poll(() => page.locator('.disk-migration__source-path').inputValue(), { timeout: 10_000 }).toBe('/双击搬家')
      await page.locator('.disk-migration__target[data-target="xunlei"] input[type="checkbox"]').check()
    },
    start: '.action-button__execute',
    outcome: async (page) => {
      await expect.poll(() => statuses(page), { timeout: 45_000 }).toEqual(['搬家完成'])
      // A second run, started a moment after the first, has asked for its download by the time the first is done.
      const tree = await xunleiTree()
      const copies = tree.filter((item) => item.folder && item.name === '双击搬家')
      return {
        downloads: (await calls('/1/clouddrive/file/download')).length,
        copies: copies.length,
        files: tree.filter((item) => copies.some((copy) => copy.id === item.parent_id)).map((item) => item.name),
      }
    },
    once: { downloads: 1, copies: 1, files: ['a.txt'] },
  },
  'batch share': {
    route: '/batch-share',
    ready: '.batch-share',
    prepare: async (page) => {
      await session.quark.control({ op: 'addNodes', pus: PUS, parent: '0', items: [{ name: '双击分享', children: [{ name: 's.txt', size: 2 }] }] })
      await page.locator('.folder-selector__drive[data-drive="quark"]').first().click({ timeout: 15_000 })
      await browserRow(page, '双击分享').dblclick({ timeout: 15_000 })
      await expect.poll(() => page.locator('.file-browser__crumb').allTextContents()).toEqual(['根目录', '双击分享'])
      await browserRow(page, 's.txt').click()
      await expect.poll(() => page.locator('.batch-share__selection').innerText()).toContain('已选 1 个')
      await page.locator('.file-browser-card__close').click()
    },
    start: '.batch-share__run',
    outcome: async (page) => {
      await expect.poll(() => statuses(page), { timeout: 30_000 }).toEqual(['分享完成'])
      return { shares: (await calls('/1/clouddrive/share')).length }
    },
    once: { shares: 1 },
  },
  'file insertion': {
    route: '/random-insert',
    ready: '.random-insert',
    prepare: async (page) => {
      await session.quark.control({
        op: 'addNodes',
        pus: PUS,
        parent: '0',
        items: [
          { name: '双击素材', children: [{ name: '推广.txt', size: 3 }] },
          { name: '双击插入', children: [{ name: '甲', children: [] }] },
        ],
      })
      await page.locator('.random-insert__pick[data-disk="quark"]').click({ timeout: 15_000 })
      await browserRow(page, '双击素材').dblclick({ timeout: 15_000 })
      await expect.poll(() => page.locator('.file-browser__crumb').allTextContents()).toEqual(['根目录', '双击素材'])
      await browserRow(page, '推广.txt').click()
      await expect.poll(() => page.locator('.random-insert__files').innerText()).toBe('/双击素材/推广.txt')
      await page.locator('.file-browser-card__close').click()
      await page.locator('.folder-selector__drive[data-drive="quark"]').first().click()
      await browserRow(page, '双击插入').click({ timeout: 15_000 })
      await expect.poll(() => page.locator('.folder-selector__path').first().inputValue()).toBe('/双击插入')
    },
    start: '.random-insert__run',
    outcome: async (page) => {
      await expect.poll(() => statuses(page), { timeout: 30_000 }).toEqual(['完成'])
      return { copies: (await calls('/1/clouddrive/file/copy')).length, names: await names('/双击插入/甲') }
    },
    once: { copies: 1, names: ['推广.txt'] },
  },
  'directory-tree export': {
    route: '/export-tree',
    ready: '.export-tree',
    prepare: async (page) => {
      await session.quark.control({ op: 'addNodes', pus: PUS, parent: '0', items: [{ name: '双击导出', children: [{ name: 'e.txt', size: 1 }] }] })
      await page.locator('.folder-selector__drive[data-drive="quark"]').first().click()
      await browserRow(page, '双击导出').click({ timeout: 15_000 })
      await expect.poll(() => page.locator('.folder-selector__path').first().inputValue()).toBe('/双击导出')
      await page.locator('.folder-selector__path').nth(1).fill(session.local)
    },
    start: '.batch-page__run',
    // Each export is one row.
    outcome: async (page) => {
      await expect.poll(() => statuses(page), { timeout: 30_000 }).toContain('导出完成')
      return { rows: await statuses(page) }
    },
    once: { rows: ['导出完成'] },
  },
}

const browserRow = (page: Page, name: string) => page.locator('.file-browser__row', { has: page.locator('.file-browser__name', { hasText: name }) })

test.each(Object.keys(DOUBLE_CLICK))('a double click on the %s start button runs once', async (name) => {
  const kind = DOUBLE_CLICK[name]
  const { page, problems } = await open(kind.route, kind.ready)
  await kind.prepare(page)
  const start = page.locator(kind.start)
  await expect.poll(() => start.isEnabled(), { timeout: 15_000 }).toBe(true).catch(async (error) => {
    await page.screenshot({ path: join(shotDir, `double-click-${kind.route.slice(1)}-not-ready.png`) })
    throw error
  })
  await start.dblclick()
  expect(await kind.outcome(page)).toEqual(kind.once)
  // The second click may have landed on the pause button that took the start button's place.
  expect(await runControls(page)).toEqual([])
  await page.screenshot({ path: join(shotDir, `double-click-${kind.route.slice(1)}.png`) })
  expect(problems).toEqual([])
  await page.close()
}, 90_000)

async function openRename(folder: string, count: number): Promise<{ page: Page; problems: string[] }> {
  const children = Array.from({ length: count }, (_, n) => ({ name: `【推广】第${String(n + 1).padStart(2, '0')}集.mkv`, size: 1 }))
  await session.quark.control({ op: 'addNodes', pus: PUS, parent: '0', items: [{ name: folder, children }] })
  const opened = await open('/rename', '.batch-rename')
  await opened.page.locator('.folder-selector__path').fill(`/${folder}`)
  return opened
}

const renamedIn = async (folder: string) => (await names(`/${folder}`)).filter((name) => !name.startsWith('【推广】')).length

test('a stopped rename says it stopped, marks the rows it did not reach and keeps no run controls; a finished one neither', async () => {
  const { page, problems } = await openRename('停止改名', 6)
  await page.locator('.batch-page__run').click()
  await expect.poll(() => statuses(page), { timeout: 30_000 }).toEqual(['完成', '完成', '等待中', '等待中', '等待中', '等待中'])
  await page.locator('.task-list__stop').click()

  await expect.poll(() => title(page)).toBe('已停止')
  const shown = await statuses(page)
  expect(shown.slice(0, 2)).toEqual(['完成', '完成'])
  // The item the stop caught (if any) ends as the drive answered; the rest were not run.
  expect(shown.slice(3)).toEqual(['未执行', '未执行', '未执行'])
  expect(['完成', '未执行']).toContain(shown[2])
  const done = shown.filter((text) => text === '完成').length
  expect(await page.locator('.task-list__subtitle').first().textContent()).toBe(`进度 ${done}/6 (${Math.round((done / 6) * 100)}%)，未完成 ${6 - done}`)
  expect(await runControls(page)).toEqual([])
  expect(await page.locator('.batch-page__run').isEnabled()).toBe(true)
  // What the drive holds matches the rows.
  expect(await renamedIn('停止改名')).toBe(done)
  await page.locator('.task-list').first().screenshot({ path: join(shotDir, 'rename-stopped.png') })

  // A run to the end: no control that acts on a run stays.
  await session.quark.control({ op: 'set', latencyMs: 0 })
  await page.locator('.batch-page__run').click()
  await expect.poll(() => statuses(page), { timeout: 30_000 }).toEqual(Array(6 - done).fill('完成'))
  await expect.poll(() => title(page)).toBe('执行完成')
  expect(await runControls(page)).toEqual([])
  expect(await renamedIn('停止改名')).toBe(6)
  expect(problems).toEqual([])
  await page.close()
}, 90_000)

test('a stop during the scan runs nothing and marks every row found not run', async () => {
  // Slow listings keep the scan going long enough to stop it.
  const folders = Array.from({ length: 30 }, (_, n) => ({ name: `季${n + 1}`, children: [{ name: `【推广】${n + 1}.mkv`, size: 1 }] }))
  await session.quark.control({ op: 'addNodes', pus: PUS, parent: '0', items: [{ name: '扫描停止', children: folders }] })
  const { page, problems } = await open('/rename', '.batch-rename')
  await page.locator('.folder-selector__path').fill('/扫描停止')
  await page.locator('[data-box="recursive"]').check()
  await session.quark.control({ op: 'set', latencyMs: 150 })
  await page.locator('.batch-page__run').click()
  await expect.poll(() => page.locator('.task-list__row').count(), { timeout: 20_000 }).toBeGreaterThan(0)
  const stop = page.getByRole('button', { name: '停止扫描' })
  await stop.click()

  await expect.poll(() => title(page)).toBe('已停止')
  const shown = await statuses(page)
  expect(shown.length).toBeGreaterThan(0)
  expect(new Set(shown)).toEqual(new Set(['未执行']))
  expect(await runControls(page)).toEqual([])
  expect(await calls('/1/clouddrive/file/rename')).toEqual([])
  await page.locator('.task-list').first().screenshot({ path: join(shotDir, 'rename-scan-stopped.png') })
  expect(problems).toEqual([])
  await page.close()
}, 60_000)

test('a reload mid-run: the next open says the last run was interrupted and how far it got', async () => {
  const { page, problems } = await openRename('重载改名', 8)
  await page.locator('.batch-page__run').click()
  // Reloaded in the pause after the second item, before the third is sent.
  await expect.poll(() => statuses(page), { timeout: 30_000 }).toEqual(['完成', '完成', ...Array(6).fill('等待中')])
  await reload(page, problems, '.batch-rename')

  const notice = page.locator('.task-list__interrupted')
  // On a loaded machine the third rename may go out while the page unloads: the notice then names it as sent, result unknown.
  const texts = ['上次运行未完成即中断：已处理 2/8 个（成功 2，失败 0）', '上次运行未完成即中断：已处理 2/8 个（成功 2，失败 0，已发送结果未知 1）']
  await expect.poll(async () => texts.includes((await notice.textContent()) ?? ''), { timeout: 10_000 }).toBe(true)
  const sent = (await notice.textContent()) === texts[1] ? 1 : 0
  const renamed = await renamedIn('重载改名')
  expect(renamed).toBeGreaterThanOrEqual(2)
  expect(renamed).toBeLessThanOrEqual(2 + sent)
  expect(await page.locator('.task-list__empty').allTextContents()).not.toContain('尚未开始执行，任务将在这里显示')
  await page.locator('.task-list').first().screenshot({ path: join(shotDir, 'rename-interrupted.png') })

  // A new run replaces the notice.
  await page.locator('.folder-selector__path').fill('/重载改名')
  await page.locator('.batch-page__run').click()
  await expect.poll(() => notice.count(), { timeout: 10_000 }).toBe(0)
  await expect.poll(() => statuses(page), { timeout: 30_000 }).toEqual(Array(8 - renamed).fill('完成'))
  expect(await renamedIn('重载改名')).toBe(8)
  expect(problems).toEqual([])
  await page.close()
}, 90_000)

test('transfer: the pasted links survive a reload', async () => {
  const links = await Promise.all(Array.from({ length: 3 }, (_, n) => addShare(`保留${n}`)))
  const text = `资源一 ${links[0].shareUrl}\n资源二 ${links[1].shareUrl}\n${links[2].shareUrl}`
  const { page, problems } = await open('/transfer', '.file-transfer')
  const box = page.locator('.file-transfer__box textarea')
  await box.fill(text)
  await reload(page, problems, '.file-transfer')
  await expect.poll(() => box.inputValue()).toBe(text)
  expect(await page.locator('.file-transfer__count').textContent()).toContain('已识别 3 个链接')
  await box.fill('')
  expect(problems).toEqual([])
  await page.close()
})

// The save's task keeps answering "running", so the stop falls while the page waits on it.
test.each([
  ['has landed on the drive is saved', true],
  ['has not landed is stopped, not failed', false],
])('transfer: a save caught by a stop that %s; the link after it is not run', async (_what, lands) => {
  const suffix = lands ? '已到' : '未到'
  const first = await addShare(`停止转存${suffix}`)
  const second = await addShare(`其后${suffix}`)
  const target = `停在${suffix}`
  await session.quark.control({ op: 'addNodes', pus: PUS, parent: '0', items: [{ name: target, children: [] }] })
  await session.quark.control({ op: 'set', taskPolls: 100_000, tqGap: 100 })
  const { page, problems } = await open('/transfer', '.file-transfer')
  await page.locator('.folder-selector__path').fill(`/${target}`)
  await page.locator('.file-transfer__box textarea').fill(`${first.shareUrl}\n${second.shareUrl}`)
  await page.locator('.action-button__execute').click()
  await expect.poll(() => statuses(page), { timeout: 20_000 }).toEqual(['转存中...', '等待转存'])
  await expect.poll(async () => (await calls('/1/clouddrive/task')).length, { timeout: 10_000 }).toBeGreaterThan(1)
  // The drive finishes the save in the background; its task still reads "running".
  if (lands) await session.quark.control({ op: 'settleTasks' })
  await page.locator('.task-list__stop').click()

  await expect.poll(() => statuses(page), { timeout: 20_000 }).toEqual([lands ? '转存完成' : '已停止', '未执行'])
  expect(await names(`/${target}`)).toEqual(lands ? [`停止转存${suffix}`] : [])
  expect(await title(page)).toBe('已停止')
  expect(await page.locator('.task-list__subtitle').first().textContent()).not.toContain('失败')
  expect(await barButtons(page)).not.toContain(expect.stringMatching(/^重试/))
  expect(await runControls(page)).toEqual([])
  // Nothing of the second link was asked for.
  const token = (await calls('/1/clouddrive/share/sharepage/token')).filter((request) => request.body?.pwd_id === second.pwd_id)
  expect(token).toEqual([])
  await page.locator('.task-list').first().screenshot({ path: join(shotDir, `transfer-stopped-${lands ? 'landed' : 'not-landed'}.png`) })
  expect(problems).toEqual([])
  await page.close()
}, 60_000)

test('transfer: "重试 1 个失败任务" retries the failed link, not the links a stop left', async () => {
  const good = await addShare('重试好')
  // A share the drive does not know: that link fails.
  const gone = `${session.roles.quark_pan}/s/gone0000000`
  const later = await addShare('重试后')
  await session.quark.control({ op: 'addNodes', pus: PUS, parent: '0', items: [{ name: '重试到', children: [] }] })
  const { page, problems } = await open('/transfer', '.file-transfer')
  await page.locator('.folder-selector__path').fill('/重试到')
  await page.locator('.file-transfer__box textarea').fill([good.shareUrl, gone, later.shareUrl].join('\n'))
  await page.locator('.action-button__execute').click()
  const settled = ['转存完成', '转存中...', '等待转存', '已停止', '未执行']
  // Stopped in the pause after the failed link.
  await expect.poll(async () => settled.includes((await statuses(page))[1] ?? '转存中...'), { timeout: 20_000 }).toBe(false)
  await page.locator('.task-list__stop').click()
  await expect.poll(async () => (await statuses(page))[2], { timeout: 20_000 }).toBe('未执行')
  const failure = (await statuses(page))[1]
  expect((await statuses(page))[0]).toBe('转存完成')

  const retry = page.locator('.task-list__retry')
  await expect.poll(() => retry.textContent()).toContain('重试 1 个失败任务')
  await session.quark.control({ op: 'clearRequests' })
  await retry.click()
  await expect.poll(async () => (await calls('/1/clouddrive/share/sharepage/token')).length, { timeout: 20_000 }).toBeGreaterThan(0)
  await expect.poll(() => runControls(page), { timeout: 20_000 }).toEqual([])
  expect(await statuses(page)).toEqual(['转存完成', failure, '未执行'])
  // Only the failed link was asked for again; nothing was saved.
  const asked = (await calls('/1/clouddrive/share/sharepage/token')).map((request) => request.body?.pwd_id)
  expect(new Set(asked)).toEqual(new Set(['gone0000000']))
  expect(await calls('/1/clouddrive/share/sharepage/save')).toEqual([])
  expect(await names('/重试到')).toEqual(['重试好'])
  // The drive's refusal of the unknown share is logged each time it is asked.
  expect(problems.filter((problem) => !problem.includes('分享不存在'))).toEqual([])
  await page.close()
}, 60_000)
