// A drive migration Quark → Xunlei in a real browser against the built core:
// the source folder on the served fake Quark drive holds names a local copy
// cannot keep ("CON.txt", "notes."), each is downloaded under a cleaned
// local name and uploaded by the Xunlei form upload to the native Xunlei
// fake, where both land under their own names. The folder dialog picks the
// session's local folder, outside the host's home, as a user would: the
// migration's working folder and every copy in it are gone afterwards.
import { readdirSync } from 'node:fs'
import { join } from 'node:path'
import { expect, test } from 'vitest'
import { openAppPage, reloadPage, shotDir, useQuarkXunleiSession } from './harness'

interface TreeItem {
  id: string
  name: string
  parent_id: string
  folder: boolean
  size: string
  phase?: string
}

const PUS = 'e2e-mover'
const session = useQuarkXunleiSession(PUS)

const tree = async () => (await (await fetch(`${session.xunlei.address}/__fake/tree`)).json()) as TreeItem[]

test('a migration Quark → Xunlei lands "CON.txt" and "notes." under their own names', async () => {
  const { quark, roles, host, browser, local } = session
  await quark.control({
    op: 'addNodes',
    pus: PUS,
    parent: '0',
    items: [{ name: '搬家', children: [{ name: 'CON.txt', size: 12 }, { name: 'notes.', size: 7 }, { name: '普通.txt', size: 5 }] }],
  })
  const { page, problems } = await openAppPage(browser, host, '/disk-migration', '.disk-migration', { roles })

  await page.locator('.disk-migration__drive[data-drive="quark"]').click()
  const folderRow = page.locator('.file-browser__row', { has: page.locator('.file-browser__name', { hasText: '搬家' }) })
  await folderRow.click({ timeout: 15_000 })
  await expect.poll(() => page.locator('.disk-migration__source-path').inputValue(), { timeout: 10_000 }).toBe('/搬家')
  await page.locator('.disk-migration__target[data-target="xunlei"] input[type="checkbox"]').check()
  await page.locator('.action-button__execute').click()

  await expect.poll(() => page.locator('.task-list__row .task-list__status-text').allTextContents(), { timeout: 45_000 }).toEqual(['搬家完成'])
  const items = await tree()
  const folder = items.find((item) => item.folder && item.name === '搬家' && item.parent_id === '')!
  expect(folder).toBeDefined()
  const landed = items.filter((item) => item.parent_id === folder.id)
  expect(landed.map((item) => [item.name, item.size]).sort()).toEqual([
    ['CON.txt', '12'],
    ['notes.', '7'],
    ['普通.txt', '5'],
  ])
  // The chosen folder stays, with nothing of the run left in it.
  await expect.poll(() => readdirSync(local), { timeout: 10_000 }).toEqual([])
  await page.locator('.task-list').first().screenshot({ path: join(shotDir, 'disk-migration-xunlei.png') })
  expect(problems).toEqual([])
  await page.close()
}, 90_000)

// A reload in the middle of a run leaves its working folder in the chosen
// folder; the next run removes it before it opens its own.
test('a migration interrupted by a reload leaves nothing once the next run has started', async () => {
  const { quark, roles, host, browser, local } = session
  const children = Array.from({ length: 8 }, (_, k) => ({ name: `第${k + 1}集.txt`, size: 64 * 1024 }))
  await quark.control({ op: 'addNodes', pus: PUS, parent: '0', items: [{ name: '续搬', children }] })
  expect(readdirSync(local)).toEqual([])
  const { page, problems } = await openAppPage(browser, host, '/disk-migration', '.disk-migration', { roles })
  const start = async () => {
    await page.locator('.disk-migration__drive[data-drive="quark"]').click()
    await page.locator('.file-browser__row', { has: page.locator('.file-browser__name', { hasText: '续搬' }) }).click({ timeout: 15_000 })
    await expect.poll(() => page.locator('.disk-migration__source-path').inputValue(), { timeout: 10_000 }).toBe('/续搬')
    await page.locator('.disk-migration__target[data-target="xunlei"] input[type="checkbox"]').check()
    await page.locator('.action-button__execute').click()
  }

  await start()
  // Reload once the run has its working folder and a first copy in it.
  await expect
    .poll(() => readdirSync(local).flatMap((name) => readdirSync(join(local, name))).length, { timeout: 30_000, interval: 20 })
    .toBeGreaterThan(0)
  const left = readdirSync(local)
  const before = problems.length
  await page.reload()
  await page.waitForSelector('.disk-migration', { timeout: 15_000 })
  // The reload cuts the calls and the event stream it finds open.
  const during = problems.splice(before)
  problems.push(...during.filter((problem) => !problem.startsWith('request failed:')))
  expect(readdirSync(local)).toEqual(left)

  await start()
  await expect.poll(() => page.locator('.task-list__row .task-list__status-text').allTextContents(), { timeout: 60_000 }).toEqual(['搬家完成'])
  await expect.poll(() => readdirSync(local), { timeout: 10_000 }).toEqual([])
  await page.locator('.task-list').first().screenshot({ path: join(shotDir, 'disk-migration-after-reload.png') })
  expect(problems).toEqual([])
  await page.close()
}, 120_000)

