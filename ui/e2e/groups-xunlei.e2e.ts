// The Groups page on a Xunlei account: the page's calls go through the real
// core's signed chat request to the native Xunlei fake, a message sent in a
// group is stored there, and the keyword bot answers a request once.
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { expect, test } from 'vitest'
import type { Page } from 'playwright-core'
import { launchBrowser, openAppPage, shotDir, startFake, startHost, type Fake } from './harness'

interface ChatGroup {
  records: { sender: string; content: string; class: number }[]
}

type Tokens = { access_token: string; refresh_token: string; user_id: string }

const control = async <T>(fake: Fake, path: string, body: unknown): Promise<T> =>
  (await (await fetch(`${fake.address}${path}`, { method: 'POST', body: JSON.stringify(body) })).json()) as T

interface GroupSession {
  page: Page
  problems: string[]
  fake: Fake
  tokens: Tokens
  gid: string
  /** The group's records as the fake holds them. */
  records(): Promise<ChatGroup['records']>
}

/**
 * The Groups page on a Xunlei account of the fake, opened on a new group of
 * the account and member 88 ("阿明") that holds `first`; the credential
 * carries the user id only when `withUserId`.
 */
async function onXunleiGroup(
  options: { name: string; first: string; withUserId: boolean; bareReplies?: boolean },
  body: (session: GroupSession) => Promise<void>,
): Promise<void> {
  const fake = await startFake('xunlei')
  const tokens = await control<Tokens>(fake, '/__fake/tokens', {})
  const { group_id: gid } = await control<{ group_id: string }>(fake, '/__fake/chat', {
    op: 'addGroup',
    name: options.name,
    bare_replies: options.bareReplies === true,
    members: [{ user_id: tokens.user_id, nickname: '群主' }, { user_id: '88', nickname: '阿明' }],
  })
  await control(fake, '/__fake/chat', { op: 'post', group_id: gid, sender: '88', content: options.first })
  const host = await startHost({ endpoints: fake.endpoints })
  const folder = join(host.home, 'com.lumdra.app', 'config')
  mkdirSync(folder, { recursive: true })
  const credential = JSON.stringify({
    accessToken: tokens.access_token,
    refreshToken: tokens.refresh_token,
    deviceId: 'e2e-device-0123456789abcdef0123456789ab',
    ...(options.withUserId ? { userId: tokens.user_id } : {}),
  })
  const slots = Array.from({ length: 8 }, (_, index) => ({
    slotId: index + 1,
    isLoggedIn: index === 0,
    userInfo: index === 0 ? { name: '迅雷e2e' } : null,
    cookie: index === 0 ? credential : '',
  }))
  writeFileSync(join(folder, 'config.json'), JSON.stringify({ sensitiveData: { multiAccounts: { xunlei: { slots, activeSlotId: 1 } } } }))
  const browser = await launchBrowser()
  try {
    mkdirSync(shotDir, { recursive: true })
    const { page, problems } = await openAppPage(browser, host, '/groups', '.groups-page', fake.endpoints)
    await page.click('.disk-selector [data-disk="xunlei"]')
    await page.getByRole('button', { name: options.name }).click()
    const records = async () => (await control<ChatGroup>(fake, '/__fake/chat', { op: 'group', group_id: gid })).records
    await body({ page, problems, fake, tokens, gid, records })
    await page.close()
  } finally {
    await browser.close()
    await host.stop()
    await fake.stop()
  }
}

test('a Xunlei group loads and a sent message reaches the fake', async () => {
  await onXunleiGroup({ name: '迅雷分享群', first: '求一部纪录片', withUserId: true }, async ({ page, problems, tokens, records }) => {
    await page.getByText('求一部纪录片').waitFor({ timeout: 10_000 })
    await page.fill('.group-chat__composer input', '已上传，回复「领取 纪录片」')
    await page.keyboard.press('Enter')
    await expect
      .poll(async () => (await records()).map((r) => [r.sender, r.content, r.class]), { timeout: 10_000 })
      .toContainEqual([tokens.user_id, '已上传，回复「领取 纪录片」', 11])
    await page.locator('.chat-line.is-own:not(.is-pending)').getByText('已上传，回复「领取 纪录片」').waitFor({ timeout: 10_000 })
    await page.screenshot({ path: join(shotDir, 'groups-xunlei-chat.png') })

    await page.getByRole('button', { name: '群管理' }).click()
    await page.locator('.group-manager__list').getByText('阿明').waitFor()
    expect(await page.getByRole('button', { name: '公告' }).count()).toBe(1)
    expect(problems).toEqual([])
  })
})

// The bot polls every 6 s; for a minute after its answer it reads its own
// reply back at each poll, which carries no record id, and never answers it.
const QUIET_MS = 60_000
const REPLY = '求资源的朋友请看群公告'

test(
  'the keyword bot answers a request once on a group whose replies carry no record id, and stays quiet for a minute',
  async () => {
    await onXunleiGroup({ name: '资源互助群', first: '大家好', withUserId: false, bareReplies: true }, async ({ page, problems, fake, tokens, gid, records }) => {
      const ownReplies = async () => (await records()).filter((record) => record.sender === tokens.user_id).map((record) => record.content)
      const requests = async (method: string, path: string) =>
        (await fake.requests()).filter((request) => request.method === method && request.target.includes(path)).length
      await page.getByRole('button', { name: '关键词机器人' }).click()
      await page.getByPlaceholder('关键词').fill('求资源')
      // The reply holds the keyword: answered again, it would answer itself without end.
      await page.getByPlaceholder('自动回复内容').fill(REPLY)
      await page.getByRole('button', { name: '添加' }).click()
      await page.getByRole('button', { name: '启动机器人' }).click()
      await page.getByText('已建立基线（历史不回复）').waitFor({ timeout: 15_000 })

      await control(fake, '/__fake/chat', { op: 'post', group_id: gid, sender: '88', content: '求资源：纪录片合集' })
      await expect.poll(() => requests('POST', '/chitchat/group/record'), { timeout: 30_000, interval: 250 }).toBe(1)
      expect(await ownReplies()).toEqual([REPLY])
      await page.getByText(`已回复: ${REPLY}`).waitFor({ timeout: 10_000 })

      // Over the next minute, after each poll the bot makes, the group still holds the one answer.
      const polls = () => requests('GET', '/chitchat/group/sessions')
      const quietUntil = Date.now() + QUIET_MS
      let seen = await polls()
      let pollsSince = 0
      while (Date.now() < quietUntil) {
        await expect.poll(polls, { timeout: 20_000, interval: 500 }).toBeGreaterThan(seen)
        seen = await polls()
        pollsSince++
        expect(await ownReplies()).toEqual([REPLY])
      }
      expect(pollsSince).toBeGreaterThanOrEqual(5)
      expect(await page.getByText('命中「求资源」').count()).toBe(1)
      await page.screenshot({ path: join(shotDir, 'groups-xunlei-keyword-bot.png') })
      await page.getByRole('button', { name: '停止' }).click()
      expect(problems).toEqual([])
    })
  },
  QUIET_MS + 120_000,
)
