// The promotion page's AI text and WordPress publishing in a real browser on
// the real clock: the served UI, the native chat-service fakes (`lumdra-fake
// ai`, called by the core) and the WordPress fake. A typed share link gets
// the fake's text from a DeepSeek and a Gemini model; a stop during a slow
// reply publishes nothing; the canned fallback copy is marked; a title of
// markup reaches WordPress escaped; the last result shows again after a
// restart; the media test goes to the core without a policy refusal; a stop
// soon after the start is taken.
import { join } from 'node:path'
import type { Browser, Page } from 'playwright-core'
import { afterAll, beforeAll, expect, test } from 'vitest'
import {
  launchBrowser,
  openAppPage,
  seedQuarkAccount,
  serveFakeQuarkDrive,
  serveFakeWordPressSite,
  shotDir,
  startFake,
  startHost,
  type Fake,
  type Host,
  type ServedFakeDrive,
  type ServedWordPress,
} from './harness'

const PUS = 'e2e-promo-ai'
const DEEPSEEK_TEXT = '深度求索写的推广文案：这次分享一个实用资源 ✨'
const GEMINI_TEXT = 'Gemini 写的推广文案：值得收藏的合集 📚'
const WORDPRESS = { username: 'editor', appPassword: 'abcd efgh ijkl' }

let quark: ServedFakeDrive
let ai: Fake
let wordpress: ServedWordPress
let host: Host
let browser: Browser

beforeAll(async () => {
  ;[quark, ai, wordpress] = await Promise.all([serveFakeQuarkDrive(), startFake('ai'), serveFakeWordPressSite()])
  host = await startHost({ endpoints: { roles: { ...quark.roles, ...ai.endpoints.roles } } })
  seedQuarkAccount(host, PUS, {
    featureSettings: {
      aiMaterial: {
        enableWatermark: false,
        enableAiContent: true,
        selectedTheme: 'rendered',
        enableWordPressPublish: true,
        wordpressConfig: { enablePublish: true, siteUrl: wordpress.address, ...WORDPRESS },
      },
    },
  })
  browser = await launchBrowser()
  await quark.control({ op: 'addUser', pus: PUS })
}, 60_000)

afterAll(async () => {
  await browser?.close()
  await host?.stop()
  await Promise.all([quark?.stop(), ai?.stop(), wordpress?.stop()])
})

/** The next replies of one chat service. */
async function script(order: Record<string, unknown>): Promise<void> {
  const reply = await fetch(`${ai.address}/__fake/answer`, { method: 'POST', body: JSON.stringify(order) })
  if (!reply.ok) throw new Error(`AI fake: ${await reply.text()}`)
}

const ownShare = (title: string) =>
  quark.control<{ shareUrl: string }>({ op: 'addOwnShare', pus: PUS, title, items: [{ name: title, size: 10 }, { name: '第2集.mp4', size: 20 }] })

const open = () => openAppPage(browser, host, '/promotion-generator', '.promotion-settings', { roles: quark.roles })

const toasts = (page: Page, type: 'error' | 'warning' | 'success') => page.locator(`.floating-message--${type} .floating-message__text`).allTextContents()
const runButton = (page: Page) => page.locator('.promotion-settings__run button').first()
const textBox = (page: Page) => page.locator('.promotion-preview__editor textarea')

async function chooseModel(page: Page, model: string, key: string) {
  await page.locator('.promotion-settings__section select').nth(1).selectOption(model)
  await page.locator('.promotion-settings__key input').fill(key)
}

async function runAndWaitIdle(page: Page) {
  const run = runButton(page)
  await expect.poll(() => run.textContent(), { timeout: 15_000 }).toContain('开始生成')
  await run.click()
  await expect.poll(() => run.textContent(), { timeout: 40_000 }).toContain('开始生成')
}

