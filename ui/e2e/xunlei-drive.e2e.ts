// The Xunlei drive in the real app against the native Xunlei fake: the
// rename page's file browser opens a folder, downloads a file into a local
// folder and uploads one, then the batch rename runs on the folder. The
// native dialogs are answered by intercepting the page's dialog calls.
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import type { Browser, Page } from 'playwright-core'
import { afterAll, beforeAll, expect, test } from 'vitest'
import { launchBrowser, openAppPage, shotDir, startFake, startHost, type Fake, type Host } from './harness'

interface TreeItem {
  id: string
  name: string
  parent_id: string
}

let fake: Fake
let host: Host
let browser: Browser
let local: string

const post = async <T,>(path: string, body?: string): Promise<T> => (await fetch(`${fake.address}${path}`, { method: 'POST', body })).json() as Promise<T>
const tree = async () => (await (await fetch(`${fake.address}/__fake/tree`)).json()) as TreeItem[]
const namesIn = async (parent: string) => (await tree()).filter((item) => item.parent_id === parent).map((item) => item.name).sort()

function seedXunleiAccount(credential: string): void {
  const folder = join(host.home, 'com.lumdra.app', 'config')
  mkdirSync(folder, { recursive: true })
  const slots = Array.from({ length: 8 }, (_, index) => ({
    slotId: index + 1,
    isLoggedIn: index === 0,
    userInfo: index === 0 ? { name: 'e2e-xunlei' } : null,
    cookie: index === 0 ? credential : '',
    lastLoginTime: index === 0 ? new Date().toISOString() : null,
  }))
  const config = {
    globalSettings: { randomDelay: { min: 100, max: 200 } },
    sensitiveData: { multiAccounts: { xunlei: { slots, activeSlotId: 1 } } },
  }
  writeFileSync(join(folder, 'config.json'), JSON.stringify(config, null, 2))
}

/** The next dialog the page opens is answered with `answer`; every other call goes to the host. */
async function answerDialogs(page: Page, answers: string[]): Promise<void> {
  await page.route('**/__lumdra/invoke', async (route) => {
    const call = JSON.parse(route.request().postData() ?? '{}') as { cmd?: string }
    if (call.cmd !== 'plugin:dialog|open') return route.continue()
    await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ok: true, value: answers.shift() ?? null }) })
  })
}

beforeAll(async () => {
  fake = await startFake('xunlei')
  host = await startHost({ endpoints: fake.endpoints })
  const tokens = await post<{ access_token: string; refresh_token: string }>('/__fake/tokens')
  seedXunleiAccount(JSON.stringify({ accessToken: tokens.access_token, refreshToken: tokens.refresh_token, deviceId: 'e2e-device', userId: 'xl-user-1' }))
  browser = await launchBrowser()
  local = mkdtempSync(join(tmpdir(), 'lumdra-xunlei-e2e-'))
  mkdirSync(shotDir, { recursive: true })
})

afterAll(async () => {
  await browser?.close()
  await host?.stop()
  await fake?.stop()
  if (local) rmSync(local, { recursive: true, force: true })
})

test('browse, download, upload and rename on the Xunlei drive', async () => {
  const folder = (await post<{ id: string }>(`/__fake/folder?${new URLSearchParams({ parent: '', name: '剧集' })}`)).id
  await post(`/__fake/file?${new URLSearchParams({ parent: folder, name: '第01集:预告.mp4' })}`, '第一集的内容')
  await post(`/__fake/file?${new URLSearchParams({ parent: folder, name: '第02集.mp4' })}`, '第二集')
  const downloads = join(local, 'downloads')
  mkdirSync(downloads)
  const upload = join(local, '第03集.mp4')
  writeFileSync(upload, '第三集的内容')

  const { page, problems } = await openAppPage(browser, host, '/rename', '.batch-rename', fake.endpoints)
  await answerDialogs(page, [downloads, upload])
  const names = async () => (await page.locator('.file-browser__name').allTextContents()).sort()
  const rowOf = (name: string) => page.locator('.file-browser__row', { has: page.locator('.file-browser__name', { hasText: name }) })

  await page.locator('.batch-page__drive[data-drive="xunlei"]').click()
  await expect.poll(names, { timeout: 15_000 }).toContain('剧集')
  await rowOf('剧集').dblclick()
  await expect.poll(names, { timeout: 15_000 }).toEqual(['第01集:预告.mp4', '第02集.mp4'])
  await expect.poll(() => page.locator('.file-browser__crumb').allTextContents(), { timeout: 15_000 }).toEqual(['根目录', '剧集'])

  // A download lands in the chosen folder under its cleaned name.
  await rowOf('第01集:预告.mp4').click({ button: 'right' })
  await page.locator('.file-browser__menu-item[data-action="download"]').click()
  await expect.poll(() => {
    try {
      return readFileSync(join(downloads, '第01集_预告.mp4'), 'utf8')
    } catch {
      return ''
    }
  }, { timeout: 15_000 }).toBe('第一集的内容')

  // An upload goes into the open folder.
  await page.locator('.file-browser__upload-file').click()
  await expect.poll(() => namesIn(folder), { timeout: 15_000 }).toEqual(['第01集:预告.mp4', '第02集.mp4', '第03集.mp4'])
  await expect.poll(names, { timeout: 15_000 }).toContain('第03集.mp4')
  await page.screenshot({ path: join(shotDir, 'xunlei-browser.png') })

  // The batch rename on the folder, by its id.
  await page.locator('.file-browser-card__close').click()
  await page.locator('.folder-selector__path').fill(folder)
  await page.locator('.batch-rename .config-bar__button').click()
  await page.locator('.rule-editor__add').click()
  await page.locator('.rule-editor__pattern').fill('.mp4')
  await page.locator('.rule-editor__replacement').fill('.mkv')
  await page.locator('.rule-editor__pattern').press('Enter')
  await expect.poll(() => page.locator('.rule-editor__rule').count(), { timeout: 15_000 }).toBe(1)
  await page.locator('.rule-editor__close').click()
  await page.locator('.batch-page__run').click()

  await expect.poll(() => page.locator('.task-list__row .task-list__status-text').allTextContents(), { timeout: 20_000 }).toEqual(['完成', '完成', '完成'])
  expect(await namesIn(folder)).toEqual(['第01集:预告.mkv', '第02集.mkv', '第03集.mkv'])
  await page.screenshot({ path: join(shotDir, 'xunlei-rename.png') })
  expect(problems).toEqual([])
  await page.close()
})

