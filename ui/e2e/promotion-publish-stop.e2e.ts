// A stop while the promotion page publishes, in a real browser on the real
// clock, against a REAL WordPress (the test command's own site, served on
// loopback). Between the page and the site sits a relay that holds one
// request at a time: the picture upload, the post, and then the second site's
// step (Twitter, whose browser launch never answers). While it is held the
// user clicks 停止; the relay then lets it through. Afterwards the site holds
// nothing written after the stop, and the page says what was published. A
// held upload spans a stop and a new start; a batch task stopped while its
// upload is held reads stopped and is run again.
/// <reference types="node" />
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { createServer, request as httpRequest, type IncomingMessage, type Server } from 'node:http'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import type { Browser, Page } from 'playwright-core'
import { afterAll, beforeAll, expect, test } from 'vitest'
import { realSiteMissing, startRealSite, type RealSite } from '../src/publish/wordpress/testing/realSite'
import {
  launchBrowser,
  openAppPage,
  seedQuarkAccount,
  serveFakeQuarkDrive,
  shotDir,
  startHost,
  type Host,
  type ServedFakeDrive,
} from './harness'

const PUS = 'e2e-promo-stop'
// A forum board whose name the site renders with entities ("&#038;", "&#8220;").
const PLATE = '板块 & "音乐"'

/** A relay to the site that records each request and holds the first one `hold` names until released. */
interface Relay {
  address: string
  /** "POST /wp-json/wp/v2/media", … in arrival order. */
  seen: string[]
  /** Holds the next request whose "METHOD path" ends with `route`; resolves once it has arrived. */
  hold(route: string): { arrived: Promise<void>; release(): void }
  stop(): Promise<void>
}

async function startRelay(target: string): Promise<Relay> {
  const seen: string[] = []
  let waiting: { route: string; arrived: () => void; released: Promise<void> } | undefined
  const forward = (incoming: IncomingMessage, body: Buffer) =>
    new Promise<{ status: number; headers: IncomingMessage['headers']; body: Buffer }>((done, failed) => {
      const url = new URL(incoming.url ?? '/', target)
      const outgoing = httpRequest(url, { method: incoming.method, headers: { ...incoming.headers, host: url.host } }, (reply) => {
        const chunks: Buffer[] = []
        reply.on('data', (chunk: Buffer) => chunks.push(chunk))
        reply.on('end', () => done({ status: reply.statusCode ?? 502, headers: reply.headers, body: Buffer.concat(chunks) }))
        reply.on('error', failed)
      })
      outgoing.on('error', failed)
      outgoing.end(body)
    })
  const server: Server = createServer(async (incoming, answer) => {
    const chunks: Buffer[] = []
    for await (const chunk of incoming) chunks.push(chunk as Buffer)
    const name = `${incoming.method} ${(incoming.url ?? '').split('?')[0]}`
    seen.push(name)
    if (waiting && name.endsWith(waiting.route)) {
      const held = waiting
      waiting = undefined
      held.arrived()
      await held.released
    }
    try {
      const reply = await forward(incoming, Buffer.concat(chunks))
      answer.writeHead(reply.status, reply.headers)
      answer.end(reply.body)
    } catch (error) {
      answer.writeHead(502).end(String(error))
    }
  })
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done))
  const { port } = server.address() as { port: number }
  return {
    address: `http://127.0.0.1:${port}`,
    seen,
    hold(route) {
      let arrived!: () => void
      let release!: () => void
      const reached = new Promise<void>((done) => (arrived = done))
      const released = new Promise<void>((done) => (release = done))
      waiting = { route, arrived, released }
      return { arrived: reached, release }
    },
    stop: () => new Promise((done) => server.close(() => done())),
  }
}

interface Post {
  id: number
  featured_media: number
}

let site: RealSite
let relay: Relay
let quark: ServedFakeDrive
let host: Host
let browser: Browser
let scratch: string
// Written by the stand-in browser when the Twitter step launches it.
let launched: string

