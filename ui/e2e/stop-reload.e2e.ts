// One rule for every page that runs work, walked over the feature table: a
// stop settles the run and never clears it, a reload keeps the pasted input
// and the last run's rows, and the next run sends nothing twice. Each run
// page of the table (a row naming `runs`) has one entry below, keyed by its
// session; a run page without one fails the test. Against the served fake
// Quark drive and the native Xunlei fake, in Chromium, on the real clock.
import { readdirSync } from 'node:fs'
import { join } from 'node:path'
import type { Page } from 'playwright-core'
import { beforeEach, expect, test } from 'vitest'
import { FEATURES } from '../src/features/featureTable'
import { fakeFolderNames, openAppPage, reloadPage, shotDir, useQuarkXunleiSession } from './harness'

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
    featureSettings: { adInsert: { insertMode: 'targeted', fullTraverseMode: true, targetedKeywords: [] } },
  }
})

interface Recorded {
  path: string
  body: Record<string, unknown> | null
}
const calls = async (path: string) => ((await (await fetch(`${session.roles.quark_api}/__fake/requests`)).json()) as Recorded[]).filter((request) => request.path === path)
const names = (path: string) => fakeFolderNames(session.quark, PUS, path)
// Requests the fake Quark drive holds in their latency now (a reload then cuts them off from the page, not from the drive).
const heldPaths = async () => (await (await fetch(`${session.roles.quark_api}/__fake/held`)).json()) as string[]
// Long enough to reload the page while a request is held.
const HELD_MS = 4000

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

const reload = reloadPage

const count = (keys: string[]) => {
  const counted = new Map<string, number>()
  for (const key of keys) counted.set(key, (counted.get(key) ?? 0) + 1)
  return counted
}

const addShare = (title: string) =>
  session.quark.control<{ shareUrl: string; pwd_id: string; topFids: string[] }>({ op: 'addShare', title, items: [{ name: title, children: [{ name: `${title}.mkv`, size: 10 }] }] })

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
  /** The path of a row's first request on the fake Quark drive. */
  firstRequest: string
  /** The page only reads: a row cut on its way is simply run again, and no row is left unknown. */
  readOnly?: boolean
  /** When to stop the first run and reload the second; after the first items are done by default. */
  midRun?(rows: ShownRow[], doneBefore: number): boolean
  /** The items the rows show done, where a row is not one item (a migration's row counts files). */
  doneOf?(rows: ShownRow[]): string[]
  /** How many rows one run shows; one per item by default. */
  rows?: number
  /** Starts and stops a run where the page has no start button and list stop of its own. */
  begin?(page: Page): Promise<void>
  halt?(page: Page): Promise<void>
  /** The list's title after a stop; null where the page titles its list itself. */
  stoppedTitle?: string | null
  /** False where the rows are the page's own stored tasks, which a reload shows as they are. */
  namesCutRuns?: boolean
}

const digits = (text: string) => /-(\d+)/.exec(text)?.[1] ?? text
const itemNumbers = (items = ITEMS) => Array.from({ length: items }, (_, n) => String(n + 1))
// Link checks run six at a time: more than two rounds of them, so that a stop after the first leaves some.
const CHECKED = 14

// The shares of a link page, keyed by the share's own id (the rows show the link, which holds it).
const linkShares = new Map<string, { shareUrl: string; pwd_id: string; topFids: string[] }[]>()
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
// The drive finishes what it was sent in the background, polled or not: a save whose answer a stop or a
// reload cut off has landed by the time the next run looks.
const driveCatchesUp = () => session.quark.control({ op: 'settleTasks' })
const savedOnce = async (tag: string) => {
  const mine = new Set(sharesOf(tag))
  return count((await calls('/1/clouddrive/share/sharepage/save')).map((request) => String(request.body?.pwd_id)).filter((id) => mine.has(id)))
}

const browserRow = (page: Page, name: string) => page.locator('.file-browser__row', { has: page.locator('.file-browser__name', { hasText: name }) })

// A migration row's files that landed: "已到 n 个文件" while it runs, "成功 n 个" once settled.
const landedOf = (rows: ShownRow[]) => rows.reduce((sum, row) => sum + Number(/(?:已到|成功) (\d+) 个/.exec(row.sub)?.[1] ?? 0), 0)

