// Auto-sync in a real browser: a Quark and a Xunlei task are created on the
// page and started; each goes "同步中", then "已完成", and the new files of
// its share land in its target folder. The Quark drive is served from
// ui/fakes/quark, the Xunlei services by the native fake (the core's share
// sync reaches it).
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import type { Page } from 'playwright-core'
import { afterAll, beforeAll, expect, test } from 'vitest'
import {
  answerSaves,
  fakeFolderNames,
  launchBrowser,
  openAppPage,
  serveFakeQuarkDrive,
  shotDir,
  startFake,
  startHost,
  type Fake,
  type Host,
  type ServedFakeDrive,
} from './harness'
import type { Browser } from 'playwright-core'

const PUS = 'e2e-sync'
let quark: ServedFakeDrive
let xunlei: Fake
let host: Host
let browser: Browser
let endpoints: { roles: Record<string, string> }
let xunleiSeed: { folder_id: string; access_token: string; refresh_token: string }

function seedAccounts(home: string): void {
  const folder = join(home, 'com.lumdra.app', 'config')
  mkdirSync(folder, { recursive: true })
  const slots = (first: { cookie: string; name: string; tokens?: Record<string, string> }) =>
    Array.from({ length: 8 }, (_, index) => ({
      slotId: index + 1,
      isLoggedIn: index === 0,
      userInfo: index === 0 ? { name: first.name } : null,
      cookie: index === 0 ? first.cookie : '',
      lastLoginTime: index === 0 ? new Date().toISOString() : null,
      ...(index === 0 ? first.tokens : {}),
    }))
  const credential = JSON.stringify({ accessToken: xunleiSeed.access_token, refreshToken: xunleiSeed.refresh_token, deviceId: 'e2e-device-0001', userId: 'xl-user-1' })
  const config = {
    globalSettings: { randomDelay: { min: 100, max: 200 } },
    sensitiveData: {
      multiAccounts: {
        quark: { slots: slots({ cookie: `__pus=${PUS}; __kp=k`, name: 'e2e' }), activeSlotId: 1 },
        xunlei: {
          slots: slots({ cookie: credential, name: 'fake-xunlei-user', tokens: { accessToken: xunleiSeed.access_token, refreshToken: xunleiSeed.refresh_token, deviceId: 'e2e-device-0001' } }),
          activeSlotId: 1,
        },
      },
    },
  }
  writeFileSync(join(folder, 'config.json'), JSON.stringify(config, null, 2))
}

beforeAll(async () => {
  quark = await serveFakeQuarkDrive()
  xunlei = await startFake('xunlei')
  const seeded = await fetch(`${xunlei.address}/__fake/seed-share`, {
    method: 'POST',
    body: JSON.stringify({ share_id: 'SYE2E', pass_code: 'q1', files: ['第01集.mkv', '第02集.mkv'], folder: '迅雷追更' }),
  })
  xunleiSeed = (await seeded.json()) as typeof xunleiSeed
  endpoints = { roles: { ...xunlei.endpoints.roles, ...quark.roles } }
  host = await startHost({ endpoints })
  seedAccounts(host.home)
  browser = await launchBrowser()
  mkdirSync(shotDir, { recursive: true })
  await quark.control({ op: 'addUser', pus: PUS })
}, 60_000)

afterAll(async () => {
  await browser?.close()
  await host?.stop()
  await xunlei?.stop()
  await quark?.stop()
})

const statuses = (page: Page) => page.locator('.task-list__row .task-list__status-text').allTextContents()

async function addTask(page: Page, link: string, target: string): Promise<void> {
  await page.locator('.auto-sync__link').fill(link)
  await page.locator('.auto-sync__target .folder-selector__path').fill(target)
  await page.locator('.auto-sync__frequency').selectOption('hourly')
  await page.locator('.auto-sync__submit').click()
  // The form empties once the task is stored.
  await expect.poll(() => page.locator('.auto-sync__link').inputValue()).toBe('')
}

// A click whose press and release land on two renders of the toolbar is no
// click at all; the menu is opened again until it shows, never toggled shut.
async function openMoreMenu(page: Page): Promise<void> {
  const startAll = page.locator('.auto-sync__start-all')
  await expect
    .poll(
      async () => {
        if (!(await startAll.isVisible())) await page.locator('.auto-sync__more').click()
        return startAll.isVisible()
      },
      { interval: 1000, timeout: 30_000 },
    )
    .toBe(true)
}

