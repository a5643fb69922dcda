// The auto-sync task list as a user meets it with hundreds of tasks: the
// header counts the started ones, the list scrolls, a right click anywhere on
// a row opens its menu inside the window, each row's account button shows the
// drive and slot, and a task started by a double click, then stopped and
// started again mid-run, saves each new file once.
import { join } from 'node:path'
import type { Page } from 'playwright-core'
import { expect, test } from 'vitest'
import { shotDir, useFakeQuarkSession } from './harness'

const PUS = 'e2e-sync-list'
const ODD_NAMES = [
  '<b>粗体</b> & "引号"',
  '🎬 连载 第二季',
  'مرحبا بالعالم',
  '  前后空格  ',
  `很长的名字${'很长'.repeat(40)}`,
  'a/b\\c:d*e?f',
]
const COUNT = 360

/** Stored tasks of shares that are never run: odd names, slots 1 (signed in), 3 (signed out) and none. */
function storedTasks(): Record<string, unknown>[] {
  return Array.from({ length: COUNT }, (_, index) => ({
    id: `task_seed_${index}`,
    name: `同步任务 ${index}`,
    type: 'sync',
    enabled: false,
    diskType: 'quark',
    schedule: { type: 'interval', value: '86400000' },
    status: 'pending',
    config: {
      shareUrl: `https://pan.quark.cn/s/seed${index}`,
      folderPath: '/',
      targetPath: `/追更/${index}`,
      frequency: 'daily',
      remark: index < ODD_NAMES.length ? ODD_NAMES[index] : `任务 ${index}`,
      ...([{ slotId: 1 }, { slotId: 3 }, {}][index % 3] ?? {}),
    },
  }))
}

const quark = useFakeQuarkSession(PUS, () => ({ scheduledTasks: storedTasks() }))

const subtitle = (page: Page) => page.locator('.task-list__subtitle').textContent()
const menuHead = (page: Page) => page.locator('.auto-sync__menu-head').textContent()

async function scrollListTo(page: Page, where: 'top' | 'bottom'): Promise<void> {
  await page.locator('.task-list__rows').evaluate((element, to) => {
    element.scrollTop = to === 'top' ? 0 : element.scrollHeight
  }, where)
}