// A click whose press and release land on two renders of the toolbar is no click: the menu is opened until the action shows.
async function moreMenuAction(page: Page, action: string): Promise<void> {
  const item = page.locator(action)
  await expect
    .poll(
      async () => {
        if (!(await item.isVisible())) await page.locator('.auto-sync__more').click()
        return item.isVisible()
      },
      { interval: 1000, timeout: 30_000 },
    )
    .toBe(true)
  await item.click()
}

const RUN_PAGES: Record<string, RunPage> = {
  rename: {
    firstRequest: '/1/clouddrive/file/rename',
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
    items: () => itemNumbers(),
  },
  clean: {
    firstRequest: '/1/clouddrive/file/delete',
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
    items: () => itemNumbers(),
  },
  transfer: {
    firstRequest: '/1/clouddrive/share/sharepage/token',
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
    firstRequest: '/1/clouddrive/share/sharepage/token',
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

  'batch-share': {
    firstRequest: '/1/clouddrive/share',
    route: '/batch-share',
    ready: '.batch-share',
    seed: async (tag) => {
      const children = itemNumbers().map((n) => ({ name: `${tag}-${n}.txt`, size: 2 }))
      await session.quark.control({ op: 'addNodes', pus: PUS, parent: '0', items: [{ name: tag, children }] })
    },
    // The selection is made in the drive's browser (again after a reload, which starts with none).
    fill: async (page, tag) => {
      if ((await page.locator('.batch-share__selection').innerText()).includes(`已选 ${ITEMS} 个`)) return
      await page.locator('.folder-selector__drive[data-drive="quark"]').first().click({ timeout: 15_000 })
      await browserRow(page, tag).dblclick({ timeout: 15_000 })
      await expect.poll(() => page.locator('.file-browser__crumb').allTextContents()).toEqual(['根目录', tag])
      for (const n of itemNumbers()) await browserRow(page, `${tag}-${n}.txt`).click()
      await expect.poll(() => page.locator('.batch-share__selection').innerText()).toContain(`已选 ${ITEMS} 个`)
      await page.locator('.file-browser-card__close').click()
    },
    start: '.batch-share__run',
    done: ['分享完成'],
    key: (row) => digits(row.name),
    held: async (tag) => {
      const byFid = await session.quark.control<Record<string, string>>({ op: 'names' })
      const shared = (await calls('/1/clouddrive/share')).flatMap((request) => (request.body?.fid_list as string[] | undefined) ?? [])
      return count(shared.map((fid) => byFid[fid] ?? fid).filter((name) => name.startsWith(tag)).map(digits))
    },
    items: () => itemNumbers(),
  },
  'export-tree': {
    firstRequest: '/1/clouddrive/file/sort',
    route: '/export-tree',
    ready: '.export-tree',
    // Slow listings keep one export going long enough to stop it.
    seed: async (tag) => {
      // A picked Quark folder is taken as an id only when it is hex, as the service's ids are: the fake's counter
      // is moved on until the folder's id is one.
      const next = (fid: string) => `f${(parseInt(fid.slice(1), 36) + 1).toString(36).padStart(4, '0')}`
      for (let pad = 0; pad < 40; pad++) {
        const { fids } = await session.quark.control<{ fids: string[] }>({ op: 'addNodes', pus: PUS, parent: '0', items: [{ name: `垫${pad}` }] })
        if (/^[0-9a-f]+$/.test(next(fids[0]))) break
      }
      const folders = itemNumbers(16).map((n) => ({ name: `季${n}`, children: [{ name: `${n}.mkv`, size: 1 }] }))
      await session.quark.control({ op: 'addNodes', pus: PUS, parent: '0', items: [{ name: tag, children: folders }] })
    },
    fill: async (page, tag) => {
      await session.quark.control({ op: 'set', latencyMs: 0 })
      await page.locator('.folder-selector__drive[data-drive="quark"]').first().click()
      await browserRow(page, tag).click({ timeout: 15_000 })
      await expect.poll(() => page.locator('.folder-selector__path').first().inputValue()).toBe(`/${tag}`)
      await page.locator('.folder-selector__path').nth(1).fill(session.local)
      await session.quark.control({ op: 'set', latencyMs: 600 })
    },
    start: '.batch-page__run',
    done: ['导出完成'],
    key: () => 'export',
    // Each export is one item: its file, written once.
    held: async (tag) => count(readdirSync(session.local).filter((file) => file === `${tag}_文件目录.txt`).map(() => 'export')),
    items: () => ['export'],
    midRun: (rows) => rows.some((row) => row.status === '导出中...'),
  },
  'disk-migration': {
    firstRequest: '/1/clouddrive/file/sort',
    route: '/disk-migration',
    ready: '.disk-migration',
    seed: async (tag) => {
      const children = itemNumbers().map((n) => ({ name: `${tag}-${n}.txt`, size: 3 }))
      await session.quark.control({ op: 'addNodes', pus: PUS, parent: '0', items: [{ name: tag, children }] })
    },
    fill: async (page, tag) => {
      await session.quark.control({ op: 'set', latencyMs: 0 })
      await page.locator('.disk-migration__drive[data-drive="quark"]').click()
      await browserRow(page, tag).click({ timeout: 15_000 })
      await expect.poll(() => page.locator('.disk-migration__source-path').inputValue(), { timeout: 10_000 }).toBe(`/${tag}`)
      await page.locator('.disk-migration__target[data-target="xunlei"] input[type="checkbox"]').check()
      // Slow downloads: time to stop between two files.
      await session.quark.control({ op: 'set', latencyMs: 500 })
    },
    start: '.action-button__execute',
    done: ['搬家完成'],
    key: (row) => row.name,
    // The row counts the files that landed on the target; the fake holds them, each once.
    doneOf: (rows) => itemNumbers(landedOf(rows)),
    held: async (tag) => {
      const tree = (await (await fetch(`${session.xunlei.address}/__fake/tree`)).json()) as { id: string; name: string; parent_id: string; folder: boolean }[]
      const copies = new Set(tree.filter((item) => item.folder && item.name === tag).map((item) => item.id))
      const landed = tree.filter((item) => copies.has(item.parent_id)).map((item) => item.name)
      const held = count(itemNumbers(new Set(landed).size))
      if (landed.length > new Set(landed).size || copies.size > 1) held.set('landed twice', 2)
      return held
    },
    items: () => itemNumbers(),
    rows: 1,
    midRun: (rows, before) => landedOf(rows) > before,
  },

  'random-insert': {
    firstRequest: '/1/clouddrive/file/copy',
    route: '/random-insert',
    ready: '.random-insert',
    seed: async (tag) => {
      const folders = itemNumbers().map((n) => ({ name: `${tag}-${n}`, children: [] }))
      await session.quark.control({ op: 'addNodes', pus: PUS, parent: '0', items: [{ name: `${tag}素材`, children: [{ name: '推广.txt', size: 3 }] }, { name: tag, children: folders }] })
    },
    // The page keeps its file and target across a reload; they are picked once.
    fill: async (page, tag) => {
      if ((await page.locator('.random-insert__files').innerText()) !== `/${tag}素材/推广.txt`) {
        await page.locator('.random-insert__pick[data-disk="quark"]').click({ timeout: 15_000 })
        await browserRow(page, `${tag}素材`).dblclick({ timeout: 15_000 })
        await browserRow(page, '推广.txt').click({ timeout: 15_000 })
        await expect.poll(() => page.locator('.random-insert__files').innerText()).toBe(`/${tag}素材/推广.txt`)
        await page.locator('.file-browser-card__close').click()
      }
      if ((await page.locator('.folder-selector__path').first().inputValue()) !== `/${tag}`) {
        await page.locator('.folder-selector__drive[data-drive="quark"]').first().click()
        await browserRow(page, tag).first().click({ timeout: 15_000 })
        await expect.poll(() => page.locator('.folder-selector__path').first().inputValue()).toBe(`/${tag}`)
      }
    },
    start: '.random-insert__run',
    done: ['完成'],
    key: (row) => digits(row.name),
    held: async (tag) => {
      const byFid = await session.quark.control<Record<string, string>>({ op: 'names' })
      const into = (await calls('/1/clouddrive/file/copy')).map((request) => byFid[String(request.body?.to_pdir_fid)] ?? '')
      return count(into.filter((name) => name.startsWith(`${tag}-`)).map(digits))
    },
    items: () => itemNumbers(),
  },

  'auto-sync': {
    firstRequest: '/1/clouddrive/share/sharepage/token',
    route: '/sync',
    ready: '.auto-sync',
    // Each share saved by hand once into its folder, then grown by its sharer.
    seed: async (tag) => {
      await seedShares(tag, false)
      const { fids } = await session.quark.control<{ fids: string[] }>({ op: 'addNodes', pus: PUS, parent: '0', items: itemNumbers().map((n) => ({ name: `${tag}-${n}`, children: [] })) })
      for (const [index, share] of (linkShares.get(tag) ?? []).entries()) {
        await session.quark.control({ op: 'saveByHand', pus: PUS, pwd_id: share.pwd_id, parent: fids[index] })
        await session.quark.control({ op: 'addToShare', pwd_id: share.pwd_id, parent: share.topFids[0], items: [{ name: `新${index + 1}.mkv`, size: 1 }] })
      }
    },
    // One task per share; the page keeps its tasks.
    fill: async (page, tag) => {
      const stored = await expect
        .poll(() => page.locator('.task-list__row').count(), { timeout: 5000 })
        .toBeGreaterThanOrEqual(ITEMS)
        .then(() => true, () => false)
      if (stored) return
      for (const [index, share] of (linkShares.get(tag) ?? []).entries()) {
        await page.locator('.auto-sync__link').fill(share.shareUrl)
        await page.locator('.auto-sync__target .folder-selector__path').fill(`/${tag}-${index + 1}/${tag}-${index + 1}`)
        await page.locator('.auto-sync__frequency').selectOption('hourly')
        await page.locator('.auto-sync__submit').click()
        await expect.poll(() => page.locator('.auto-sync__link').inputValue()).toBe('')
      }
    },
    start: '.auto-sync__more',
    begin: (page) => moreMenuAction(page, '.auto-sync__start-all'),
    // Stopped once the page says so: its answer comes when the tasks' flags are stored.
    halt: async (page) => {
      await moreMenuAction(page, '.auto-sync__stop-all')
      await expect.poll(() => page.locator('.floating-message__text').allTextContents(), { timeout: 15_000 }).toContainEqual(expect.stringMatching(/^已停止 \d+ 个任务$|^当前没有正在执行的任务$/))
    },
    done: ['已完成'],
    key: (row) => digits(row.newName),
    // A stopped task reads 已暂停 and keeps what its last sync saved.
    doneOf: (rows) => rows.filter((row) => row.sub.includes('新增')).map((row) => digits(row.newName)),
    // A share's save, by the number of its task.
    held: async (tag) => {
      const number = new Map(sharesOf(tag).map((id, index) => [id, String(index + 1)]))
      return new Map([...(await savedOnce(tag))].map(([id, times]) => [number.get(id) ?? id, times]))
    },
    items: () => itemNumbers(),
    stoppedTitle: null,
    namesCutRuns: false,
  },
  'link-check': {
    firstRequest: '/1/clouddrive/share/sharepage/token',
    route: '/share-management',
    ready: '.share-management',
    reopen: async (page) => {
      await page.getByText('链接检测', { exact: false }).first().click()
      await page.waitForSelector('.link-check', { timeout: 10_000 })
    },
    box: '#link-check-text',
    seed: async (tag) => {
      await seedShares(tag, false, CHECKED)
    },
    // Checks run six at a time: slow answers leave time to stop after the first, and to reload while some are on their way.
    fill: async (page, tag) => {
      await session.quark.control({ op: 'set', latencyMs: 1500 })
      if ((await page.locator('#link-check-text').inputValue()) !== '') return
      await page.locator('#link-check-text').fill((linkShares.get(tag) ?? []).map((share) => share.shareUrl).join('\n'))
    },
    start: '[data-test="start"]',
    done: ['有效'],
    // The second run checks the links left, all at once: it is reloaded while they are on their way.
    midRun: (rows, before) => (before === 0 ? rows.some((row) => row.status === '有效') : rows.some((row) => row.status === '检测中')),
    key: (row) => pwdOf(row.name),
    // A link is checked again after a cut; what counts is that it was checked.
    held: async (tag) => {
      const mine = new Set(sharesOf(tag))
      return count([...new Set((await calls('/1/clouddrive/share/sharepage/token')).map((request) => String(request.body?.pwd_id)).filter((id) => mine.has(id)))])
    },
    items: sharesOf,
    readOnly: true,
  },
}

// The run pages of the feature table: each row's `runs`, read from the table itself (its pages load on first visit only).
const tableRunSessions = (): string[] => FEATURES.flatMap((row) => row.runs ?? [])

test('every run page of the feature table has an entry here', () => {
  const sessions = tableRunSessions()
  expect(sessions.length).toBeGreaterThan(0)
  expect(sessions.filter((id) => !(id in RUN_PAGES)).sort()).toEqual([])
})

const doneKeys = (kind: RunPage, rows: ShownRow[]) => (kind.doneOf ? kind.doneOf(rows) : rows.filter((row) => kind.done.includes(row.status)).map(kind.key)).sort()
const isMidRun = (kind: RunPage, rows: ShownRow[], before: number) => (kind.midRun ? kind.midRun(rows, before) : doneKeys(kind, rows).length > before)
const unknownKeys = (kind: RunPage, rows: ShownRow[]) => rows.filter((row) => row.status.includes('结果未知')).map(kind.key)
// Where the page and the fakes disagree: items shown done that the fakes lack, items the fakes hold that the page shows neither done nor unknown.
function agreement(kind: RunPage, held: Map<string, number>, rows: ShownRow[]) {
  const done = doneKeys(kind, rows)
  const unknown = unknownKeys(kind, rows)
  return {
    doneNotHeld: done.filter((key) => !held.has(key)),
    heldNotShown: [...held.keys()].filter((key) => !done.includes(key) && !unknown.includes(key)).sort(),
  }
}

test.for(Object.keys(RUN_PAGES))('%s: a stop keeps the rows, a reload the box and the rows, and no item runs twice', async (name) => {
  const kind = RUN_PAGES[name]
  const tag = `停${name.replace(/[^a-z]/g, '')}`
  const { page, problems } = await openAppPage(session.browser, session.host, kind.route, kind.ready, { roles: session.roles })
  // Tall enough for every row of a case to be drawn: the list draws only the rows in view.
  await page.setViewportSize({ width: 1280, height: 2000 })
  const shot = (what: string) => page.screenshot({ path: join(shotDir, `stop-reload-${name}-${what}.png`) })
  await kind.reopen?.(page)
  await kind.seed(tag)
  await kind.fill(page, tag)
  const start = page.locator(kind.start)
  await expect
    .poll(() => start.isEnabled(), { timeout: 15_000 })
    .toBe(true)
    .catch(async (error) => {
      await shot('not-ready')
      throw error
    })

  // A stop after the first items: the rows stay, and what they say is what the drive holds.
  await (kind.begin ? kind.begin(page) : start.click())
  await expect
    .poll(async () => isMidRun(kind, await shownRows(page), 0), { timeout: 30_000 })
    .toBe(true)
    .catch(async (error) => {
      await shot('never-mid-run')
      throw new Error(`${error}\n${JSON.stringify(await shownRows(page))}`)
    })
  await (kind.halt ? kind.halt(page) : page.locator('.task-list__stop').first().click())
  await expect.poll(() => runControls(page), { timeout: 20_000 }).toEqual([])
  // Each item the page shows done is on the drive, and each one on the drive is shown done, or sent with its answer unknown.
  await expect
    .poll(async () => agreement(kind, await kind.held(tag), await shownRows(page)), { timeout: 10_000 })
    .toEqual({ doneNotHeld: [], heldNotShown: [] })
    .catch(async (error) => {
      await shot('stopped-differs')
      throw new Error(`${error}\n${JSON.stringify(await shownRows(page))}`)
    })
  const stopped = await shownRows(page)
  expect(stopped).toHaveLength(kind.rows ?? kind.items(tag).length)
  expect(doneKeys(kind, stopped).length).toBeLessThan(kind.items(tag).length)
  if (kind.stoppedTitle !== null) expect(await page.locator('.task-list__title').first().textContent()).toBe(kind.stoppedTitle ?? '已停止')
  await shot('stopped')

  // A reload keeps the box and the stopped run's rows, each as it was (a result that landed after the stop included).
  const boxText = kind.box ? await page.locator(kind.box).inputValue() : ''
  const settled = await shownRows(page)
  await reload(page, problems, kind.ready)
  await kind.reopen?.(page)
  if (kind.box) expect(await page.locator(kind.box).inputValue()).toBe(boxText)
  await expect
    .poll(() => shownRows(page), { timeout: 10_000 })
    .toEqual(settled)
    .catch(async (error) => {
      throw new Error(`${error}\n${JSON.stringify(settled)}\n${JSON.stringify(await shownRows(page))}`)
    })

  // The next run carries on; a reload in the middle of it keeps its rows and names the cut run.
  await driveCatchesUp()
  await kind.fill(page, tag)
  await expect.poll(() => start.isEnabled(), { timeout: 15_000 }).toBe(true)
  const before = doneKeys(kind, stopped).length
  await (kind.begin ? kind.begin(page) : start.click())
  await expect.poll(async () => isMidRun(kind, await shownRows(page), before), { timeout: 30_000 }).toBe(true)
  await reload(page, problems, kind.ready)
  await kind.reopen?.(page)
  await expect
    .poll(() => page.locator('.task-list__interrupted').count(), { timeout: 10_000 })
    .toBe(kind.namesCutRuns === false ? 0 : 1)
    .catch(async (error) => {
      await shot('not-interrupted')
      const records = await page.evaluate(() => Object.keys(localStorage).filter((key) => key.startsWith('lumdra-run:')).map((key) => `${key} ${localStorage.getItem(key)?.slice(0, 300)}`))
      throw new Error(`${error}\n${JSON.stringify(records)}\n${JSON.stringify(await shownRows(page))}`)
    })
  if (kind.box) expect(await page.locator(kind.box).inputValue()).toBe(boxText)
  // The rows of the cut run are back (a scan of what is left to do has fewer of them).
  expect((await shownRows(page)).length).toBeGreaterThan(0)
  await shot('reloaded')

  // A reload while the first request of a row is on its way: the drive answers it after the page went, and the
  // next run finishes that row, or checks it against the drive.
  await driveCatchesUp()
  await kind.fill(page, tag)
  await session.quark.control({ op: 'set', latencyMs: HELD_MS })
  await expect.poll(() => start.isEnabled(), { timeout: 15_000 }).toBe(true)
  await (kind.begin ? kind.begin(page) : start.click())
  await expect
    .poll(heldPaths, { timeout: 60_000 })
    .toContain(kind.firstRequest)
    .catch(async (error) => {
      await shot('never-held')
      throw new Error(`${error}\n${JSON.stringify(await shownRows(page))}`)
    })
  await session.quark.control({ op: 'set', latencyMs: 0 })
  await reload(page, problems, kind.ready)
  await kind.reopen?.(page)
  // What the fake held has reached it before the next run looks.
  await expect.poll(heldPaths, { timeout: 30_000 }).toEqual([])
  await shot('reloaded-first-request')

  // The last run finishes the rest; no item was ever done twice, and the page shows what the drive holds.
  await session.quark.control({ op: 'set', latencyMs: 0 })
  await driveCatchesUp()
  await kind.fill(page, tag)
  await expect.poll(() => start.isEnabled(), { timeout: 15_000 }).toBe(true)
  await (kind.begin ? kind.begin(page) : start.click())
  // Every item is done once now, but one sent just before the reload whose answer never came: that one is said so, and not sent again.
  const missing = async () => {
    const [held, rows] = [await kind.held(tag), await shownRows(page)]
    return kind.items(tag).filter((key) => !held.has(key) && !unknownKeys(kind, rows).includes(key))
  }
  await expect
    .poll(missing, { timeout: 90_000 })
    .toEqual([])
    .catch(async (error) => {
      await shot('never-finished')
      throw new Error(`${error}\n${JSON.stringify(await shownRows(page))}`)
    })
  await expect.poll(() => runControls(page), { timeout: 60_000 }).toEqual([])
  const held = await kind.held(tag)
  expect([...held.entries()].filter(([, times]) => times > 1)).toEqual([])
  const last = await shownRows(page)
  expect(agreement(kind, held, last).doneNotHeld).toEqual([])
  if (kind.readOnly) expect(unknownKeys(kind, last)).toEqual([])
  await shot('finished')
  expect(problems.filter((problem) => !problem.includes('分享不存在'))).toEqual([])
  await page.close()
}, 240_000)
