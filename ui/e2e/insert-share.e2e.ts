// The file insertion and batch share pages in a real browser against the
// fake Quark drive served on loopback: each scans, runs a batch, and the
// drive holds the result.
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import type { Page } from 'playwright-core'
import { afterAll, beforeAll, expect, test } from 'vitest'
import { launchBrowser, serveFakeQuarkDrive, type ServedFakeDrive, pageUrl, shotDir, startHost, watchProblems, type Host } from './harness'

const USER = 'e2e-user'
let fake: ServedFakeDrive
let host: Host
let endpoints: { roles: Record<string, string> }
let browser: Awaited<ReturnType<typeof launchBrowser>>

beforeAll(async () => {
  fake = await serveFakeQuarkDrive()
  endpoints = { roles: fake.roles }
  host = await startHost({ endpoints })
  browser = await launchBrowser()
  mkdirSync(shotDir, { recursive: true })
  await fake.control({ op: 'addUser', pus: USER })
  // A signed-in Quark account (the older one-account record, moved into slot 1 on load).
  const configDir = join(host.home, 'com.lumdra.app', 'config')
  mkdirSync(configDir, { recursive: true })
  writeFileSync(
    join(configDir, 'config.json'),
    JSON.stringify({
      globalSettings: { randomDelay: { min: 100, max: 200 } },
      featureSettings: { adInsert: { insertMode: 'targeted', fullTraverseMode: true, targetedKeywords: [] } },
      sensitiveData: { diskCredentials: { quark: { cookie: `__pus=${USER}; __kp=k`, userInfo: { name: 'e2e' } } } },
    }),
  )
})

afterAll(async () => {
  await browser?.close()
  await host?.stop()
  await fake?.stop()
})

async function openPage(route: string, storage: Record<string, unknown>): Promise<{ page: Page; problems: string[] }> {
  const page = await browser.newPage({ viewport: { width: 1200, height: 860 } })
  await page.addInitScript((entries) => {
    if (sessionStorage.getItem('seeded')) return
    sessionStorage.setItem('seeded', '1')
    localStorage.setItem('user_agreement_accepted', JSON.stringify({ accepted: true, version: '1.0.0', timestamp: '' }))
    for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, JSON.stringify(value))
  }, storage)
  const problems = watchProblems(page)
  await page.goto(pageUrl(host, route, endpoints))
  return { page, problems }
}

function statuses(page: Page): Promise<string[]> {
  return page.locator('.task-list__row .task-list__status-text').allTextContents()
}

test('file insertion copies the advertising file into every folder of the target', async () => {
  const [adsFolder, target] = (
    await fake.control({
      op: 'addNodes',
      pus: USER,
      parent: '0',
      items: [
        { name: '广告', children: [{ name: 'ad.txt', size: 3 }] },
        { name: '目标', children: [{ name: '第1集', children: [] }, { name: '第2集', children: [] }, { name: '第3集', children: [] }] },
      ],
    })
  ).fids as string[]
  const [ad] = (await fake.control({ op: 'children', pus: USER, fid: adsFolder })) as { fid: string }[]
  const { page, problems } = await openPage('/random-insert', {
    'lumdra-ad-insert-files': { version: '1.0.0', data: { quark: [{ fid: ad.fid, file_name: 'ad.txt' }] }, timestamp: 0 },
    'lumdra-ad-insert-target': { version: '1.0.0', data: { quark: { path: '/目标', fid: target } }, timestamp: 0 },
  })
  const run = page.locator('.random-insert__run')
  await expect.poll(() => run.isEnabled(), { timeout: 15_000 }).toBe(true)
  // A page that can run shows the stored mode, not the default (random insertion would skip folders and call them done).
  expect(await page.locator('.random-insert__mode.active').innerText()).toContain('指定插入')
  await run.click()
  await expect.poll(() => statuses(page), { timeout: 30_000 }).toEqual(['完成', '完成', '完成'])
  expect((await page.locator('.task-list__row .task-list__name').allTextContents()).map((name) => name.trim())).toEqual(['第1集', '第2集', '第3集'])
  expect((await page.locator('.task-list__row .task-list__new-name').allTextContents()).map((name) => name.trim())).toEqual(['/目标/第1集', '/目标/第2集', '/目标/第3集'])

  for (const folder of (await fake.control({ op: 'children', pus: USER, fid: target })) as { fid: string }[]) {
    const inside = (await fake.control({ op: 'children', pus: USER, fid: folder.fid })) as { file_name: string }[]
    expect(inside.map((node) => node.file_name)).toEqual(['ad.txt'])
  }
  await page.locator('.task-list').screenshot({ path: join(shotDir, 'random-insert-tasks.png') })
  expect(problems).toEqual([])
  await page.close()
})

