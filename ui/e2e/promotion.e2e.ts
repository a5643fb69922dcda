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

test('a batch of a few hundred imported tasks: scroll, open a generated task, retry a failed one; a double click mid-run starts no second batch', async () => {
  const share = await session.fake.control<{ shareUrl: string }>({
    op: 'addOwnShare',
    pus: PUS,
    title: '模板任务的分享',
    items: [{ name: '第一集.mp4', size: 10 }, { name: '第二集.mp4', size: 20 }],
  })
  const origin = new URL(share.shareUrl).origin
  const lines = [
    `${share.shareUrl} | xhs | 否 | 1`,
    `${origin}/s/missing0001 | 微博 | 是 | 1`,
    ...Array.from({ length: 298 }, (_, at) => `${origin}/s/batch${at + 2} | 小红书、微博 | ${at % 2 ? '否' : '是'} | ${5 + (at % 50)}`),
  ]
  // The earlier tests' last result may be restored in place of the board; the board is one click away.
  const { page, problems } = await session.open('/promotion-generator', '.task-board, .promotion-workspace__board')
  if (!(await page.locator('.task-board').isVisible())) await page.locator('.promotion-workspace__board').click()
  await page.locator('.task-board').waitFor()
  // The countdowns run on the page's clock, moved on by the test.
  await page.clock.install()
  await page.locator('.promotion-settings__watermark').fill('测试资源/www.lumdra.test')
  await page.locator('.promotion-settings__theme').selectOption('rendered')
  await page.locator('.task-board__file').setInputFiles({ name: 'batch.txt', mimeType: 'text/plain', buffer: Buffer.from(lines.join('\n')) })
  const subtitle = page.locator('.task-board .task-list__subtitle')
  await expect.poll(() => subtitle.textContent(), { timeout: 15_000 }).toBe('进度 0/300 (0%)')
  const rows = page.locator('.task-board .task-list__row')
  expect(await rows.count()).toBeLessThan(60)

  // Scrolled to the end, the last rows are drawn.
  const viewport = page.locator('.task-board .virtual-rows')
  await viewport.evaluate((element) => (element.scrollTop = element.scrollHeight))
  await page.locator('.task-board .task-list__row', { hasText: 'batch299' }).waitFor({ timeout: 10_000 })
  await page.screenshot({ path: join(shotDir, 'promotion-board-scrolled.png') })
  await viewport.evaluate((element) => (element.scrollTop = 0))
  await rows.first().waitFor()

  const before = pictures().length
  const runAll = page.locator('.task-board__run-all')
  await runAll.click()
  await expect.poll(() => page.locator('.task-board .task-list__stop').textContent(), { timeout: 10_000 }).toContain('停止执行')
  await runAll.dblclick({ force: true })
  const status = (at: number) => rows.nth(at).locator('.task-list__status-text').textContent()
  // Past the first task's minute, then the second's; each task runs after its countdown.
  for (let step = 0; step < 400 && (await status(1))?.trim() !== '失败'; step += 1) await page.clock.runFor(1000)
  expect((await status(0))?.trim()).toBe('待编辑')
  expect((await status(1))?.trim()).toBe('失败')
  await page.locator('.task-board .task-list__stop').click()
  await expect.poll(() => runAll.isDisabled(), { timeout: 10_000 }).toBe(false)
  // One picture painted: the failed link and the stopped batch painted none, the double click started nothing.
  expect(pictures().length).toBe(before + 1)
  expect((await status(2))?.trim()).toBe('待执行')
  await page.screenshot({ path: join(shotDir, 'promotion-board-batch.png') })

  // The generated task opens with its picture.
  await rows.nth(0).locator('.task-board__view').click()
  const image = page.locator('img.promotion-preview__image')
  await image.waitFor({ timeout: 10_000 })
  expect(await image.getAttribute('src')).toMatch(/^data:image\/png;base64,iVBOR/)
  expect(await page.locator('.promotion-workspace__link').textContent()).toBe(share.shareUrl)
  expect(await page.locator('.promotion-settings__share-link').inputValue()).toBe(share.shareUrl)
  await page.screenshot({ path: join(shotDir, 'promotion-board-opened.png') })

  // The failed task is retried from its row.
  await page.locator('.promotion-workspace__back').click()
  await rows.nth(1).locator('.task-board__retry').click()
  await expect.poll(() => page.locator('.promotion-workspace__hint').textContent(), { timeout: 10_000 }).toBe('任务已重置，等待重新执行')
  await page.locator('.promotion-workspace__back').click()
  await expect.poll(() => status(1).then((text) => text?.trim()), { timeout: 10_000 }).toBe('待执行')
  await page.screenshot({ path: join(shotDir, 'promotion-board-retried.png') })

  // The only complaints are those of the missing share.
  expect(problems.filter((line) => !line.includes('[Promotion][Generation]') && !line.includes('分享不存在'))).toEqual([])
  await page.close()
}, 180_000)