beforeAll(async () => {
  // Installed by scripts/setup; a machine without them fails here rather than passing unseen.
  const missing = realSiteMissing()
  if (missing) throw new Error(`a real WordPress needs ${missing} (scripts/setup installs them)`)
  scratch = mkdtempSync(join(tmpdir(), 'lumdra-promo-stop-'))
  launched = join(scratch, 'launched')
  // The second site's browser: it starts and never answers on its DevTools port, so its step waits until the stop.
  const standIn = join(scratch, 'browser.sh')
  writeFileSync(standIn, `#!/bin/sh\necho "$$" >> '${launched}'\nexec sleep 40\n`)
  chmodSync(standIn, 0o755)
  ;[site, quark] = await Promise.all([startRealSite({ category: '推广', tag: '精选', plate: PLATE }), serveFakeQuarkDrive()])
  relay = await startRelay(site.address)
  host = await startHost({ endpoints: { roles: quark.roles } })
  seedQuarkAccount(host, PUS, {
    featureSettings: {
      aiMaterial: {
        enableWatermark: true,
        enableAiContent: false,
        selectedTheme: 'rendered',
        enableAutoPublish: true,
        enableWordPressPublish: true,
        wordpressConfig: { enablePublish: true, siteUrl: relay.address, username: site.username, appPassword: site.appPassword, publishType: 'article' },
        twitterConfig: { enablePublish: true, contentBlocks: ['title', 'resourceLink'] },
        browserAutomation: { browserType: 'chrome', edgeExecutablePath: standIn, userDataDir: join(scratch, 'profile'), windowVisible: false },
      },
    },
  })
  browser = await launchBrowser()
  await quark.control({ op: 'addUser', pus: PUS })
}, 300_000)

afterAll(async () => {
  await browser?.close()
  await host?.stop()
  await Promise.all([relay?.stop(), site?.stop(), quark?.stop()])
  if (scratch) rmSync(scratch, { recursive: true, force: true })
})

const posts = () => site.rest<Post[]>('/wp/v2/posts?context=edit&status=any&per_page=100')
const media = () => site.rest<{ id: number }[]>('/wp/v2/media?context=edit&per_page=100')
const runButton = (page: Page) => page.locator('.promotion-settings__run button').first()
const stopButton = (page: Page) => page.locator('.promotion-settings__run .action-button__stop')
const note = (page: Page) => page.locator('.promotion-preview__publish-note')

/** Waits for `what`; past 60 s the test fails with a screenshot, the page's toasts and what the relay saw. */
async function reached(page: Page, what: Promise<unknown>, name: string): Promise<void> {
  let timer: ReturnType<typeof setTimeout> | undefined
  const late = new Promise<'late'>((done) => (timer = setTimeout(() => done('late'), 60_000)))
  const outcome = await Promise.race([what.then(() => 'ok' as const), late])
  clearTimeout(timer)
  if (outcome === 'ok') return
  await page.screenshot({ path: join(shotDir, `promotion-stop-${name}-late.png`) })
  const toasts = await page.locator('.floating-message__text').allTextContents()
  throw new Error(`${name} did not come; toasts ${JSON.stringify(toasts)}; relay saw ${JSON.stringify(relay.seen)}`)
}

async function openWithShare(title: string) {
  const share = await quark.control<{ shareUrl: string }>({ op: 'addOwnShare', pus: PUS, title, items: [{ name: title, size: 10 }, { name: '第2集.mp4', size: 20 }] })
  const opened = await openAppPage(browser, host, '/promotion-generator', '.promotion-settings', { roles: quark.roles })
  await opened.page.locator('.promotion-settings__share-link').fill(share.shareUrl)
  await expect.poll(() => runButton(opened.page).textContent(), { timeout: 15_000 }).toContain('生成并发布')
  // Until the start-up is over the loader lies over the page: a click sent by
  // coordinates (the double click) would land on it.
  await opened.page.waitForSelector('html[data-started]', { state: 'attached', timeout: 15_000 })
  return opened
}

test.each([
  ['the picture upload', 'POST /wp-json/wp/v2/media', 0, '已停止：图片已上传到 WordPress，文章未发布；Twitter 未发布'],
  ['the post', 'POST /wp-json/wp/v2/posts', 1, '已停止：WordPress 已发布；Twitter 未发布'],
])('a stop while WordPress holds %s: that request finishes, no request after it, and the page says what was published', async (what, route, newPosts, words) => {
  const before = { posts: (await posts()).length, media: (await media()).length, seen: relay.seen.length }
  const { page, problems } = await openWithShare(`停止于${what}.mp4`)
  const held = relay.hold(route)
  await runButton(page).click()
  await reached(page, held.arrived, what === 'the post' ? 'post' : 'media')
  await stopButton(page).click()
  await expect.poll(() => runButton(page).textContent(), { timeout: 10_000 }).toContain('生成并发布')
  held.release()

  await expect.poll(() => note(page).textContent(), { timeout: 30_000 }).toContain(words)
  await page.screenshot({ path: join(shotDir, `promotion-stop-${newPosts ? 'post' : 'media'}.png`) })
  // The page's run has ended: what the site holds now is all it will get.
  expect((await posts()).length).toBe(before.posts + newPosts)
  expect((await media()).length).toBe(before.media + 1)
  expect(relay.seen.slice(before.seen).filter((name) => name.startsWith('POST'))).toEqual(route.endsWith('/posts') ? ['POST /wp-json/wp/v2/media', route] : [route])
  expect(existsSync(launched), 'the second site never started').toBe(false)
  expect((await note(page).textContent())?.trim()).toBe(words)
  expect(problems).toEqual([])
  await page.close()
}, 120_000)

