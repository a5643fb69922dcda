// The Groups page on a Xunlei account: the page's calls go through the real
// core's signed chat request to the native Xunlei fake, and a message sent
// in a group is stored there.
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { expect, test } from 'vitest'
import { launchBrowser, pageUrl, shotDir, startFake, startHost, watchProblems } from './harness'

interface ChatGroup {
  records: { sender: string; content: string; class: number }[]
}

test('a Xunlei group loads and a sent message reaches the fake', async () => {
  const fake = await startFake('xunlei')
  const control = async <T>(path: string, body: unknown): Promise<T> =>
    (await (await fetch(`${fake.address}${path}`, { method: 'POST', body: JSON.stringify(body) })).json()) as T
  const tokens = await control<{ access_token: string; refresh_token: string; user_id: string }>('/__fake/tokens', {})
  const { group_id: gid } = await control<{ group_id: string }>('/__fake/chat', {
    op: 'addGroup',
    name: '迅雷分享群',
    members: [{ user_id: tokens.user_id, nickname: '群主' }, { user_id: '88', nickname: '阿明' }],
  })
  await control('/__fake/chat', { op: 'post', group_id: gid, sender: '88', content: '求一部纪录片' })

  const host = await startHost({ endpoints: fake.endpoints })
  const folder = join(host.home, 'com.lumdra.app', 'config')
  mkdirSync(folder, { recursive: true })
  const credential = JSON.stringify({
    accessToken: tokens.access_token,
    refreshToken: tokens.refresh_token,
    deviceId: 'e2e-device-0123456789abcdef0123456789ab',
    userId: tokens.user_id,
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
    const page = await browser.newPage({ viewport: { width: 1200, height: 860 } })
    await page.addInitScript(() => {
      localStorage.setItem('user_agreement_accepted', JSON.stringify({ accepted: true, version: '1.0.0', timestamp: '' }))
    })
    const problems = watchProblems(page)
    await page.goto(pageUrl(host, '/groups', fake.endpoints))
    await page.waitForSelector('.groups-page', { timeout: 15_000 })
    await page.click('.disk-selector [data-disk="xunlei"]')
    await page.getByRole('button', { name: '迅雷分享群' }).click()
    await page.getByText('求一部纪录片').waitFor({ timeout: 10_000 })
    await page.fill('.group-chat__composer input', '已上传，回复「领取 纪录片」')
    await page.keyboard.press('Enter')
    await expect
      .poll(async () => (await control<ChatGroup>('/__fake/chat', { op: 'group', group_id: gid })).records.map((r) => [r.sender, r.content, r.class]), {
        timeout: 10_000,
      })
      .toContainEqual([tokens.user_id, '已上传，回复「领取 纪录片」', 11])
    await page.locator('.chat-line.is-own:not(.is-pending)').getByText('已上传，回复「领取 纪录片」').waitFor({ timeout: 10_000 })
    await page.screenshot({ path: join(shotDir, 'groups-xunlei-chat.png') })

    await page.getByRole('button', { name: '群管理' }).click()
    await page.locator('.group-manager__list').getByText('阿明').waitFor()
    expect(await page.getByRole('button', { name: '公告' }).count()).toBe(1)
    expect(problems).toEqual([])
    await page.close()
  } finally {
    await browser.close()
    await host.stop()
    await fake.stop()
  }
})
