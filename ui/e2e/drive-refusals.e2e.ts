// Baidu and Xunlei in the real app against their fakes: a listing the drive
// refuses is a failed scan in the drive's words on the pages that scan, never
// a finished empty one nor a missing folder; the export page offers only the
// drives that export; an Xunlei folder download lands in a folder of its own.
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import type { Browser, Page } from 'playwright-core'
import { afterAll, beforeAll, expect, test } from 'vitest'
import { launchBrowser, pageUrl, serveFakeDrive, shotDir, startFake, startHost, watchProblems, type Fake, type Host, type ServedFakeDrive } from './harness'

let baidu: ServedFakeDrive
let xunlei: Fake
let host: Host
let browser: Browser
let endpoints: { roles: Record<string, string> }
let uk = 0
const local = mkdtempSync(join(tmpdir(), 'lumdra-refusals-'))

const XUNLEI_REFUSAL = { error: 'unauthenticated', error_code: 16, error_url: '', error_description: '登录已失效，请重新登录' }
const post = async <T,>(path: string, body?: string): Promise<T> => (await fetch(`${xunlei.address}${path}`, { method: 'POST', body })).json() as Promise<T>
const addXunlei = async (kind: 'folder' | 'file', parent: string, name: string, content?: string) =>
  (await post<{ id: string }>(`/__fake/${kind}?${new URLSearchParams({ parent, name })}`, content)).id
/** The next Xunlei listing is refused as the service refuses a lapsed sign-in. */
const refuseNextXunleiListing = () => post(`/__fake/queue?${new URLSearchParams({ path: '/drive/v1/files' })}`, JSON.stringify(XUNLEI_REFUSAL))

function slots(fields: Record<string, unknown>) {
  return Array.from({ length: 8 }, (_, index) =>
    index === 0 ? { slotId: 1, isLoggedIn: true, lastLoginTime: new Date().toISOString(), ...fields } : { slotId: index + 1, isLoggedIn: false, userInfo: null, cookie: '' },
  )
}

beforeAll(async () => {
  baidu = await serveFakeDrive('baidu', 'baidu_pan')
  xunlei = await startFake('xunlei')
  // Every Baidu host the app may call is the fake: nothing leaves the machine.
  const base = baidu.roles.baidu_pan
  const baiduRoles = Object.fromEntries(
    ['baidu_pan', 'baidu_pan_yun', 'baidu_openapi', 'baidu_passport', 'baidu_pcs', 'baidu_pcs_upload', 'baidu_pcs_upload_node'].map((role) => [role, base]),
  )
  endpoints = { roles: { ...baiduRoles, ...xunlei.endpoints.roles } }
  host = await startHost({ endpoints })
  const user = await baidu.control<{ uk: number; cookie: string; accessToken: string; refreshToken: string }>({ op: 'addUser', name: 'e2e' })
  uk = user.uk
  await baidu.control({ op: 'addNodes', uk, dir: '/', items: [{ name: 'B资料', children: [{ name: 'ep1 广告.mp4', size: 5 }, { name: 'ep2.mp4', size: 6 }] }] })
  const tokens = await post<{ access_token: string; refresh_token: string }>('/__fake/tokens')
  const now = new Date().toISOString()
  const rules = [{ id: 'rule-1-aaaaaaaaa', name: '关键词替换: ep', type: 'keyword', pattern: 'ep', replacement: 'EP', enabled: true, createdAt: now, updatedAt: now }]
  const folder = join(host.home, 'com.lumdra.app', 'config')
  mkdirSync(folder, { recursive: true })
  const config = {
    globalSettings: { randomDelay: { min: 100, max: 200 } },
    diskConfigs: { baidu: { renameRules: rules }, xunlei: { renameRules: rules } },
    cleanKeywords: [{ id: 'keyword-1-aaaaaaaaa', keyword: '广告', enabled: true, createdAt: now, updatedAt: now }],
    sensitiveData: {
      multiAccounts: {
        baidu: { activeSlotId: 1, slots: slots({ userInfo: { name: 'e2e-baidu' }, cookie: user.cookie, accessToken: user.accessToken, refreshToken: user.refreshToken }) },
        xunlei: {
          activeSlotId: 1,
          slots: slots({ userInfo: { name: 'e2e-xunlei' }, cookie: JSON.stringify({ accessToken: tokens.access_token, refreshToken: tokens.refresh_token, deviceId: 'e2e-device', userId: 'xl-user-1' }) }),
        },
      },
    },
  }
  writeFileSync(join(folder, 'config.json'), JSON.stringify(config, null, 2))
  browser = await launchBrowser()
  mkdirSync(shotDir, { recursive: true })
})