test('a migration into a Xunlei folder whose listing repeats its page token refuses and uploads nothing', async () => {
  const { quark, roles, host, browser, xunlei } = session
  const own = await (await fetch(`${xunlei.address}/__fake/folder?parent=&name=${encodeURIComponent('满目录')}`, { method: 'POST' })).json() as { id: string }
  const names = Array.from({ length: 101 }, (_, i) => `u-${String(i + 1).padStart(3, '0')}.txt`)
  for (const name of names) await fetch(`${xunlei.address}/__fake/file?parent=${own.id}&name=${name}`, { method: 'POST', body: 'x' })
  // The source holds a name the user's folder has past its first page, and a new one.
  await quark.control({ op: 'addNodes', pus: PUS, parent: '0', items: [{ name: '满目录', children: [{ name: 'u-101.txt', size: 1 }, { name: '新.txt', size: 2 }] }] })
  const before = (await tree()).length
  await fetch(`${xunlei.address}/__fake/repeat-page-token?token=again`, { method: 'POST' })

  const { page } = await openAppPage(browser, host, '/disk-migration', '.disk-migration', { roles })
  await page.locator('.disk-migration__drive[data-drive="quark"]').click()
  await page.locator('.file-browser__row', { has: page.locator('.file-browser__name', { hasText: '满目录' }) }).click({ timeout: 15_000 })
  await expect.poll(() => page.locator('.disk-migration__source-path').inputValue(), { timeout: 10_000 }).toBe('/满目录')
  await page.locator('.disk-migration__target[data-target="xunlei"] input[type="checkbox"]').check()
  await page.locator('.action-button__execute').click()

  // The row says why in the drive's words.
  await expect
    .poll(() => page.locator('.task-list__row .task-list__status-text').allTextContents(), { timeout: 45_000 })
    .toEqual([expect.stringMatching(/^列表已截断: 服务重复返回分页标记/)])
  // In a window of 1024 px the narrow status column wraps the reason and holds all of it on hover.
  await page.setViewportSize({ width: 1024, height: 700 })
  const status = page.locator('.task-list__row .task-list__status')
  expect(await status.getAttribute('title')).toMatch(/^列表已截断: 服务重复返回分页标记，仅返回前 \d+ 项\n成功 0 个，失败 2 个$/)
  const lines = await status.locator('.task-list__status-text').evaluate((text) => Math.round(text.clientHeight / parseFloat(getComputedStyle(text).lineHeight)))
  expect(lines).toBe(2)
  await page.locator('.task-list').first().screenshot({ path: join(shotDir, 'disk-migration-1024-status.png') })
  await fetch(`${xunlei.address}/__fake/repeat-page-token?token=`, { method: 'POST' })
  expect((await tree()).length).toBe(before)
  await page.screenshot({ path: join(shotDir, 'disk-migration-xunlei-cut.png') })
  await page.close()
}, 90_000)

// The drive makes an upload's file when it receives the creation: a reload
// while the answer is on its way leaves an empty placeholder of the
// announced size that the page never heard of. The next run with "跳过"
// replaces it; it never counts it as the user's file.
test('a reload while a Xunlei upload creation is answered: the next run with 跳过 leaves every file whole', async () => {
  const { quark, roles, host, browser, xunlei } = session
  const names = Array.from({ length: 6 }, (_, k) => `fill0${k + 1}.bin`)
  await quark.control({ op: 'addNodes', pus: PUS, parent: '0', items: [{ name: '占位', children: names.map((name) => ({ name, size: 2000 })) }] })
  const creations = `path=${encodeURIComponent('/drive/v1/files')}`
  // Two files go up; every later creation is made on the drive and its answer held.
  await fetch(`${xunlei.address}/__fake/hold?${creations}&body=${encodeURIComponent('drive#file')}&after=2`, { method: 'POST' })
  const held = async () => ((await (await fetch(`${xunlei.address}/__fake/held`)).json()) as Record<string, number>)['/drive/v1/files'] ?? 0
  const { page, problems } = await openAppPage(browser, host, '/disk-migration', '.disk-migration', { roles })
  const start = async () => {
    await page.locator('.disk-migration__drive[data-drive="quark"]').click()
    await page.locator('.file-browser__row', { has: page.locator('.file-browser__name', { hasText: '占位' }) }).click({ timeout: 15_000 })
    await expect.poll(() => page.locator('.disk-migration__source-path').inputValue(), { timeout: 10_000 }).toBe('/占位')
    await page.locator('.disk-migration__target[data-target="xunlei"] input[type="checkbox"]').check()
    await page.locator('.action-button__execute').click()
  }
  const landed = async () => {
    const items = await tree()
    const folders = items.filter((item) => item.folder && item.name === '占位' && item.parent_id === '')
    expect(folders.length).toBe(1)
    return items.filter((item) => item.parent_id === folders[0].id).map((item) => [item.name, item.size, item.phase])
  }

  await start()
  await expect.poll(held, { timeout: 30_000 }).toBeGreaterThan(0)
  // The drive holds a placeholder the page does not know of.
  expect((await landed()).filter(([, , phase]) => phase === 'PHASE_TYPE_PENDING').length).toBeGreaterThan(0)
  await reloadPage(page, problems, '.disk-migration')
  await fetch(`${xunlei.address}/__fake/release?${creations}`, { method: 'POST' })

  await start()
  await expect.poll(() => page.locator('.task-list__row .task-list__status-text').allTextContents(), { timeout: 60_000 }).toEqual(['搬家完成'])
  expect((await landed()).sort()).toEqual(names.map((name) => [name, '2000', 'PHASE_TYPE_COMPLETE']))
  await page.locator('.task-list').first().screenshot({ path: join(shotDir, 'disk-migration-placeholder.png') })
  expect(problems).toEqual([])
  await page.close()
}, 120_000)