test('batch share restores a saved selection and shares each item with the typed code', async () => {
  const [folder] = (
    await fake.control({ op: 'addNodes', pus: USER, parent: '0', items: [{ name: '分享', children: [{ name: 'x1.txt', size: 4 }, { name: 'x2.txt', size: 5 }] }] })
  ).fids as string[]
  const files = (await fake.control({ op: 'children', pus: USER, fid: folder })) as { fid: string; file_name: string; size: number }[]
  const now = new Date().toISOString()
  const library = {
    categories: [],
    fileCategoryMap: {},
    selectionSets: [
      {
        id: 'set-1',
        name: '待分享合集',
        scope: 'file',
        source: 'manual',
        createdAt: now,
        updatedAt: now,
        items: files.map((file) => ({ refId: file.fid, name: file.file_name, diskType: 'quark', isFolder: false, signature: `${file.file_name}|${file.size}|` })),
      },
    ],
  }
  const { page, problems } = await openPage('/batch-share', { 'lumdra:library': library })
  await page.locator('.batch-share__import').click({ timeout: 15_000 })
  await page.locator('.batch-share__set', { hasText: '待分享合集' }).click()
  await page.locator('.batch-share__restore').click()
  await page.locator('.batch-share__replace').click()
  await expect.poll(() => page.locator('.batch-share__selection').innerText()).toContain('已选 2 个')

  await page.getByText('设置提取码').click()
  await page.locator('.batch-share__code').fill('ab12')
  await page.locator('.batch-share__run').click()
  await expect.poll(() => statuses(page), { timeout: 30_000 }).toEqual(['分享完成', '分享完成'])
  const rows = await page.locator('.task-list__row').allInnerTexts()
  expect(rows.every((row) => row.includes('ab12'))).toBe(true)
  expect(rows.join('\n')).toContain('x1.txt')
  await page.locator('.task-list').screenshot({ path: join(shotDir, 'batch-share-tasks.png') })
  expect(problems).toEqual([])
  await page.close()
})

test('the insertion and batch-share pages use the kit buttons; the insertion picks show their drive’s active slot', async () => {
  const insertion = await openPage('/random-insert', {})
  const picks = insertion.page.locator('.random-insert__pick')
  await expect.poll(() => picks.count(), { timeout: 15_000 }).toBe(3)
  // Quark has its account in slot 1; Baidu and Xunlei have none.
  const pickTexts = async () => (await picks.allInnerTexts()).map((text) => text.replace(/\s+/g, ''))
  await expect.poll(pickTexts, { timeout: 15_000 }).toEqual(['夸克1', '百度0', '迅雷0'])
  const own = '.random-insert__modes button, .random-insert__field button, .random-insert__run'
  expect(await insertion.page.locator(own).count()).toBeGreaterThanOrEqual(7)
  expect(await insertion.page.locator(own).evaluateAll((buttons) => buttons.filter((b) => !b.classList.contains('kit-button')).length)).toBe(0)
  await insertion.page.locator('.random-insert__files').click()
  expect(await insertion.page.locator('.random-insert__dialog button:not(.kit-button)').count()).toBe(0)
  await insertion.page.locator('#startup-loader').waitFor({ state: 'detached', timeout: 15_000 })
  await insertion.page.screenshot({ path: join(shotDir, 'random-insert-page.png') })
  expect(insertion.problems).toEqual([])
  await insertion.page.close()

  const share = await openPage('/batch-share', {})
  await share.page.locator('.batch-share__run').waitFor({ timeout: 15_000 })
  const buttons = share.page.locator('.batch-share__selection button, .batch-share__run')
  expect(await buttons.count()).toBeGreaterThanOrEqual(3)
  expect(await buttons.evaluateAll((list) => list.filter((b) => !b.classList.contains('kit-button')).length)).toBe(0)
  await share.page.locator('#startup-loader').waitFor({ state: 'detached', timeout: 15_000 })
  await share.page.screenshot({ path: join(shotDir, 'batch-share-page.png') })
  expect(share.problems).toEqual([])
  await share.page.close()
})

