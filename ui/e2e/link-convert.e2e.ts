// Link conversion in a real browser as a user pastes: share links of the
// fake Quark drive in each form the page accepts are converted into own
// share links, and the new links replace the old ones in the text and on
// the clipboard; against the built core, with the drive served from
// ui/fakes/quark on loopback.
import { join } from 'node:path'
import type { BrowserContext, Page } from 'playwright-core'
import { expect, test } from 'vitest'
import { pageUrl, shotDir, useFakeQuarkSession, watchProblems } from './harness'

const USER = 'e2e-user'
const session = useFakeQuarkSession(USER)

async function openPage(): Promise<{ context: BrowserContext; page: Page; problems: string[] }> {
  const origin = new URL(session.host.url).origin
  const context = await session.browser.newContext({ viewport: { width: 1200, height: 860 } })
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin })
  const page = await context.newPage()
  await page.addInitScript(() => {
    localStorage.setItem('user_agreement_accepted', JSON.stringify({ accepted: true, version: '1.0.0', timestamp: '' }))
  })
  const problems = watchProblems(page)
  await page.goto(pageUrl(session.host, '/link-convert', { roles: session.fake.roles }))
  await page.waitForSelector('.link-convert', { timeout: 15_000 })
  return { context, page, problems }
}

// Pastes `text` into the empty link box the way a user does: clipboard, then Ctrl+V.
async function paste(page: Page, text: string): Promise<void> {
  await page.evaluate((value) => navigator.clipboard.writeText(value), text)
  const box = page.locator('.link-convert__box textarea')
  await box.fill('')
  await box.focus()
  await page.keyboard.press('Control+V')
  await expect.poll(() => box.inputValue()).toContain(text.split('\n')[0])
}

// The share id of a link (the list shows links without their scheme and host).
const shareId = (link: string) => /\/s\/([A-Za-z0-9]+)/.exec(link)?.[1] ?? `none: ${link}`
const box = (page: Page) => page.locator('.link-convert__box textarea').inputValue()
const clipboard = (page: Page) => page.evaluate(() => navigator.clipboard.readText())
const newLinks = async (page: Page) => (await page.locator('.task-list__row .task-list__new-name').allTextContents()).map((text) => text.trim())

async function addShare(title: string, passcode?: string): Promise<string> {
  const share = await session.fake.control<{ shareUrl: string }>({ op: 'addShare', title, passcode, items: [{ name: title, children: [{ name: `${title}.mkv`, size: 10 }] }] })
  return share.shareUrl
}

async function convert(page: Page, rows: number): Promise<void> {
  await page.locator('.action-button__execute').click()
  await expect.poll(() => page.locator('.task-list__row .task-list__status-text').allTextContents(), { timeout: 60_000 }).toEqual(Array(rows).fill('转换完成'))
}

test('a pasted plain link is replaced in the text and copied', async () => {
  const link = await addShare('单个链接')
  const { context, page, problems } = await openPage()
  await paste(page, link)
  await convert(page, 1)
  const [fresh] = await newLinks(page)
  expect(shareId(fresh)).not.toBe(shareId(link))
  const own = `${session.fake.roles.quark_pan}/s/${shareId(fresh)}`
  await expect.poll(() => box(page), { timeout: 20_000 }).toBe(own)
  // The box takes the text first; the clipboard follows.
  await expect.poll(() => clipboard(page), { timeout: 10_000 }).toBe(own)
  await expect.poll(() => page.locator('.floating-message__text').allTextContents()).toContain('转换完成！已自动复制到剪贴板')
  expect(problems).toEqual([])
  await context.close()
}, 90_000)

test('links pasted in every accepted form are replaced where they stand, text and layout kept', async () => {
  const plain = await addShare('纯链接')
  const keyed = await addShare('参数码', 'ab12')
  const blank = await addShare('空格码', 'cd34')
  const worded = await addShare('提取码', 'ef56')
  const nextLine = await addShare('下一行', 'gh78')
  const secure = await addShare('https', 'ij90')
  const text = [
    `【资源合集】第一部：${plain}。`,
    `第二部 ${keyed}?pwd=ab12`,
    `${blank} cd34`,
    `链接：${worded} 提取码：ef56 复制这段话打开夸克`,
    `第五部 ${nextLine}`,
    '提取码: gh78',
    // Typed with https although the drive's host speaks http here.
    `${secure.replace(/^http:/, 'https:')}?pwd=ij90 末尾`,
  ].join('\n')
  const { context, page, problems } = await openPage()
  await paste(page, text)
  await convert(page, 6)
  await expect.poll(() => box(page), { timeout: 20_000 }).not.toBe(text)
  const replaced = await box(page)
  for (const old of [plain, keyed, blank, worded, nextLine, secure]) expect(replaced).not.toContain(shareId(old))
  for (const fresh of await newLinks(page)) expect(replaced).toContain(shareId(fresh))
  // The words around the links stay where they were.
  for (const words of ['【资源合集】第一部：', '第二部 ', '链接：', '复制这段话打开夸克', '第五部 ', ' 末尾']) expect(replaced).toContain(words)
  for (const code of ['ab12', 'cd34', 'ef56', 'gh78', 'ij90']) expect(replaced).not.toContain(code)
  await expect.poll(() => clipboard(page), { timeout: 10_000 }).toBe(replaced)
  await page.screenshot({ path: join(shotDir, 'link-convert-replaced.png'), fullPage: true })
  expect(problems).toEqual([])
  await context.close()
}, 120_000)