// A stop while the run is still counting and walking its source (the
// source answers slowly) settles the row stopped: nothing failed, nothing to retry.
test('a migration stopped before its first file reads 已停止, with no failed task to retry', async () => {
  const { quark, roles, host, browser } = session
  await quark.control({ op: 'addNodes', pus: PUS, parent: '0', items: [{ name: '早停', children: [{ name: 'a.txt', size: 3 }, { name: 'b.txt', size: 3 }] }] })
  const { page, problems } = await openAppPage(browser, host, '/disk-migration', '.disk-migration', { roles })
  try {
    await page.locator('.disk-migration__drive[data-drive="quark"]').click()
    await page.locator('.file-browser__row', { has: page.locator('.file-browser__name', { hasText: '早停' }) }).click({ timeout: 15_000 })
    await expect.poll(() => page.locator('.disk-migration__source-path').inputValue(), { timeout: 10_000 }).toBe('/早停')
    await page.locator('.disk-migration__target[data-target="xunlei"] input[type="checkbox"]').check()
    await quark.control({ op: 'set', latencyMs: 1500 })
    await page.locator('.action-button__execute').click()
    await page.locator('.task-list__stop').click({ timeout: 10_000 })

    await expect.poll(() => page.locator('.task-list__row .task-list__status-text').allTextContents(), { timeout: 30_000 }).toEqual(['已停止'])
    await expect.poll(() => page.locator('.task-list__title').first().textContent(), { timeout: 10_000 }).toBe('已停止')
    expect(await page.locator('.task-list__retry').count()).toBe(0)
    expect(problems).toEqual([])
  } finally {
    await quark.control({ op: 'set', latencyMs: 0 })
    await page.close()
  }
}, 90_000)

test('a migration from a Quark folder whose page 2 is empty while its total says more refuses and uploads nothing', async () => {
  const { quark, roles, host, browser } = session
  const files = Array.from({ length: 151 }, (_, i) => ({ name: `m-${String(i).padStart(3, '0')}.txt`, size: 1 }))
  await quark.control({ op: 'addNodes', pus: PUS, parent: '0', items: [{ name: '搬家151', children: files }] })
  const before = (await tree()).length

  const { page } = await openAppPage(browser, host, '/disk-migration', '.disk-migration', { roles })
  await page.locator('.disk-migration__drive[data-drive="quark"]').click()
  await page.locator('.file-browser__row', { has: page.locator('.file-browser__name', { hasText: '搬家151' }) }).click({ timeout: 15_000 })
  await expect.poll(() => page.locator('.disk-migration__source-path').inputValue(), { timeout: 10_000 }).toBe('/搬家151')
  await page.locator('.disk-migration__target[data-target="xunlei"] input[type="checkbox"]').check()
  await quark.control({ op: 'set', laterPages: 'empty' })
  try {
    await page.locator('.action-button__execute').click()
    await expect
      .poll(() => page.locator('.task-list__row .task-list__status-text').allTextContents(), { timeout: 45_000 })
      .toEqual([expect.stringMatching(/^枚举失败: 列表已截断: 服务返回空页/)])
  } finally {
    await quark.control({ op: 'set', laterPages: '' })
  }
  expect((await tree()).length).toBe(before)
  await page.screenshot({ path: join(shotDir, 'disk-migration-quark-empty-page.png') })
  await page.close()
}, 90_000)