test('a Quark and a Xunlei task are created, started, run one after the other and save the new files', async () => {
  // Quark: a share saved by hand once into /同步, then grown by the sharer.
  const { fids } = await quark.control<{ fids: string[] }>({ op: 'addNodes', pus: PUS, parent: '0', items: [{ name: '同步', children: [] }] })
  const share = await quark.control<{ shareUrl: string; pwd_id: string; topFids: string[] }>({
    op: 'addShare',
    title: '连载',
    items: [{ name: '连载', children: [{ name: 'ep01.mp4', size: 1 }] }],
  })
  await quark.control({ op: 'saveByHand', pus: PUS, pwd_id: share.pwd_id, parent: fids[0] })
  await quark.control({ op: 'addToShare', pwd_id: share.pwd_id, parent: share.topFids[0], items: [{ name: 'ep02.mp4', size: 1 }, { name: 'ep03.mp4', size: 1 }] })

  const { page, problems } = await openAppPage(browser, host, '/sync', '.auto-sync', endpoints)
  await addTask(page, share.shareUrl, '/同步/连载')
  await expect.poll(() => statuses(page)).toEqual(['已暂停'])
  await addTask(page, `${xunlei.address}/s/SYE2E?pwd=q1`, xunleiSeed.folder_id)
  await expect.poll(() => statuses(page)).toEqual(['已暂停', '已暂停'])

  await openMoreMenu(page)
  await page.locator('.auto-sync__start-all').click()
  // One run at a time: the second task waits as "同步中" while the first runs and tidies.
  await expect.poll(() => statuses(page), { interval: 100 }).toContain('同步中')
  await page.screenshot({ path: join(shotDir, 'auto-sync-running.png') })
  await expect.poll(() => statuses(page), { timeout: 40_000 }).toEqual(['已完成', '已完成'])

  expect(await fakeFolderNames(quark, PUS, '/同步/连载')).toEqual(['ep01.mp4', 'ep02.mp4', 'ep03.mp4'])
  const saved = await (await fetch(`${xunlei.address}/__fake/children?parent=${xunleiSeed.folder_id}`)).json()
  expect([...(saved as string[])].sort()).toEqual(['第01集.mkv', '第02集.mkv'])
  const subs = await page.locator('.task-list__row .task-list__sub-status').allTextContents()
  expect(subs.every((text) => text.includes('新增'))).toBe(true)
  await page.screenshot({ path: join(shotDir, 'auto-sync-done.png') })
  expect(problems.filter((p) => !p.includes('/__lumdra/events?'))).toEqual([])
  await page.close()
}, 90_000)

test('the share folder picker lists a Quark share folder by folder and fills the sub-folder to sync', async () => {
  const share = await quark.control<{ shareUrl: string }>({
    op: 'addShare',
    title: '剧场',
    items: [{ name: '第一季', children: [{ name: '花絮', children: [] }, { name: 'e1.mp4', size: 1 }] }, { name: '第二季', children: [] }],
  })
  const { page, problems } = await openAppPage(browser, host, '/sync', '.auto-sync', endpoints)
  await page.locator('.auto-sync__link').fill(share.shareUrl)
  await page.locator('.share-folder-picker__browse').click()
  const folders = page.locator('.share-folder-picker__enter')
  await expect.poll(() => folders.allTextContents()).toEqual(['第一季', '第二季'].map((name) => ` ${name}`))
  await folders.first().click()
  await expect.poll(() => folders.allTextContents()).toEqual([' 花絮'])
  await page.screenshot({ path: join(shotDir, 'auto-sync-share-folder-picker.png') })
  await page.locator('.share-folder-picker__choose').click()
  await expect.poll(() => page.locator('.share-folder-picker__field').inputValue()).toBe('/第一季')
  expect(problems.filter((p) => !p.includes('/__lumdra/events?'))).toEqual([])
  await page.close()
}, 60_000)