test('a typed share link gets the AI text of a DeepSeek and of a Gemini model, with no error', async () => {
  const share = await ownShare('合集 第1集.mp4')
  await script({ service: 'deepseek', content: DEEPSEEK_TEXT })
  await script({ service: 'gemini', content: GEMINI_TEXT })
  const { page, problems } = await open()
  await page.locator('.promotion-settings__share-link').fill(share.shareUrl)

  await chooseModel(page, 'deepseek-v4-flash', 'sk-e2e-deepseek')
  await runAndWaitIdle(page)
  await expect.poll(() => textBox(page).inputValue(), { timeout: 15_000 }).toBe(DEEPSEEK_TEXT)
  await page.screenshot({ path: join(shotDir, 'promotion-ai-deepseek.png') })

  await chooseModel(page, 'gemini-2.5-flash', 'gemini-e2e-key')
  await runAndWaitIdle(page)
  await expect.poll(() => textBox(page).inputValue(), { timeout: 15_000 }).toBe(GEMINI_TEXT)
  await page.screenshot({ path: join(shotDir, 'promotion-ai-gemini.png') })

  expect(await toasts(page, 'error')).toEqual([])
  expect(await page.locator('.promotion-preview__fallback').count()).toBe(0)
  const calls = (await ai.requests()) as unknown as { service: string; target: string; body: string }[]
  expect(calls.map((call) => call.service)).toEqual(['deepseek', 'gemini'])
  expect(JSON.parse(calls[0].body)).toMatchObject({ model: 'deepseek-v4-flash' })
  expect(calls[1].target).toBe('/v1beta/models/gemini-2.5-flash:generateContent?key=gemini-e2e-key')
  expect(problems).toEqual([])
  await page.close()
}, 120_000)

test('the canned copy after both Gemini connections failed is shown with its warning and its mark', async () => {
  const share = await ownShare('离线 合集.mp4')
  await script({ service: 'gemini', drop: true })
  const { page, problems } = await open()
  await page.locator('.promotion-settings__share-link').fill(share.shareUrl)
  await chooseModel(page, 'gemini-2.5-flash', 'gemini-e2e-key')
  await runAndWaitIdle(page)
  await expect.poll(() => toasts(page, 'warning'), { timeout: 15_000 }).toContain('网络连接失败，使用备用文案')
  expect(await textBox(page).inputValue()).toContain('离线 合集.mp4')
  await expect.poll(() => page.locator('.promotion-preview__fallback').textContent()).toContain('备用文案')
  await page.screenshot({ path: join(shotDir, 'promotion-ai-fallback.png') })
  expect(await toasts(page, 'error')).toEqual([])
  expect(problems).toEqual([])
  await page.close()
}, 120_000)

test('a stop during a slow AI reply publishes nothing when the reply comes', async () => {
  const share = await ownShare('停止 测试.mp4')
  await script({ service: 'deepseek', content: DEEPSEEK_TEXT, delayMs: 5_000 })
  const asked = (await ai.requests()).length
  const { page, problems } = await open()
  await page.locator('.promotion-settings__share-link').fill(share.shareUrl)
  // The picture on (WordPress takes only a post with a picture), published right after the text.
  await page.locator('.promotion-settings__picture-switch').check()
  await page.locator('.promotion-settings__theme').selectOption('rendered')
  await page.getByLabel('自动发布').check()
  await chooseModel(page, 'deepseek-v4-pro', 'sk-e2e-deepseek')
  const run = runButton(page)
  await expect.poll(() => run.textContent(), { timeout: 15_000 }).toContain('生成并发布')
  await run.click()
  await page.getByText('正在生成 AI 文案...').waitFor({ timeout: 40_000 })
  await page.locator('.promotion-settings__run button', { hasText: '停止' }).click()
  await expect.poll(() => run.textContent(), { timeout: 5_000 }).toContain('生成并发布')
  // The stop says so, as a stop in the picture step does.
  await expect.poll(() => toasts(page, 'error'), { timeout: 5_000 }).toEqual(['Generation failed: 已取消'])
  const stoppedAt = Date.now()
  // The reply lands 5 s after its request; the page gets well past it.
  await expect.poll(async () => (await ai.requests()).length, { timeout: 10_000 }).toBe(asked + 1)
  await new Promise((done) => setTimeout(done, Math.max(0, 9_000 - (Date.now() - stoppedAt))))
  expect(await wordpress.posts()).toEqual([])
  expect(await wordpress.media()).toEqual([])
  expect(await textBox(page).count()).toBe(0)
  await page.screenshot({ path: join(shotDir, 'promotion-ai-stopped.png') })
  // Nothing failed when the late reply came.
  expect((await toasts(page, 'error')).filter((text) => text !== 'Generation failed: 已取消')).toEqual([])
  expect(problems).toEqual([])
  await page.close()
}, 120_000)

