// The promotion page opened first at start-up with stored settings, in a real
// browser: "复制图文" puts the picture and the text on the system clipboard as
// one item (read back through the page), and Ctrl+S in the AI text box writes
// the text to the store at once (checked on config.json with the page's clock
// stopped, so the page's own debounced save cannot be what wrote it).
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import type { Page } from 'playwright-core'
import { expect, test } from 'vitest'
import { pageUrl, shotDir, useFakeQuarkSession, watchProblems } from './harness'

const PUS = 'e2e-promo-copy'
const SAVED_TEXT = '上次保存的推广文案'

const appFolder = () => join(session.host.home, 'com.lumdra.app')
const savedLink = () => `${session.fake.roles.quark_pan}/s/e2ecopy00001`

const session = useFakeQuarkSession(PUS, () => ({
  featureSettings: {
    aiMaterial: {
      enableAiContent: true,
      enableWatermark: true,
      shareLink: savedLink(),
      previewContent: { shareLink: savedLink(), generatedContent: SAVED_TEXT, generatedImagePath: '' },
    },
  },
}))

const storedMaterial = (): Record<string, any> => {
  const file = JSON.parse(readFileSync(join(appFolder(), 'config', 'config.json'), 'utf8'))
  return file.featureSettings?.aiMaterial ?? {}
}

// The page with clipboard access and a clock the test can stop.
async function openPromotion(): Promise<{ page: Page; problems: string[] }> {
  const origin = new URL(session.host.url).origin
  const context = await session.browser.newContext({ viewport: { width: 1200, height: 860 } })
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin })
  const page = await context.newPage()
  await page.clock.install()
  await page.addInitScript(() => {
    localStorage.setItem('user_agreement_accepted', JSON.stringify({ accepted: true, version: '1.0.0', timestamp: '' }))
  })
  const problems = watchProblems(page)
  await page.goto(pageUrl(session.host, '/promotion-generator', { roles: session.fake.roles }))
  await page.waitForSelector('.promotion-settings', { timeout: 15_000 })
  return { page, problems }
}

interface Copied {
  types: string[]
  text: string
  width: number
  height: number
}

// What the clipboard holds: its one item's types, its text and its picture's size.
const readClipboard = (page: Page) =>
  page.evaluate(async (): Promise<Copied> => {
    const items = await navigator.clipboard.read()
    if (items.length !== 1) throw new Error(`clipboard holds ${items.length} items`)
    const [item] = items
    const text = await (await item.getType('text/plain')).text()
    const picture = await createImageBitmap(await item.getType('image/png'))
    return { types: [...item.types].sort(), text, width: picture.width, height: picture.height }
  })

const toasts = (page: Page) => page.locator('.floating-message__text').allTextContents()

test('stored settings come back; "复制图文" copies the picture and the text; Ctrl+S saves the edited text at once', async () => {
  const share = await session.fake.control<{ shareUrl: string }>({
    op: 'addOwnShare',
    pus: PUS,
    title: '合集',
    // The share reading takes the first entry's name as the title here.
    items: [{ name: '【合集】 复制 & <测试> 第1集.mp4', size: 10 }, { name: '第2集.mp4', size: 20 }],
  })
  const { page, problems } = await openPromotion()
  const link = page.locator('.promotion-settings__share-link')
  const ai = page.locator('.promotion-settings__ai-switch')
  // The page is the first one opened: what it shows is the stored record, not the defaults.
  await expect.poll(() => link.inputValue(), { timeout: 15_000 }).toBe(savedLink())
  expect(await ai.isChecked()).toBe(true)

  // A run with the AI text off keeps the stored text; the AI switch then shows it in the box.
  await link.fill(share.shareUrl)
  await ai.uncheck()
  await page.locator('.promotion-settings__theme').selectOption('rendered')
  const run = page.locator('.promotion-settings__run button').first()
  await expect.poll(() => run.textContent(), { timeout: 15_000 }).toContain('开始生成')
  await run.click()
  const image = page.locator('img.promotion-preview__image')
  await image.waitFor({ timeout: 40_000 }).catch(async (error) => {
    await page.screenshot({ path: join(shotDir, 'promotion-copy-failed.png') })
    throw new Error(`${String(error)}\n${problems.join('\n')}`)
  })
  await expect.poll(() => run.textContent(), { timeout: 15_000 }).toContain('开始生成')
  const size = await image.evaluate((img: HTMLImageElement) => ({ width: img.naturalWidth, height: img.naturalHeight }))
  expect(size.width).toBeGreaterThan(400)
  await ai.check()
  const box = page.locator('.promotion-preview__editor textarea')
  expect(await box.inputValue()).toBe(SAVED_TEXT)

  // One clipboard item: the painted picture and the title without its tag, the link and the text.
  await page.locator('.promotion-preview__copy-all').click()
  await expect.poll(() => toasts(page), { timeout: 15_000 }).toContain('图文已复制')
  expect(await readClipboard(page)).toEqual({
    types: ['image/png', 'text/plain'],
    text: `复制 & <测试> 第1集.mp4\n下载地址：${share.shareUrl}\n${SAVED_TEXT}`,
    ...size,
  })
  await page.screenshot({ path: join(shotDir, 'promotion-copied.png') })

  // The page's time stands still from here. The edit asks for the page's save 300 ms on;
  // Ctrl+S hands the text to the store at once, and the store writes 1 s after a change.
  // Without the flush the store would change only at 300 ms and write at 1.3 s.
  await page.clock.pauseAt(Date.now() + 60_000)
  await box.fill('改过的文案：第二版')
  await box.press('Control+s')
  await expect.poll(() => toasts(page)).toContain('Content saved')
  expect(storedMaterial().previewContent.generatedContent).toBe(SAVED_TEXT)
  await page.clock.runFor(1_000)
  await expect.poll(() => storedMaterial().previewContent?.generatedContent, { timeout: 10_000 }).toBe('改过的文案：第二版')
  expect(storedMaterial().previewContent.shareLink).toBe(share.shareUrl)
  expect(await box.evaluate((element) => element === document.activeElement)).toBe(false)
  await page.clock.resume()

  expect(problems).toEqual([])
  await page.context().close()
}, 90_000)
