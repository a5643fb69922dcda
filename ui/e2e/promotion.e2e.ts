// The promotion page in a real browser, opened first at start-up: a foreign
// share on the served fake Quark drive is saved and shared again, the real
// painter of the core draws its picture and the page shows it; a replaced
// picture is written to a file; a double click starts one run.
import { existsSync, readFileSync, readdirSync } from 'node:fs'
import { join } from 'node:path'
import { expect, test } from 'vitest'
import { shotDir, useFakeQuarkSession } from './harness'

const PUS = 'e2e-promo'
const session = useFakeQuarkSession(PUS)

const ODD_NAMES = [
  '<b>粗体</b> & "引号" \'单引号\'.txt',
  '🎬 电影 合集 (2024) [1080p].mkv',
  `${'很长的文件名'.repeat(20)}.pdf`,
  '..\\..\\逃逸.zip',
  ' 前后空格 .doc ',
  '%s %d {资源标题}.txt',
  ...Array.from({ length: 6 }, (_, index) => `第${index + 1}集.mp4`),
]

const pictures = () => {
  const folder = join(session.host.home, 'com.lumdra.app', 'generated_images')
  return existsSync(folder) ? readdirSync(folder).sort() : []
}

test('a share link becomes a painted picture shown on the page; a replacement is written to a file', async () => {
  const share = await session.fake.control<{ shareUrl: string }>({
    op: 'addShare',
    title: '【精选】奇怪的<名字> & "资源"',
    items: ODD_NAMES.map((name, index) => ({ name, size: 1024 * (index + 1) })),
  })
  const { page, problems } = await session.open('/promotion-generator', '.promotion-settings')

  await page.locator('.promotion-settings__share-link').fill(share.shareUrl)
  await page.locator('.promotion-settings__watermark').fill('测试资源/www.lumdra.test')
  await page.locator('.promotion-settings__theme').selectOption('win10')
  const run = page.locator('.promotion-settings__run button').first()
  await expect.poll(() => run.textContent(), { timeout: 15_000 }).toContain('开始生成')
  await run.click()

  const image = page.locator('img.promotion-preview__image')
  await image.waitFor({ timeout: 40_000 }).catch(async (error) => {
    await page.screenshot({ path: join(shotDir, 'promotion-picture-failed.png') })
    throw new Error(`${String(error)}\n${problems.join('\n')}`)
  })
  expect(await image.getAttribute('src')).toMatch(/^data:image\/png;base64,iVBOR/)
  const size = await image.evaluate((img: HTMLImageElement) => [img.naturalWidth, img.naturalHeight])
  expect(size[0]).toBeGreaterThan(400)
  expect(size[1]).toBeGreaterThan(200)
  // The foreign share was saved into the user's drive and shared again; the field shows the new link.
  await expect.poll(() => page.locator('.promotion-settings__share-link').inputValue(), { timeout: 15_000 }).not.toBe(share.shareUrl)
  expect(await session.names('/Lumdra-ai自动推广功能转换结果')).toHaveLength(ODD_NAMES.length)
  await expect.poll(() => run.textContent(), { timeout: 15_000 }).toContain('开始生成')
  await page.screenshot({ path: join(shotDir, 'promotion-picture.png') })
  const painted = pictures()
  expect(painted).toHaveLength(1)

  // 替换图片: the chosen picture becomes a file of its own and the preview shows it.
  const replacement = join(session.host.home, 'com.lumdra.app', 'generated_images', painted[0])
  const bytes = readFileSync(replacement)
  await page.locator('.promotion-preview__replace-input').setInputFiles({ name: 'mine.png', mimeType: 'image/png', buffer: bytes })
  await expect.poll(() => pictures().filter((name) => name.startsWith('replaced_')), { timeout: 15_000 }).toHaveLength(1)
  const replaced = pictures().find((name) => name.startsWith('replaced_'))!
  expect(readFileSync(join(session.host.home, 'com.lumdra.app', 'generated_images', replaced)).equals(bytes)).toBe(true)

  expect(problems).toEqual([])
  await page.close()
}, 90_000)

test('a double click on the run button starts one run that finishes', async () => {
  const share = await session.fake.control<{ shareUrl: string }>({
    op: 'addOwnShare',
    pus: PUS,
    title: '我的分享',
    items: [{ name: 'a.mp4', size: 10 }, { name: 'b.mp4', size: 20 }],
  })
  const { page, problems } = await session.open('/promotion-generator', '.promotion-settings')
  await page.locator('.promotion-settings__share-link').fill(share.shareUrl)
  await page.locator('.promotion-settings__theme').selectOption('rendered')
  const before = pictures().length
  await page.locator('.promotion-settings__run button').first().dblclick()
  await expect.poll(() => pictures().length, { timeout: 40_000 }).toBe(before + 1)
  await expect.poll(() => page.locator('.promotion-settings__run button').first().textContent(), { timeout: 15_000 }).toContain('开始生成')
  await page.locator('img.promotion-preview__image').waitFor()
  // An own share keeps its link; one picture more.
  expect(await page.locator('.promotion-settings__share-link').inputValue()).toBe(share.shareUrl)
  expect(pictures().length).toBe(before + 1)
  await page.screenshot({ path: join(shotDir, 'promotion-own-share.png') })
  expect(problems).toEqual([])
  await page.close()
}, 90_000)