afterAll(async () => {
  await browser?.close()
  await host?.stop()
  await xunlei?.stop()
  await baidu?.stop()
  rmSync(local, { recursive: true, force: true })
})

async function openPage(route: string, ready: string): Promise<{ page: Page; problems: string[] }> {
  const page = await browser.newPage({ viewport: { width: 1200, height: 860 } })
  await page.addInitScript(() => {
    localStorage.setItem('user_agreement_accepted', JSON.stringify({ accepted: true, version: '1.0.0', timestamp: '' }))
  })
  const problems = watchProblems(page)
  await page.goto(pageUrl(host, route, endpoints))
  await page.waitForSelector(ready, { timeout: 15_000 })
  await page.locator('#startup-loader').waitFor({ state: 'detached', timeout: 15_000 })
  return { page, problems }
}

const toasts = (page: Page) => page.locator('.floating-message__text').allTextContents()
const browserNames = (page: Page) => page.locator('.file-browser__name').allTextContents()
const FINISHED = /扫描完成|没有找到需要|找不到文件夹|无法找到文件夹|完成！/

// The rename and cleaner pages on a drive: its button opens the browser on the root, then the folder is typed in.
async function startScan(route: string, ready: string, drive: string, root: string, folder: string, refuse: () => Promise<unknown>): Promise<Page> {
  const { page } = await openPage(route, ready)
  await page.locator(`.batch-page__drive[data-drive="${drive}"]`).click()
  await expect.poll(() => browserNames(page), { timeout: 15_000, message: `${route} ${drive}` }).toContain(root)
  await page.locator('.batch-page__controls .folder-selector__path').first().fill(folder)
  await refuse()
  await page.locator('.batch-page__run').click()
  return page
}

test('a Baidu listing refused for an expired authorisation is a failed scan in its words on the rename and cleaner pages', async () => {
  const refuse = () => baidu.control({ op: 'failNext', route: '/rest/2.0/xpan/file#list', times: 1000, status: 200, body: { errno: -6 } })
  for (const [name, route, ready] of [
    ['rename', '/rename', '.batch-rename'],
    ['cleaner', '/clean', '.ad-cleaner'],
  ]) {
    const page = await startScan(route, ready, 'baidu', 'B资料', '/B资料', refuse)
    const said = async () => `${(await toasts(page)).join('\n')}\n${await page.locator('.task-list__empty').textContent().catch(() => '')}`
    await expect.poll(said, { timeout: 30_000, message: name }).toContain('授权已过期，请在「账户管理」重新完成「开放平台授权」')
    if (name === 'rename') expect(await page.locator('.task-list__empty').textContent(), name).toMatch(/^扫描失败：.*授权已过期/)
    expect(await page.locator('.task-list__row').count(), name).toBe(0)
    expect(await page.locator('body').innerText(), name).not.toMatch(FINISHED)
    await page.screenshot({ path: join(shotDir, `baidu-refused-${name}.png`) })
    await baidu.control({ op: 'clearFailures' })
    await page.close()
  }
  // Nothing was renamed or deleted.
  const left = await baidu.control<{ server_filename: string }[]>({ op: 'children', uk, dir: '/B资料' })
  expect(left.map((entry) => entry.server_filename).sort()).toEqual(['ep1 广告.mp4', 'ep2.mp4'])
}, 120_000)