test('a Quark group task is made from a collection posted in the group, started, and saves its new files', async () => {
  const { fids } = await quark.control<{ fids: string[] }>({ op: 'addNodes', pus: PUS, parent: '0', items: [{ name: '群同步', children: [] }] })
  const share = await quark.control<{ shareUrl: string; pwd_id: string; topFids: string[] }>({
    op: 'addShare',
    title: '新番',
    items: [{ name: '新番', children: [{ name: 'n01.mp4', size: 1 }] }],
  })
  await quark.control({ op: 'saveByHand', pus: PUS, pwd_id: share.pwd_id, parent: fids[0] })
  await quark.control({ op: 'addToShare', pwd_id: share.pwd_id, parent: share.topFids[0], items: [{ name: 'n02.mp4', size: 1 }] })
  const { convId } = await quark.control<{ convId: string }>({ op: 'addConversation', name: '追更群', owner: PUS, members: [] })
  await quark.control({ op: 'postShare', convId, pus: PUS, title: '新番', shareUrl: share.shareUrl })

  const { page, problems } = await openAppPage(browser, host, '/sync', '.auto-sync', endpoints)
  await page.locator('.auto-sync__mode[data-mode="group"]').click()
  await page.locator('.group-picker__drive[data-disk="quark"]').click()
  await page.locator('.group-picker__group', { hasText: '追更群' }).click()
  await page.locator('.group-picker__folder', { hasText: '新番' }).click()
  await page.screenshot({ path: join(shotDir, 'auto-sync-group-picker.png') })
  await page.locator('.group-picker__confirm').click()
  await expect.poll(() => page.locator('.group-picker__field').inputValue()).toBe('追更群 / 新番')
  await page.locator('.auto-sync__since').selectOption('7')
  await page.locator('.auto-sync__target .folder-selector__path').fill('/群同步/新番')
  await page.locator('.auto-sync__submit').click()

  const row = page.locator('.task-list__row', { hasText: '群组 · 追更群' })
  await expect.poll(() => row.locator('.task-list__status-text').textContent()).toBe('已暂停')
  await row.locator('.auto-sync__account').click()
  await page.locator('.auto-sync__menu-toggle').click()
  await expect.poll(() => row.locator('.task-list__status-text').textContent(), { timeout: 40_000 }).toBe('已完成')
  expect(await fakeFolderNames(quark, PUS, '/群同步/新番')).toEqual(['n01.mp4', 'n02.mp4'])
  await page.screenshot({ path: join(shotDir, 'auto-sync-group-done.png') })
  expect(problems.filter((p) => !p.includes('/__lumdra/events?'))).toEqual([])
  await page.close()
}, 90_000)

