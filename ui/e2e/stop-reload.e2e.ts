// One rule for every page that runs work, walked over the feature table: a
// stop settles the run and never clears it, a reload keeps the pasted input
// and the last run's rows, and the next run sends nothing twice. Each run
// page of the table (a row naming `runs`) has one entry below, keyed by its
// session; a run page without one fails the test. Against the served fake
// Quark drive and the native Xunlei fake, in Chromium, on the real clock.
import { readFileSync, readdirSync } from 'node:fs'
import { join } from 'node:path'
import type { Page } from 'playwright-core'
import { beforeEach, expect, test } from 'vitest'
import { fakeFolderNames, openAppPage, shotDir, useQuarkXunleiSession } from './harness'

const PUS = 'e2e-stop-reload'
// Long enough between two items to act mid-run, short enough for a quick test.
const DELAY_MS = 1200
const ITEMS = 6
const session = useQuarkXunleiSession(PUS, () => {
  const now = new Date().toISOString()
  return {
    globalSettings: { randomDelay: { min: DELAY_MS, max: DELAY_MS } },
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
const calls = async (path: string) => ((await (await fetch(`${session.roles.quark_api}/__fake/requests`)).json()) as Recorded[]).filter((request) => request.path === path)
const names = (path: string) => fakeFolderNames(session.quark, PUS, path)

beforeEach(async () => {
  await session.quark.control({ op: 'set', taskPolls: 0, tqGap: 5, latencyMs: 0 })
})

/** A row of the list as the page shows it. */
interface ShownRow {
  name: string
  newName: string
  status: string
  sub: string
}
const shownRows = (page: Page): Promise<ShownRow[]> =>
  page.locator('.task-list__row').evaluateAll((rows) =>
    rows.map((row) => ({
      name: row.querySelector('.task-list__name')?.textContent?.trim() ?? '',
      newName: row.querySelector('.task-list__new-name')?.textContent?.trim() ?? '',
      status: row.querySelector('.task-list__status-text')?.textContent?.trim() ?? '',
      sub: row.querySelector('.task-list__sub-status')?.textContent?.trim() ?? '',
    })),
  )
const RUN_CONTROLS = ['暂停执行', '继续执行', '停止执行', '停止任务', '停止扫描']
const runControls = async (page: Page) =>
  (await page.locator('.task-list__controls button').allTextContents()).map((text) => text.trim()).filter((text) => RUN_CONTROLS.includes(text))

// Reloads the page; the requests the reload cut short (the event stream, a call in flight) are no fault.
async function reload(page: Page, problems: string[], ready: string): Promise<void> {
  const before = problems.length
  await page.reload()
  await page.waitForSelector(ready, { timeout: 15_000 })
  const during = problems.splice(before)
  problems.push(...during.filter((problem) => !problem.startsWith('request failed:')))
}

const count = (keys: string[]) => {
  const counted = new Map<string, number>()
  for (const key of keys) counted.set(key, (counted.get(key) ?? 0) + 1)
  return counted
}

const addShare = (title: string) =>
  session.quark.control<{ shareUrl: string; pwd_id: string }>({ op: 'addShare', title, items: [{ name: title, children: [{ name: `${title}.mkv`, size: 10 }] }] })

/** One run page: how it is made ready, what a row done reads, and what the fakes hold of each item. */
interface RunPage {
  route: string
  ready: string
  /** Shows the page's list after a reload (a tab), when it is not shown at once. */
  reopen?: (page: Page) => Promise<void>
  /** Puts the case's items on the fakes. */
  seed(tag: string): Promise<void>
  /** Fills the page's fields for a run (again after a reload, for a field a reload does not keep). */
  fill(page: Page, tag: string): Promise<void>
  /** The pasted input a reload must keep. */
  box?: string
  start: string
  /** Status texts of a row whose item was done. */
  done: readonly string[]
  /** The item a row stands for. */
  key(row: ShownRow): string
  /** How many times the fakes saw each item done. */
  held(tag: string): Promise<Map<string, number>>
  /** The items of the case, as `key` names them. */
  items(tag: string): string[]
  /** Allowed: a stop cannot fall between items (one item per run); the rows then are the ones the run left. */
  single?: boolean
}

const digits = (text: string) => /-(\d+)/.exec(text)?.[1] ?? text
const itemNumbers = (items = ITEMS) => Array.from({ length: items }, (_, n) => String(n + 1))
// Link checks run six at a time: more than two rounds of them, so that a stop after the first leaves some.
const CHECKED = 14

// The shares of a link page, keyed by the share's own id (the rows show the link, which holds it).
const linkShares = new Map<string, { shareUrl: string; pwd_id: string }[]>()
const pwdOf = (text: string) => /\/s\/([0-9a-z]+)/i.exec(text)?.[1] ?? text
async function seedShares(tag: string, target: boolean, items = ITEMS): Promise<void> {
  linkShares.set(tag, await Promise.all(itemNumbers(items).map((n) => addShare(`${tag}-${n}`))))
  if (target) await session.quark.control({ op: 'addNodes', pus: PUS, parent: '0', items: [{ name: tag, children: [] }] })
}
// The link box is filled once: a reload keeps it.
async function linkBox(page: Page, tag: string, box: string): Promise<void> {
  await page.locator('.folder-selector__path').first().fill(`/${tag}`)
  if ((await page.locator(box).inputValue()) !== '') return
  await page.locator(box).fill((linkShares.get(tag) ?? []).map((share, n) => `资源${n + 1} ${share.shareUrl}`).join('\n'))
}
const sharesOf = (tag: string) => (linkShares.get(tag) ?? []).map((share) => share.pwd_id)
const savedOnce = async (tag: string) => {
  const mine = new Set(sharesOf(tag))
  return count((await calls('/1/clouddrive/share/sharepage/save')).map((request) => String(request.body?.pwd_id)).filter((id) => mine.has(id)))
}

const RUN_PAGES: Record<string, RunPage> = {
  rename: {
    route: '/rename',
    ready: '.batch-rename',
    seed: async (tag) => {
      const children = itemNumbers().map((n) => ({ name: `【推广】${tag}-${n}.mkv`, size: 1 }))
      await session.quark.control({ op: 'addNodes', pus: PUS, parent: '0', items: [{ name: tag, children }] })
    },
    fill: (page, tag) => page.locator('.folder-selector__path').fill(`/${tag}`),
    start: '.batch-page__run',
    done: ['完成'],
    key: (row) => digits(row.name),
    held: async (tag) => count((await calls('/1/clouddrive/file/rename')).map((request) => String(request.body?.file_name)).filter((name) => name.startsWith(tag)).map(digits)),
    items: itemNumbers,
  },
  clean: {
    route: '/clean',
    ready: '.ad-cleaner',
    seed: async (tag) => {
      const children = [...itemNumbers().map((n) => ({ name: `广告${tag}-${n}.txt`, size: 1 })), { name: '正片.mkv', size: 1 }]
      await session.quark.control({ op: 'addNodes', pus: PUS, parent: '0', items: [{ name: tag, children }] })
    },
    fill: (page, tag) => page.locator('.folder-selector__path').fill(`/${tag}`),
    start: '.batch-page__run',
    done: ['已删除'],
    key: (row) => digits(row.name),
    // A file is deleted once: gone from the folder, and named once among the deleted ids.
    held: async (tag) => {
      const left = new Set((await names(`/${tag}`)).map(digits))
      const gone = itemNumbers().filter((n) => !left.has(n))
      const deletes = (await calls('/1/clouddrive/file/delete')).flatMap((request) => (request.body?.filelist as string[] | undefined) ?? [])
      const held = count(gone)
      if (deletes.length > new Set(deletes).size) held.set('deleted twice', 2)
      return held
    },
    items: itemNumbers,
  },
  transfer: {
    route: '/transfer',
    ready: '.file-transfer',
    box: '.file-transfer__box textarea',
    seed: (tag) => seedShares(tag, true),
    fill: (page, tag) => linkBox(page, tag, '.file-transfer__box textarea'),
    start: '.action-button__execute',
    done: ['转存完成'],
    key: (row) => pwdOf(row.name),
    held: savedOnce,
    items: sharesOf,
  },
  'link-convert': {
    route: '/link-convert',
    ready: '.link-convert',
    box: '.link-convert__box textarea',
    seed: (tag) => seedShares(tag, true),
    fill: (page, tag) => linkBox(page, tag, '.link-convert__box textarea'),
    start: '.action-button__execute',
    done: ['转换完成'],
    key: (row) => pwdOf(row.name),
    held: savedOnce,
    items: sharesOf,
  },
  'link-check': {
    route: '/share-management',
    ready: '.share-management',
    reopen: async (page) => {
      await page.getByText('链接检测', { exact: false }).first().click()
      await page.waitForSelector('.link-check', { timeout: 10_000 })
    },
    box: '#link-check-text',
    seed: async (tag) => {
      await seedShares(tag, false, CHECKED)
      // Checks run six at a time: slow answers leave time to stop after the first.
      await session.quark.control({ op: 'set', latencyMs: 700 })
    },
    fill: async (page, tag) => {
      if ((await page.locator('#link-check-text').inputValue()) !== '') return
      await page.locator('#link-check-text').fill((linkShares.get(tag) ?? []).map((share) => share.shareUrl).join('\n'))
    },
    start: '[data-test="start"]',
    done: ['有效'],
    key: (row) => pwdOf(row.name),
    held: async (tag) => {
      const mine = new Set(sharesOf(tag))
      return count((await calls('/1/clouddrive/share/sharepage/token')).map((request) => String(request.body?.pwd_id)).filter((id) => mine.has(id)))
    },
    items: sharesOf,
  },
}

// The run pages of the feature table: each row's `runs`, read from the rows' own files.
function tableRunSessions(): string[] {
  const features = join(__dirname, '..', 'src', 'features')
  return readdirSync(features).flatMap((folder) => {
    let text: string
    try {
      text = readFileSync(join(features, folder, 'index.ts'), 'utf8')
    } catch {
      return []
    }
    const runs = /runs:\s*\[([^\]]*)\]/.exec(text)?.[1] ?? ''
    return [...runs.matchAll(/'([^']+)'/g)].map((match) => match[1])
  })
}

test('every run page of the feature table has an entry here', () => {
  const sessions = tableRunSessions()
  expect(sessions.length).toBeGreaterThan(0)
  expect(sessions.filter((id) => !(id in RUN_PAGES)).sort()).toEqual([])
})

const doneKeys = (kind: RunPage, rows: ShownRow[]) => rows.filter((row) => kind.done.includes(row.status)).map(kind.key).sort()
const heldKeys = (held: Map<string, number>) => [...held.keys()].sort()

test.each(Object.keys(RUN_PAGES))('%s: a stop keeps the rows, a reload the box and the rows, and no item runs twice', async (name) => {
  const kind = RUN_PAGES[name]
  const tag = `停${name.replace(/[^a-z]/g, '')}`
  const { page, problems } = await openAppPage(session.browser, session.host, kind.route, kind.ready, { roles: session.roles })
  const shot = (what: string) => page.screenshot({ path: join(shotDir, `stop-reload-${name}-${what}.png`) })
  await kind.reopen?.(page)
  await kind.seed(tag)
  await kind.fill(page, tag)
  const boxText = kind.box ? await page.locator(kind.box).inputValue() : ''
  const start = page.locator(kind.start)
  await expect.poll(() => start.isEnabled(), { timeout: 15_000 }).toBe(true)

  // A stop after the first items: the rows stay, and what they say is what the drive holds.
  await start.click()
  await expect.poll(async () => doneKeys(kind, await shownRows(page)).length, { timeout: 30_000 }).toBeGreaterThan(0)
  await page.locator('.task-list__stop').first().click()
  await expect.poll(() => runControls(page), { timeout: 20_000 }).toEqual([])
  await expect.poll(async () => heldKeys(await kind.held(tag)), { timeout: 10_000 }).toEqual(doneKeys(kind, await shownRows(page)))
  const stopped = await shownRows(page)
  expect(stopped).toHaveLength(kind.items(tag).length)
  expect(doneKeys(kind, stopped).length).toBeLessThan(kind.items(tag).length)
  expect(await page.locator('.task-list__title').first().textContent()).toBe('已停止')
  await shot('stopped')

  // A reload keeps the box and the stopped run's rows, each as it was.
  await reload(page, problems, kind.ready)
  await kind.reopen?.(page)
  if (kind.box) expect(await page.locator(kind.box).inputValue()).toBe(boxText)
  await expect.poll(() => shownRows(page), { timeout: 10_000 }).toEqual(stopped)

  // The next run carries on; a reload in the middle of it keeps its rows and names the cut run.
  await kind.fill(page, tag)
  await expect.poll(() => start.isEnabled(), { timeout: 15_000 }).toBe(true)
  const before = doneKeys(kind, stopped).length
  await start.click()
  await expect.poll(async () => doneKeys(kind, await shownRows(page)).length, { timeout: 30_000 }).toBeGreaterThan(before)
  await reload(page, problems, kind.ready)
  await kind.reopen?.(page)
  await expect.poll(() => page.locator('.task-list__interrupted').count(), { timeout: 10_000 }).toBe(1)
  if (kind.box) expect(await page.locator(kind.box).inputValue()).toBe(boxText)
  const cut = await shownRows(page)
  expect(cut).toHaveLength(kind.items(tag).length)
  await shot('reloaded')

  // The last run finishes the rest; no item was ever done twice, and the page shows what the drive holds.
  await session.quark.control({ op: 'set', latencyMs: 0 })
  await kind.fill(page, tag)
  await expect.poll(() => start.isEnabled(), { timeout: 15_000 }).toBe(true)
  await start.click()
  await expect.poll(async () => (await shownRows(page)).some((row) => row.status === '等待中' || row.status.endsWith('...')), { timeout: 5_000 }).toBe(false).catch(() => undefined)
  await expect.poll(() => runControls(page), { timeout: 60_000 }).toEqual([])
  const held = await kind.held(tag)
  expect([...held.entries()].filter(([, times]) => times > 1)).toEqual([])
  const last = await shownRows(page)
  const shownDone = doneKeys(kind, last)
  // Every item is done once now, but one sent just before the reload whose answer never came: that one is said so, and not sent again.
  const unknown = last.filter((row) => row.status.includes('结果未知')).map(kind.key)
  expect(kind.items(tag).filter((key) => !held.has(key) && !unknown.includes(key))).toEqual([])
  expect(shownDone.filter((key) => !held.has(key))).toEqual([])
  await shot('finished')
  expect(problems.filter((problem) => !problem.includes('分享不存在'))).toEqual([])
  await page.close()
}, 240_000)