test("an Xunlei listing the service refuses shows its description on the rename page and in the file browser", async () => {
  const folder = await addXunlei('folder', '', 'X资料')
  await addXunlei('file', folder, 'ep1.mp4', 'one')
  const page = await startScan('/rename', '.batch-rename', 'xunlei', 'X资料', '/X资料', refuseNextXunleiListing)
  const empty = page.locator('.task-list__empty')
  await expect.poll(() => empty.textContent(), { timeout: 30_000 }).toMatch(/^扫描失败：/)
  expect(await empty.textContent()).toBe('扫描失败：列表失败: 登录已失效，请重新登录')
  expect(await page.locator('body').innerText()).not.toMatch(FINISHED)
  await page.screenshot({ path: join(shotDir, 'xunlei-refused-rename.png') })

  // The file browser says the same, not the raw reply.
  await refuseNextXunleiListing()
  await page.locator('.batch-rename .folder-selector__drive[data-drive="xunlei"]').click()
  await expect.poll(() => toasts(page), { timeout: 15_000 }).toContain('加载文件失败：列表失败: 登录已失效，请重新登录')
  expect((await toasts(page)).join('\n')).not.toContain('{')
  await page.screenshot({ path: join(shotDir, 'xunlei-refused-browser.png') })
  await page.close()
  // The drive still holds the file as it was.
  const tree = (await (await fetch(`${xunlei.address}/__fake/tree`)).json()) as { name: string; parent_id: string }[]
  expect(tree.filter((item) => item.parent_id === folder).map((item) => item.name)).toEqual(['ep1.mp4'])
}, 120_000)

test('the export page offers only the drives that can export a tree', async () => {
  const { page, problems } = await openPage('/export-tree', '.export-tree')
  const source = page.locator('.export-tree .folder-selector').first()
  expect(await source.locator('.folder-selector__drive').evaluateAll((buttons) => buttons.map((button) => button.getAttribute('data-drive')))).toEqual(['quark', 'baidu', 'uc'])
  await page.screenshot({ path: join(shotDir, 'export-tree-drives.png') })
  expect(problems.filter((problem) => !problem.includes('百度'))).toEqual([])
  await page.close()
}, 60_000)

test('an Xunlei folder download saves into a folder of its own name, so two downloads do not merge', async () => {
  for (const [name, content] of [
    ['第一季', '第一季的内容'],
    ['第二季', '第二季的内容'],
  ]) {
    const folder = await addXunlei('folder', '', name)
    await addXunlei('file', folder, '第01集.mp4', content)
    const inner = await addXunlei('folder', folder, '花絮')
    await addXunlei('file', inner, '片花.mp4', `${content}·花絮`)
  }
  const target = join(local, 'downloads')
  mkdirSync(target)
  const { page } = await openPage('/rename', '.batch-rename')
  await page.route('**/__lumdra/invoke', async (route) => {
    const call = JSON.parse(route.request().postData() ?? '{}') as { cmd?: string }
    if (call.cmd !== 'plugin:dialog|open') return route.continue()
    await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ok: true, value: target }) })
  })
  await page.locator('.batch-rename .folder-selector__drive[data-drive="xunlei"]').click()
  for (const name of ['第一季', '第二季']) {
    const row = page.locator('.file-browser__row', { has: page.locator('.file-browser__name', { hasText: name }) })
    await row.click({ button: 'right', timeout: 15_000 })
    await page.locator('.file-browser__menu-item[data-action="download"]').click()
    await expect.poll(() => toasts(page), { timeout: 60_000 }).toContain(`文件夹下载完成：${name}（2 个文件）`)
  }
  await page.screenshot({ path: join(shotDir, 'xunlei-folder-download.png') })
  expect(readdirSync(target).sort()).toEqual(['第一季', '第二季'])
  for (const name of ['第一季', '第二季']) {
    expect(readFileSync(join(target, name, '第01集.mp4'), 'utf8')).toBe(`${name}的内容`)
    expect(readFileSync(join(target, name, '花絮', '片花.mp4'), 'utf8')).toBe(`${name}的内容·花絮`)
  }
  await page.close()
}, 120_000)