test('batch share takes the files and folder clicked in the file browser, odd names and a double click included, and shares each', async () => {
  const names = ['a b&c <1>.txt', '#2 «第二» %20.mp4']
  const [picks] = (
    await fake.control({
      op: 'addNodes',
      pus: USER,
      parent: '0',
      items: [{ name: '挑选 & 分享', children: [...names.map((name) => ({ name, size: 7 })), { name: '子 目录', children: [{ name: 'inner.txt', size: 2 }] }] }],
    })
  ).fids as string[]
  const { page, problems } = await openPage('/batch-share', {})
  await page.locator('.folder-selector__drive[data-drive="quark"]').first().click({ timeout: 15_000 })
  const row = (name: string) => page.locator('.file-browser__row', { has: page.locator('.file-browser__name', { hasText: name }) })
  await row('挑选 & 分享').dblclick({ timeout: 15_000 })
  await expect.poll(() => page.locator('.file-browser__crumb').allTextContents()).toEqual(['根目录', '挑选 & 分享'])
  await row(names[0]).click()
  await expect.poll(() => page.locator('.batch-share__selection').innerText()).toContain('已选 1 个')
  // A double click on a file is one pick.
  await row(names[1]).dblclick()
  await row('子 目录').click()
  await expect.poll(() => page.locator('.batch-share__selection').innerText()).toContain('已选 3 个')
  await page.locator('.file-browser-card__close').click()

  await page.locator('.batch-share__run').click()
  await expect.poll(() => statuses(page), { timeout: 30_000 }).toEqual(['分享完成', '分享完成', '分享完成'])
  const rows = (await page.locator('.task-list__row').allInnerTexts()).join('\n')
  for (const name of [...names, '子 目录']) expect(rows).toContain(name)
  expect(rows).toContain('/s/')
  await page.screenshot({ path: join(shotDir, 'batch-share-picked.png') })
  expect(problems).toEqual([])
  expect((await fake.control({ op: 'children', pus: USER, fid: picks })) as unknown[]).toHaveLength(3)
  await page.close()
})

test('file insertion takes the advertising file and the target folder clicked in the file browser', async () => {
  await fake.control({
    op: 'addNodes',
    pus: USER,
    parent: '0',
    items: [
      { name: '广告 & 素材', children: [{ name: '推广 <新>.txt', size: 3 }] },
      { name: '目标 #2', children: [{ name: '甲', children: [] }, { name: '乙', children: [] }] },
    ],
  })
  const { page, problems } = await openPage('/random-insert', {})
  const row = (name: string) => page.locator('.file-browser__row', { has: page.locator('.file-browser__name', { hasText: name }) })
  await page.locator('.random-insert__pick[data-disk="quark"]').click({ timeout: 15_000 })
  await row('广告 & 素材').dblclick({ timeout: 15_000 })
  await row('推广 <新>.txt').click()
  await expect.poll(() => page.locator('.random-insert__files').innerText()).toBe('/广告 & 素材/推广 <新>.txt')
  await page.locator('.file-browser-card__close').click()

  await page.locator('.folder-selector__drive[data-drive="quark"]').first().click()
  await row('目标 #2').click({ timeout: 15_000 })
  await expect.poll(() => page.locator('.folder-selector__path').first().inputValue()).toBe('/目标 #2')

  const run = page.locator('.random-insert__run')
  await expect.poll(() => run.isEnabled(), { timeout: 15_000 }).toBe(true)
  await run.click()
  await expect.poll(() => statuses(page), { timeout: 30_000 }).toEqual(['完成', '完成'])
  const target = (await fake.control({ op: 'find', pus: USER, path: '/目标 #2' })) as { fid: string }
  for (const folder of (await fake.control({ op: 'children', pus: USER, fid: target.fid })) as { fid: string }[]) {
    const inside = (await fake.control({ op: 'children', pus: USER, fid: folder.fid })) as { file_name: string }[]
    expect(inside.map((node) => node.file_name)).toEqual(['推广 <新>.txt'])
  }
  await page.screenshot({ path: join(shotDir, 'random-insert-picked.png') })
  expect(problems).toEqual([])
  await page.close()
})