test('the group picker opens a collection folder by folder, and the task of the chosen sub-folder saves only its new files', async () => {
  const share = await quark.control<{ shareUrl: string; pwd_id: string; topFids: string[] }>({
    op: 'addShare',
    title: '剧场版',
    items: [{ name: '第一部', children: [{ name: '花絮', children: [] }, { name: 'm1.mp4', size: 1 }] }, { name: '第二部', children: [] }],
  })
  const { convId } = await quark.control<{ convId: string }>({ op: 'addConversation', name: '影迷群', owner: PUS, members: [] })
  await quark.control({ op: 'postShare', convId, pus: PUS, title: '剧场版', shareUrl: share.shareUrl })

  const { page, problems } = await openAppPage(browser, host, '/sync', '.auto-sync', endpoints)
  await page.locator('.auto-sync__mode[data-mode="group"]').click()
  await page.locator('.group-picker__drive[data-disk="quark"]').click()
  await page.locator('.group-picker__group', { hasText: '影迷群' }).click()
  const folders = page.locator('.group-picker__folder')
  await page.locator('.group-picker__folder', { hasText: '剧场版' }).dblclick()
  await expect.poll(() => folders.allTextContents()).toEqual(['第一部', '第二部'].map((name) => ` ${name}`))
  await expect.poll(() => page.locator('.group-picker__crumb').allTextContents()).toEqual(['影迷群', '剧场版'])
  await page.locator('.group-picker__folder', { hasText: '第一部' }).click()
  await expect.poll(() => page.locator('.group-picker__foot').textContent()).toContain('已选：第一部')
  await page.screenshot({ path: join(shotDir, 'auto-sync-group-folders.png') })
  await page.locator('.group-picker__confirm').click()
  await expect.poll(() => page.locator('.group-picker__field').inputValue()).toBe('影迷群 / 第一部')

  // Saved by hand once into /影迷同步; then the sharer adds files to both parts.
  const { fids } = await quark.control<{ fids: string[] }>({ op: 'addNodes', pus: PUS, parent: '0', items: [{ name: '影迷同步', children: [] }] })
  await quark.control({ op: 'saveByHand', pus: PUS, pwd_id: share.pwd_id, parent: fids[0] })
  await quark.control({ op: 'addToShare', pwd_id: share.pwd_id, parent: share.topFids[0], items: [{ name: 'm2.mp4', size: 1 }] })
  await quark.control({ op: 'addToShare', pwd_id: share.pwd_id, parent: share.topFids[1], items: [{ name: 'p2.mp4', size: 1 }] })
  await page.locator('.auto-sync__target .folder-selector__path').fill('/影迷同步/第一部')
  await page.locator('.auto-sync__submit').click()

  const row = page.locator('.task-list__row', { hasText: '群组 · 影迷群' })
  await expect.poll(() => row.locator('.task-list__status-text').textContent()).toBe('已暂停')
  await row.click({ button: 'right' })
  await expect.poll(() => page.locator('.auto-sync__menu-toggle').textContent()).toContain('启动任务')
  await page.locator('.auto-sync__menu-toggle').click()
  await expect.poll(() => row.locator('.task-list__status-text').textContent(), { timeout: 40_000 }).toBe('已完成')
  expect(await fakeFolderNames(quark, PUS, '/影迷同步/第一部')).toEqual(['m1.mp4', 'm2.mp4', '花絮'])
  expect(await fakeFolderNames(quark, PUS, '/影迷同步/第二部')).toEqual([])
  expect(await fakeFolderNames(quark, PUS, '/影迷同步')).toEqual(['第一部', '第二部'])
  await page.screenshot({ path: join(shotDir, 'auto-sync-group-subfolder-done.png') })
  expect(problems.filter((p) => !p.includes('/__lumdra/events?'))).toEqual([])
  await page.close()
}, 90_000)

test('its own JSON template downloads and imports; imported again, each task it has is skipped and counted', async () => {
  const { page, problems } = await openAppPage(browser, host, '/sync', '.auto-sync', endpoints)
  const rows = () => page.locator('.task-list__row').count()
  const before = await rows()
  const template = join(host.home, 'lumdra_自动同步任务导入模板.json')
  await answerSaves(page, [template])
  await page.getByRole('button', { name: '模板' }).click()
  await page.getByText('下载 JSON 模板').click()
  const toasts = () => page.locator('.floating-message__text').allTextContents()
  await expect.poll(toasts, { timeout: 15_000 }).toContain('模板已保存')
  // The template's Quark links on the Quark web host the page uses here, the fake's.
  const file = join(host.home, '导入模板.json')
  writeFileSync(file, readFileSync(template, 'utf8').replaceAll('https://pan.quark.cn', endpoints.roles.quark_pan))
  const picker = page.locator('.auto-sync input[type="file"]')
  await picker.setInputFiles(file)
  await expect.poll(toasts, { timeout: 15_000 }).toContain('成功导入 4 个任务')
  await expect.poll(rows, { timeout: 15_000 }).toBe(before + 4)
  await picker.setInputFiles(file)
  await expect.poll(toasts, { timeout: 15_000 }).toContain('没有新的任务，已跳过 4 个已存在的相同同步任务')
  expect(await rows()).toBe(before + 4)
  await page.screenshot({ path: join(shotDir, 'auto-sync-import.png') })
  expect(problems.filter((p) => !p.includes('/__lumdra/events?'))).toEqual([])
  await page.close()
}, 60_000)