test('a search the core cut short says so in the file browser', async () => {
  const folder = (await post<{ id: string }>(`/__fake/folder?${new URLSearchParams({ parent: '', name: '合集' })}`)).id
  // 1,001 hits: one more than the 50 pages of 20 the search reads.
  for (let start = 0; start < 1001; start += 50) {
    await Promise.all(
      Array.from({ length: Math.min(50, 1001 - start) }, (_, k) =>
        post(`/__fake/file?${new URLSearchParams({ parent: folder, name: `片段${String(start + k).padStart(4, '0')}.mp4` })}`, 'x'),
      ),
    )
  }
  const { page, problems } = await openAppPage(browser, host, '/rename', '.batch-rename', fake.endpoints)
  await page.locator('.batch-page__drive[data-drive="xunlei"]').click()
  await expect.poll(() => page.locator('.file-browser__name').allTextContents(), { timeout: 15_000 }).toContain('合集')

  await page.locator('.file-browser__search').fill('片段')
  await page.locator('.file-browser__search').press('Enter')
  await expect
    .poll(() => page.locator('.file-browser__status').textContent(), { timeout: 30_000 })
    .toBe('找到 1000 个匹配的文件（搜索结果已截断: 仅返回前 1000 项）')
  await page.screenshot({ path: join(shotDir, 'xunlei-search-cut.png') })
  expect(problems).toEqual([])
  await page.close()
})

test('a folder whose service repeats its page token says the list was cut and shows each file once', async () => {
  const folder = (await post<{ id: string }>(`/__fake/folder?${new URLSearchParams({ parent: '', name: '重复分页' })}`)).id
  await Promise.all(
    Array.from({ length: 150 }, (_, k) => post(`/__fake/file?${new URLSearchParams({ parent: folder, name: `集${String(k).padStart(3, '0')}.mp4` })}`, 'x')),
  )
  const { page, problems } = await openAppPage(browser, host, '/rename', '.batch-rename', fake.endpoints)
  try {
    await page.locator('.batch-page__drive[data-drive="xunlei"]').click()
    await expect.poll(() => page.locator('.file-browser__name').allTextContents(), { timeout: 15_000 }).toContain('重复分页')
    // From here on every page answers one token, and the first page again under it.
    await post('/__fake/repeat-page-token?token=again')
    await page.locator('.file-browser__row', { has: page.locator('.file-browser__name', { hasText: '重复分页' }) }).dblclick()
    await expect
      .poll(() => page.locator('.file-browser__status').textContent(), { timeout: 15_000 })
      .toBe('列表已截断: 服务重复返回分页标记，仅返回前 100 项')
    const names = await page.locator('.file-browser__name').allTextContents()
    expect(names.length).toBeGreaterThan(0)
    expect(new Set(names).size).toBe(names.length)
    await page.screenshot({ path: join(shotDir, 'xunlei-repeated-token.png') })
    expect(problems).toEqual([])
  } finally {
    await post('/__fake/repeat-page-token?token=')
    await page.close()
  }
})

test('the cleaner on a 150-file folder whose listing repeats its page token fails with the drive words and deletes nothing', async () => {
  const folder = (await post<{ id: string }>(`/__fake/folder?${new URLSearchParams({ parent: '', name: '待清理' })}`)).id
  await Promise.all(
    Array.from({ length: 150 }, (_, k) => post(`/__fake/file?${new URLSearchParams({ parent: folder, name: `广告${String(k).padStart(3, '0')}.txt` })}`, 'x')),
  )
  const { page } = await openAppPage(browser, host, '/clean', '.ad-cleaner', fake.endpoints)
  try {
    await page.locator('.batch-page__drive[data-drive="xunlei"]').click()
    await page.locator('.folder-selector__path').fill(folder)
    await page.locator('.ad-cleaner .config-bar__button').click()
    await page.locator('.keyword-manager__keyword').fill('广告')
    await page.locator('.keyword-manager__keyword').press('Enter')
    await expect.poll(() => page.locator('.keyword-manager__card').allTextContents()).toEqual([expect.stringContaining('广告')])
    await page.keyboard.press('Escape')
    await post('/__fake/repeat-page-token?token=again')
    await page.locator('.batch-page__run').click()
    await expect
      .poll(() => page.locator('.floating-message__text').allTextContents(), { timeout: 30_000 })
      .toContain('扫描失败，文件列表不完整：列表已截断: 服务重复返回分页标记，仅返回前 100 项')
    await post('/__fake/repeat-page-token?token=')
    expect(await namesIn(folder)).toHaveLength(150)
    expect(await page.locator('.task-list__row').count()).toBe(0)
    await page.screenshot({ path: join(shotDir, 'xunlei-clean-cut.png') })
  } finally {
    await post('/__fake/repeat-page-token?token=')
    await page.close()
  }
})