test('a page on its way out keeps the pasted links: the run its leaving cut short is no finish', async () => {
  const links = [await addShare('离开前'), await addShare('离开后')]
  const text = links.join('\n')
  const { context, page, problems } = await openPage()
  await paste(page, text)
  // Slow answers keep the second link's save well behind the first one's end.
  await session.fake.control({ op: 'set', latencyMs: 1500 })
  try {
    await page.locator('.action-button__execute').click()
    await expect
      .poll(() => page.locator('.task-list__row .task-list__status-text').allTextContents(), { timeout: 60_000, interval: 20 })
      .toEqual(['转换完成', expect.not.stringMatching(/^转换完成$/)])
    // The page announces its leaving; until its unload it still runs, and its calls then end as the leaving cuts them.
    await page.evaluate(() => dispatchEvent(new Event('beforeunload')))
  } finally {
    await session.fake.control({ op: 'set', latencyMs: 0 })
  }
  await expect.poll(() => page.locator('.task-list__stop').count(), { timeout: 60_000 }).toBe(0)
  expect(await page.locator('.task-list__row .task-list__status-text').nth(1).textContent()).not.toBe('转换完成')
  // Neither the box nor what the next open reads took the new link of the first row.
  expect(await box(page)).toBe(text)
  await page.reload()
  await page.waitForSelector('.link-convert', { timeout: 15_000 })
  await expect.poll(() => box(page), { timeout: 10_000 }).toBe(text)
  expect(problems.filter((problem) => !problem.startsWith('request failed:'))).toEqual([])
  await context.close()
}, 120_000)

interface Recorded {
  path: string
  body: Record<string, unknown> | null
}
const requests = async (path: string) => ((await (await fetch(`${session.fake.roles.quark_api}/__fake/requests`)).json()) as Recorded[]).filter((request) => request.path === path)
// Requests the fake holds in their latency now: a reload cuts them off from the page, not from the drive.
const heldPaths = async () => (await (await fetch(`${session.fake.roles.quark_api}/__fake/held`)).json()) as string[]
const SAVE = '/1/clouddrive/share/sharepage/save'
const rowTexts = (page: Page) =>
  page.locator('.task-list__row').evaluateAll((rows) =>
    rows.map((row) => ({
      status: row.querySelector('.task-list__status-text')?.textContent?.trim() ?? '',
      sub: row.querySelector('.task-list__sub-status')?.textContent?.trim() ?? '',
    })),
  )

test('a save that landed while a reload cut off its answer is found by the next run: shared once, not saved again', async () => {
  const share = await session.fake.control<{ shareUrl: string; pwd_id: string }>({ op: 'addShare', title: '落地未答', items: [{ name: '落地未答', children: [{ name: '落地未答.mkv', size: 10 }] }] })
  const { context, page, problems } = await openPage()
  await paste(page, share.shareUrl)
  // Every answer waits long enough to reload the page while the save is held at the drive.
  await session.fake.control({ op: 'set', latencyMs: 4000, taskPolls: 0 })
  try {
    await page.locator('.action-button__execute').click()
    await expect.poll(heldPaths, { timeout: 60_000 }).toContain(SAVE)
    await page.reload()
    await page.waitForSelector('.link-convert', { timeout: 15_000 })
  } finally {
    await session.fake.control({ op: 'set', latencyMs: 0 })
  }
  // The drive takes the save after the page went, and its task ends there.
  await expect.poll(heldPaths, { timeout: 30_000 }).toEqual([])
  await session.fake.control({ op: 'settleTasks' })
  const landed = await session.fake.control<{ fid: string } | null>({ op: 'find', pus: USER, path: '/落地未答' })
  expect(landed?.fid).toBeTruthy()
  await expect.poll(() => rowTexts(page), { timeout: 10_000 }).toEqual([{ status: '已发送，结果未知', sub: '' }])

  // The next run looks in the target folder first: the landed folder is shared, nothing is saved again.
  await expect.poll(() => box(page), { timeout: 10_000 }).toBe(share.shareUrl)
  await convert(page, 1)
  await expect.poll(() => rowTexts(page), { timeout: 10_000 }).toEqual([{ status: '转换完成', sub: '已在网盘中核实' }])
  const saves = (await requests(SAVE)).filter((request) => request.body?.pwd_id === share.pwd_id)
  const shares = (await requests('/1/clouddrive/share')).filter((request) => (request.body?.fid_list as string[] | undefined)?.includes(landed!.fid))
  expect([saves.length, shares.length]).toEqual([1, 1])
  const [fresh] = await newLinks(page)
  await expect.poll(() => box(page), { timeout: 20_000 }).toBe(`${session.fake.roles.quark_pan}/s/${shareId(fresh)}`)
  expect(problems.filter((problem) => !problem.startsWith('request failed:'))).toEqual([])
  await context.close()
}, 120_000)