test('a double click on the left end of 生成并发布 starts one run with the stop away from the pointer; a stop during the second site says WordPress published', async () => {
  const before = { posts: (await posts()).length, media: (await media()).length }
  const { page, problems } = await openWithShare('双击 然后停止.mp4')
  // A click by coordinates lands on whatever is on top: the start-up loader must be gone first.
  await page.locator('#startup-loader').waitFor({ state: 'detached', timeout: 15_000 })
  const box = (await runButton(page).boundingBox())!
  const pointer = { x: box.x + 20, y: box.y + box.height / 2 }
  await page.mouse.dblclick(pointer.x, pointer.y)
  const stop = (await stopButton(page).boundingBox())!
  expect(pointer.x < stop.x || pointer.x > stop.x + stop.width, `stop at ${stop.x}–${stop.x + stop.width}, pointer at ${pointer.x}`).toBe(true)
  // The second click of the double click was no stop: the post goes out, then the second site's step starts.
  await expect.poll(async () => (await posts()).length, { timeout: 60_000 }).toBe(before.posts + 1)
  await expect.poll(() => existsSync(launched), { timeout: 30_000 }).toBe(true)
  await stopButton(page).click()

  await expect.poll(async () => (await note(page).textContent())?.trim(), { timeout: 30_000 }).toMatch(/^已停止：WordPress 已发布；Twitter：/)
  await page.screenshot({ path: join(shotDir, 'promotion-stop-second-site.png') })
  expect((await posts()).length).toBe(before.posts + 1)
  expect((await media()).length).toBe(before.media + 1)
  // The Twitter step logs its own end at the stop.
  expect(problems.filter((line) => !line.includes('已取消'))).toEqual([])
  await page.close()
}, 150_000)

const launches = () => (existsSync(launched) ? readFileSync(launched, 'utf8').split('\n').filter(Boolean).length : 0)

test("a held picture upload across a stop and a new start: the stopped run's late end leaves the new run running and stoppable, and the site gets one post", async () => {
  const before = { posts: (await posts()).length, media: (await media()).length, launches: launches() }
  const { page, problems } = await openWithShare('held across a new start.mp4')
  const held = relay.hold('POST /wp-json/wp/v2/media')
  await runButton(page).click()
  await reached(page, held.arrived, 'media')
  await stopButton(page).click()
  await expect.poll(() => runButton(page).textContent(), { timeout: 10_000 }).toContain('生成并发布')

  // The second run posts, then waits in the second site's step, whose browser never answers.
  await runButton(page).click()
  await expect.poll(async () => (await posts()).length, { timeout: 60_000 }).toBe(before.posts + 1)
  await expect.poll(launches, { timeout: 30_000 }).toBe(before.launches + 1)
  // The first run's upload returns now; its step logs its stop just before that run ends.
  const lateEnd = page.waitForEvent('console', { predicate: (line) => line.text().includes('发布到WordPress已停止'), timeout: 60_000 })
  held.release()
  await lateEnd
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => done(null))))
  expect(await stopButton(page).isVisible(), 'the second run still offers its stop').toBe(true)
  expect(await note(page).count(), "the first run's note stays off the second run").toBe(0)
  await page.screenshot({ path: join(shotDir, 'promotion-stop-late-end.png') })

  await stopButton(page).click()
  await expect.poll(async () => (await note(page).textContent())?.trim(), { timeout: 30_000 }).toMatch(/^已停止：WordPress 已发布；Twitter：/)
  await expect.poll(() => runButton(page).textContent(), { timeout: 10_000 }).toContain('生成并发布')
  expect((await posts()).length).toBe(before.posts + 1)
  expect((await media()).length).toBe(before.media + 2)
  expect(problems.filter((line) => !line.includes('已取消'))).toEqual([])
  await page.close()
}, 180_000)