test('a Xunlei task whose share answers one 503 fails that run in the drive words, stays on, and saves on the next run', async () => {
  const seeded = await fetch(`${xunlei.address}/__fake/seed-share`, {
    method: 'POST',
    body: JSON.stringify({ share_id: 'SYBUSY', pass_code: 'b2', files: ['忙01.mkv'], folder: '迅雷忙时' }),
  })
  const target = ((await seeded.json()) as { folder_id: string }).folder_id
  const busy = JSON.stringify({ error_description: '服务繁忙，请稍后再试' })
  await fetch(`${xunlei.address}/__fake/queue?path=${encodeURIComponent('/drive/v1/share')}&status=503`, { method: 'POST', body: busy })
  const saved = async () => [...((await (await fetch(`${xunlei.address}/__fake/children?parent=${target}`)).json()) as string[])]

  const { page, problems } = await openAppPage(browser, host, '/sync', '.auto-sync', endpoints)
  await addTask(page, `${xunlei.address}/s/SYBUSY?pwd=b2`, target)
  const row = page.locator('.task-list__row', { hasText: 'SYBUSY' })
  const menu = async (label: string) => {
    await row.click({ button: 'right' })
    await expect.poll(() => page.locator('.auto-sync__menu-toggle').textContent()).toContain(label)
    await page.locator('.auto-sync__menu-toggle').click()
  }
  await menu('启动任务')
  const sub = row.locator('.task-list__sub-status')
  await expect.poll(() => sub.textContent(), { timeout: 40_000 }).toContain('服务繁忙，请稍后再试')
  expect(await sub.textContent()).toContain('下次重试')
  expect(await sub.textContent()).not.toContain('链接已过期')
  expect(await saved()).toEqual([])
  await page.screenshot({ path: join(shotDir, 'auto-sync-busy-failed.png') })
  // Still on: its menu offers a stop, not a start.
  await row.click({ button: 'right' })
  await expect.poll(() => page.locator('.auto-sync__menu-toggle').textContent()).toContain('停止任务')
  await page.keyboard.press('Escape')

  // The next run (started again at once rather than an hour later) reads the share and saves it.
  await menu('停止任务')
  await menu('启动任务')
  await expect.poll(() => row.locator('.task-list__status-text').textContent(), { timeout: 40_000 }).toBe('已完成')
  expect(await saved()).toEqual(['忙01.mkv'])
  await page.screenshot({ path: join(shotDir, 'auto-sync-busy-then-saved.png') })
  expect(problems.filter((p) => !p.includes('/__lumdra/events?'))).toEqual([])
  await page.close()
}, 120_000)

test('a Quark task whose target folder sits past an empty root page that promises more fails and makes no second folder', async () => {
  // 120 entries first: the target folder is on page 2 of the root's listing.
  await quark.control({ op: 'addNodes', pus: PUS, parent: '0', items: Array.from({ length: 120 }, (_, i) => ({ name: `根-${String(i).padStart(3, '0')}.txt`, size: 1 })) })
  const { fids } = await quark.control<{ fids: string[] }>({ op: 'addNodes', pus: PUS, parent: '0', items: [{ name: '同步乙', children: [] }] })
  const share = await quark.control<{ shareUrl: string; pwd_id: string; topFids: string[] }>({
    op: 'addShare',
    title: '连载乙',
    items: [{ name: '连载乙', children: [{ name: 'b01.mp4', size: 1 }] }],
  })
  await quark.control({ op: 'saveByHand', pus: PUS, pwd_id: share.pwd_id, parent: fids[0] })
  await quark.control({ op: 'addToShare', pwd_id: share.pwd_id, parent: share.topFids[0], items: [{ name: 'b02.mp4', size: 1 }] })

  const { page } = await openAppPage(browser, host, '/sync', '.auto-sync', endpoints)
  await addTask(page, share.shareUrl, '/同步乙/连载乙')
  const row = page.locator('.task-list__row', { hasText: '同步乙' })
  await quark.control({ op: 'set', laterPages: 'empty' })
  try {
    await row.click({ button: 'right' })
    await expect.poll(() => page.locator('.auto-sync__menu-toggle').textContent()).toContain('启动任务')
    await page.locator('.auto-sync__menu-toggle').click()
    await expect.poll(() => row.locator('.task-list__status-text').allTextContents(), { timeout: 60_000 }).toEqual(['同步失败'])
  } finally {
    await quark.control({ op: 'set', laterPages: '' })
  }
  const root = await fakeFolderNames(quark, PUS, '/')
  expect(root.filter((name) => name === '同步乙')).toHaveLength(1)
  expect(await fakeFolderNames(quark, PUS, '/同步乙/连载乙')).toEqual(['b01.mp4'])
  await page.screenshot({ path: join(shotDir, 'auto-sync-cut-root.png') })
  await page.close()
}, 120_000)