test('a title of markup reaches WordPress escaped; the result shows again after a restart', async () => {
  const title = '<img src=x onerror=alert(1)>.mp4'
  const share = await ownShare(title)
  const { page, problems } = await open()
  await page.locator('.promotion-settings__share-link').fill(share.shareUrl)
  await page.locator('.promotion-settings__picture-switch').check()
  await page.locator('.promotion-settings__ai-switch').uncheck()
  await page.getByLabel('自动发布').uncheck()
  await page.locator('.promotion-settings__theme').selectOption('rendered')
  await runAndWaitIdle(page)
  await page.locator('img.promotion-preview__image').waitFor({ timeout: 40_000 })
  await page.locator('.promotion-preview__publish').click()
  await expect.poll(() => toasts(page, 'success'), { timeout: 30_000 }).toContain('Publish completed')
  const [post] = await wordpress.posts()
  expect(post.body.title).toBe('&lt;img src=x onerror=alert(1)&gt;.mp4')
  expect(String(post.body.content)).not.toContain('<img src=x')
  expect(await wordpress.media()).toHaveLength(1)
  // The picture's path is stored 300 ms after the run, written a second later.
  await new Promise((done) => setTimeout(done, 2_500))
  expect(problems).toEqual([])
  await page.close()

  const again = await open()
  await again.page.locator('img.promotion-preview__image').waitFor({ timeout: 15_000 })
  expect(await again.page.locator('.task-board').count()).toBe(0)
  await again.page.screenshot({ path: join(shotDir, 'promotion-ai-restored.png') })
  expect(again.problems).toEqual([])
  await again.page.close()
}, 120_000)

test("the WordPress media test uploads through the core with no refusal of the page's policy", async () => {
  const { page, problems } = await open()
  await page.locator('.promotion-settings__platform[data-platform="wordpress"]').click()
  const chooser = page.waitForEvent('filechooser')
  await page.getByText('选择文件测试上传').click()
  const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64')
  await (await chooser).setFiles({ name: 'cover.png', mimeType: 'image/png', buffer: png })
  await expect.poll(() => page.locator('.wp-modal__result').textContent(), { timeout: 15_000 }).toContain('文件上传成功')
  const media = await wordpress.media()
  expect(Buffer.from(media.at(-1)!.bytes, 'base64').equals(png)).toBe(true)
  expect(problems).toEqual([])
  await page.close()
}, 60_000)

test('a stop clicked 100, 300 or 600 ms after 生成并发布 is taken in whatever step it lands: that run publishes nothing, a run left alone publishes once', async () => {
  // Every AI reply comes 6 s after its request, so no run can reach its publishing before its stop,
  // however slow the machine; the stop may land in the check, the picture or the AI step.
  await script({ service: 'deepseek', content: DEEPSEEK_TEXT, delayMs: 6_000 })
  const { page, problems } = await open()
  await page.locator('.promotion-settings__picture-switch').check()
  await page.locator('.promotion-settings__ai-switch').check()
  await page.locator('.promotion-settings__theme').selectOption('rendered')
  await page.getByLabel('自动发布').check()
  await chooseModel(page, 'deepseek-v4-pro', 'sk-e2e-deepseek')
  const run = runButton(page)
  const titles = async () => ((await wordpress.posts()) as { body: { title: string } }[]).map((post) => post.body.title)
  const published = await titles()
  const pictures = (await wordpress.media()).length
  let whole = 0
  for (const delay of [100, 300, 600]) {
    const stopped = await ownShare(`停止于 ${delay}ms.mp4`)
    await page.locator('.promotion-settings__share-link').fill(stopped.shareUrl)
    await expect.poll(() => run.textContent(), { timeout: 15_000 }).toContain('生成并发布')
    await run.click()
    const clickedAt = Date.now()
    const stop = page.locator('.promotion-settings__run button', { hasText: '停止' })
    await stop.waitFor({ timeout: 5_000 })
    await new Promise((done) => setTimeout(done, Math.max(0, clickedAt + delay - Date.now())))
    await stop.click()
    await expect.poll(() => run.textContent(), { timeout: 10_000 }).toContain('生成并发布')
    // Taken as a stop, in any step: its own words, and no error line (checked at the end).
    await expect.poll(() => toasts(page, 'error'), { timeout: 15_000 }).toContain('Generation failed: 已取消')

    // A run left alone afterwards publishes; by the time its post is in, the stopped run, started earlier, would be too.
    const alone = await ownShare(`完整 ${delay}ms.mp4`)
    await page.locator('.promotion-settings__share-link').fill(alone.shareUrl)
    await run.click()
    published.push(`完整 ${delay}ms.mp4`)
    await expect.poll(async () => (await wordpress.posts()).length, { timeout: 40_000 }).toBe(published.length)
    await expect.poll(() => run.textContent(), { timeout: 15_000 }).toContain('生成并发布')
    expect(await titles(), `stop at ${delay} ms`).toEqual(published)
    expect(await wordpress.media()).toHaveLength(pictures + ++whole)
  }
  await page.screenshot({ path: join(shotDir, 'promotion-ai-stops.png') })
  expect(problems).toEqual([])
  await page.close()
}, 240_000)