test.each([
  ["the board's 停止执行", '执行全部', '.task-board .task-list__stop'],
  ["the settings panel's 停止", '重试失败', '.promotion-settings__run .action-button__stop'],
])('a batch task stopped by %s after its picture went up reads stopped, says what was published, and is run again by %s', async (_control, again, stopControl) => {
  const share = await quark.control<{ shareUrl: string }>({ op: 'addOwnShare', pus: PUS, title: `批量停止 ${again}.mp4`, items: [{ name: '第1集.mp4', size: 10 }] })
  const before = { posts: (await posts()).length, media: (await media()).length }
  const { page, problems } = await openAppPage(browser, host, '/promotion-generator', '.promotion-settings', { roles: quark.roles })
  // The countdowns run on the page's clock, moved on by the test.
  await page.clock.install()
  // A last result may be shown in place of the board; the board is one click away.
  const board = page.locator('.task-board')
  if (!(await board.isVisible())) await page.locator('.promotion-workspace__board').click()
  await board.waitFor()
  await page.locator('.task-board__file').setInputFiles({ name: 'batch.txt', mimeType: 'text/plain', buffer: Buffer.from(`${share.shareUrl} | wordpress | 是 | 1\n`) })
  const row = page.locator('.task-board .task-list__row').first()
  const status = async () => (await row.locator('.task-list__status-text').textContent())?.trim()
  await expect.poll(status, { timeout: 15_000 }).toBe('待执行')

  /** Runs the page's clock on until `done` (the task's one-minute countdown). */
  async function clockUntil(done: () => Promise<boolean>, name: string) {
    for (let step = 0; step < 600 && !(await done()); step += 1) await page.clock.runFor(1000)
    if (!(await done())) throw new Error(`${name} did not come; relay saw ${JSON.stringify(relay.seen)}`)
  }

  const held = relay.hold('POST /wp-json/wp/v2/media')
  let arrived = false
  void held.arrived.then(() => (arrived = true))
  await page.locator('.task-board__run-all').click()
  await clockUntil(async () => arrived, 'the picture upload')
  await page.locator(stopControl).click()
  held.release()

  await expect.poll(status, { timeout: 30_000 }).toBe('已停止')
  const words = '已停止：图片已上传到 WordPress，文章未发布'
  await expect.poll(() => row.locator('.task-list__sub-status').textContent(), { timeout: 10_000 }).toBe(words)
  await expect.poll(() => page.locator('.task-board__run-all').isDisabled(), { timeout: 10_000 }).toBe(false)
  expect((await page.locator('.task-board .task-list__title').textContent())?.trim()).toBe('已停止')
  expect((await posts()).length).toBe(before.posts)
  expect((await media()).length).toBe(before.media + 1)
  expect(await page.locator('.task-board .task-list__retry').textContent()).toContain('重试 1 个失败任务')
  await page.screenshot({ path: join(shotDir, `promotion-board-stopped-${again === '执行全部' ? 'run-all' : 'retry'}.png`) })

  if (again === '重试失败') {
    await page.locator('.task-board .task-list__retry').click()
    await expect.poll(status, { timeout: 10_000 }).toBe('待执行')
  }
  await page.locator('.task-board__run-all').click()
  await clockUntil(async () => (await posts()).length > before.posts, 'the post of the second run')
  await expect.poll(status, { timeout: 30_000 }).toBe('已完成')
  expect((await posts()).length).toBe(before.posts + 1)
  expect((await media()).length).toBe(before.media + 2)
  expect(problems).toEqual([])
  await page.close()
}, 240_000)

// Last: it leaves the page's WordPress settings on the forum type.
test('the forum boards of the real site are listed by their names as a reader sees them', async () => {
  const rendered = (await site.rest<{ title: { rendered: string } }>(`/wp/v2/forum_plate/${site.plateId}`)).title.rendered
  expect(rendered).toContain('&#')
  const { page, problems } = await openAppPage(browser, host, '/promotion-generator', '.promotion-settings', { roles: quark.roles })
  await page.locator('.promotion-settings__platform[data-platform="wordpress"]').click()
  const dialog = page.locator('.wp-modal')
  await dialog.locator('select').first().selectOption('forum')
  await dialog.getByTitle('刷新板块列表').click()
  const board = dialog.locator('option', { hasText: '音乐' })
  await expect.poll(() => board.count(), { timeout: 15_000 }).toBe(1)
  expect(await board.textContent()).toBe('板块 & “音乐”')
  await page.screenshot({ path: join(shotDir, 'promotion-forum-boards.png') })
  expect(problems).toEqual([])
  await page.close()
}, 60_000)
