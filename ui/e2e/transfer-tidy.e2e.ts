// File transfer with tidying in a real browser: a pasted share link is saved
// into the fake Quark drive, then the saved folder is renamed by the drive's
// rules and cleaned of advertising files, against the built core, with the
// drive served from ui/fakes/quark on loopback.
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import type { Page } from 'playwright-core'
import { afterAll, beforeAll, expect, test } from 'vitest'
import { launchBrowser, serveFakeQuarkDrive, type ServedFakeDrive, pageUrl, shotDir, startHost, watchProblems, type Host } from './harness'

const USER = 'e2e-user'

// A signed-in Quark account in the plain part of the file (the store seals it on load), short delays.
function seedConfig(host: Host): void {
  const folder = join(host.home, 'com.lumdra.app', 'config')
  mkdirSync(folder, { recursive: true })
  const slots = Array.from({ length: 8 }, (_, index) => ({
    slotId: index + 1,
    isLoggedIn: index === 0,
    userInfo: index === 0 ? { name: 'e2e' } : null,
    cookie: index === 0 ? `__pus=${USER}; __kp=k` : '',
    lastLoginTime: index === 0 ? new Date().toISOString() : null,
  }))
  const now = new Date().toISOString()
  const config = {
    globalSettings: { randomDelay: { min: 100, max: 200 } },
    sensitiveData: { multiAccounts: { quark: { slots, activeSlotId: 1 } } },
    featureSettings: { rename: { recursive: true }, adCleaner: { recursive: true } },
    diskConfigs: {
      quark: {
        renameRules: [
          { id: 'rule-1-aaaaaaaaa', name: '移除字符: 【推广】', type: 'remove', pattern: '【推广】', replacement: '', enabled: true, createdAt: now, updatedAt: now },
        ],
      },
    },
    cleanKeywords: [{ id: 'keyword-1-aaaaaaaaa', keyword: '广告', enabled: true, createdAt: now, updatedAt: now }],
  }
  writeFileSync(join(folder, 'config.json'), JSON.stringify(config, null, 2))
}

let fake: ServedFakeDrive
let host: Host
let browser: Awaited<ReturnType<typeof launchBrowser>>

beforeAll(async () => {
  fake = await serveFakeQuarkDrive()
  host = await startHost({ endpoints: { roles: fake.roles } })
  seedConfig(host)
  browser = await launchBrowser()
  mkdirSync(shotDir, { recursive: true })
  await fake.control({ op: 'addUser', pus: USER })
})

afterAll(async () => {
  await browser?.close()
  await host?.stop()
  await fake?.stop()
})

async function openPage(route: string, ready: string): Promise<{ page: Page; problems: string[] }> {
  const page = await browser.newPage({ viewport: { width: 1200, height: 860 } })
  await page.addInitScript(() => {
    localStorage.setItem('user_agreement_accepted', JSON.stringify({ accepted: true, version: '1.0.0', timestamp: '' }))
  })
  const problems = watchProblems(page)
  await page.goto(pageUrl(host, route, { roles: fake.roles }))
  await page.waitForSelector(ready, { timeout: 15_000 })
  return { page, problems }
}


const rowTexts = (page: Page, selector: string) => page.locator(`.task-list__row ${selector}`).allTextContents()
const names = async (path: string): Promise<string[]> => {
  const folder = await fake.control<{ fid: string } | null>({ op: 'find', pus: USER, path })
  if (!folder) return []
  const entries = await fake.control<{ file_name: string }[]>({ op: 'children', pus: USER, fid: folder.fid })
  return entries.map((entry) => entry.file_name).sort()
}

test('a transfer saves a share and tidies what it saved: renamed by the rules, advertising files removed', async () => {
  await fake.control({ op: 'addNodes', pus: USER, parent: '0', items: [{ name: '收藏', children: [] }] })
  const share = await fake.control<{ shareUrl: string }>({
    op: 'addShare',
    title: '剧集合集',
    items: [{ name: '剧集合集', children: [{ name: '【推广】第01集.mkv', size: 10 }, { name: '第02集.mkv', size: 10 }, { name: '广告.txt', size: 1 }] }],
  })
  const { page, problems } = await openPage('/transfer', '.file-transfer')
  await page.locator('.folder-selector__path').fill('/收藏')
  await page.locator('.file-transfer__options input').nth(0).check()
  await page.locator('.file-transfer__options input').nth(1).check()
  await page.locator('.file-transfer__box textarea').fill(share.shareUrl)
  await page.locator('.action-button__execute').click()

  await expect.poll(() => rowTexts(page, '.task-list__status-text'), { timeout: 30_000 }).toEqual(['转存完成'])
  await expect.poll(() => names('/收藏/剧集合集'), { timeout: 10_000 }).toEqual(['第01集.mkv', '第02集.mkv'])
  expect(await rowTexts(page, '.task-list__sub-status')).toEqual(['共重命名1个，清理1个广告'])
  await page.locator('.task-list').first().screenshot({ path: join(shotDir, 'transfer-tidy.png') })
  expect(problems).toEqual([])
  await page.close()
}, 60_000)