test('hundreds of tasks scroll, open their row menu at a right click and start once on a double click', async () => {
  const { page, problems } = await quark.open('/sync', '.auto-sync')
  await expect.poll(() => subtitle(page)).toBe(`进行中 0/${COUNT} (0%)`)
  // Windowed: far fewer rows than tasks are in the document.
  expect(await page.locator('.task-list__row').count()).toBeLessThan(60)
  const rowOf = (index: number) => page.locator(`.task-list__row[data-task-id="task_seed_${index}"]`)

  // Odd names show as text, whole in the menu head.
  expect((await rowOf(0).locator('.task-list__name').textContent())?.trim()).toBe(ODD_NAMES[0])
  await rowOf(4).locator('.task-list__status').click({ button: 'right' })
  expect(await menuHead(page)).toBe(ODD_NAMES[4])
  await page.keyboard.press('Escape')
  await expect.poll(() => page.locator('.auto-sync__menu').count()).toBe(0)

  // The account buttons: slot badge, greyed when signed out, the whole account in the tooltip.
  const account = (index: number) => rowOf(index).locator('.auto-sync__account')
  expect(await account(1).locator('.auto-sync__account-slot').textContent()).toBe('3')
  expect(await account(1).getAttribute('class')).toContain('auto-sync__account--signed-out')
  expect(await account(1).getAttribute('title')).toBe('夸克 · 账号3 · 账号3（未登录）\n左键/右键打开操作菜单')
  expect(await account(2).locator('.auto-sync__account-slot').textContent()).toBe('?')
  expect(await account(3).getAttribute('title')).toBe('夸克 · 账号1 · e2e（已登录）\n左键/右键打开操作菜单')
  const box = await account(3).boundingBox()
  expect([Math.round(box!.width), Math.round(box!.height)]).toEqual([30, 26])
  await page.screenshot({ path: join(shotDir, 'auto-sync-list-accounts.png') })

  // The end of the list: the last row's menu opens near the window's corner and stays inside it.
  await scrollListTo(page, 'bottom')
  const last = rowOf(COUNT - 1)
  await expect.poll(() => last.count()).toBe(1)
  const lastBox = (await last.boundingBox())!
  await page.mouse.click(lastBox.x + lastBox.width - 4, lastBox.y + lastBox.height - 4, { button: 'right' })
  expect(await menuHead(page)).toBe(`任务 ${COUNT - 1}`)
  const menu = (await page.locator('.auto-sync__menu').boundingBox())!
  const viewport = page.viewportSize()!
  expect(menu.x + menu.width).toBeLessThanOrEqual(viewport.width - 8)
  expect(menu.y + menu.height).toBeLessThanOrEqual(viewport.height - 8)
  await page.screenshot({ path: join(shotDir, 'auto-sync-list-row-menu.png') })
  // Scrolling the list closes it.
  await page.mouse.move(lastBox.x + 40, lastBox.y - 200)
  await page.mouse.wheel(0, -300)
  await expect.poll(() => page.locator('.auto-sync__menu').count()).toBe(0)

  // A real task, added through the form, runs once even when its start is double-clicked.
  const { fids } = await quark.fake.control<{ fids: string[] }>({ op: 'addNodes', pus: PUS, parent: '0', items: [{ name: '列表同步', children: [] }] })
  const share = await quark.fake.control<{ shareUrl: string; pwd_id: string; topFids: string[] }>({
    op: 'addShare',
    title: '长篇',
    items: [{ name: '长篇', children: [{ name: 'p01.mp4', size: 1 }] }],
  })
  await quark.fake.control({ op: 'saveByHand', pus: PUS, pwd_id: share.pwd_id, parent: fids[0] })
  await quark.fake.control({ op: 'addToShare', pwd_id: share.pwd_id, parent: share.topFids[0], items: [{ name: 'p02.mp4', size: 1 }] })
  await page.locator('.auto-sync__link').fill(share.shareUrl)
  await page.locator('.auto-sync__target .folder-selector__path').fill('/列表同步/长篇')
  await page.locator('.auto-sync__remark').fill('真实任务')
  await page.locator('.auto-sync__submit').click()
  await expect.poll(() => subtitle(page)).toBe(`进行中 0/${COUNT + 1} (0%)`)

  await scrollListTo(page, 'bottom')
  const real = page.locator('.task-list__row', { hasText: '真实任务' })
  await expect.poll(() => real.count()).toBe(1)
  await real.locator('.task-list__new-name').click({ button: 'right' })
  expect(await page.locator('.auto-sync__menu-toggle').textContent()).toContain('启动任务')
  await page.locator('.auto-sync__menu-toggle').dblclick()
  await expect.poll(() => subtitle(page)).toBe(`进行中 1/${COUNT + 1} (0%)`)

  // Mid-run its menu offers to stop it; stopped and started again, it still saves each file once.
  const toggle = page.locator('.auto-sync__menu-toggle')
  await real.locator('.task-list__status').click({ button: 'right' })
  expect(await toggle.textContent()).toContain('停止任务')
  await toggle.click()
  await expect.poll(() => subtitle(page)).toBe(`进行中 0/${COUNT + 1} (0%)`)
  await real.locator('.task-list__status').click({ button: 'right' })
  expect(await toggle.textContent()).toContain('启动任务')
  await toggle.click()
  await expect.poll(() => real.locator('.task-list__status-text').textContent(), { timeout: 40_000 }).toBe('已完成')
  expect(await quark.names('/列表同步/长篇')).toEqual(['p01.mp4', 'p02.mp4'])
  expect(await subtitle(page)).toBe(`进行中 1/${COUNT + 1} (0%)`)
  await page.screenshot({ path: join(shotDir, 'auto-sync-list-done.png') })
  expect(problems.filter((p) => !p.includes('/__lumdra/events?'))).toEqual([])
  await page.close()
}, 120_000)
