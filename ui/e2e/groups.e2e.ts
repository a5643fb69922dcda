// The Groups page in a real browser against the fake Quark drive: the
// account's groups load, a message sent in a group reaches the fake, the
// other tabs show their content, and the old paths land on the page.
import { join } from 'node:path'
import { expect, test } from 'vitest'
import { shotDir, useFakeQuarkSession } from './harness'

const OWNER = 'e2e-groups'
const s = useFakeQuarkSession(OWNER)

interface Conversation {
  messages: { content: string; send_user_id: string }[]
}

test('the groups page loads the account groups and sends a message into the fake', async () => {
  await s.fake.control({ op: 'addUser', pus: 'e2e-member' })
  const { convId } = await s.fake.control<{ convId: string }>({
    op: 'addConversation',
    name: '资源交流群',
    owner: OWNER,
    members: ['e2e-member'],
    names: { [OWNER]: '店主', 'e2e-member': '小明' },
  })
  await s.fake.control({ op: 'postMessage', convId, pus: 'e2e-member', content: '有新资源吗？<b>加粗</b>' })

  const { page, problems } = await s.open('/groups', '.groups-page')
  expect(await page.getByText('该功能尚未开放').count()).toBe(0)
  await page.click('.disk-selector [data-disk="quark"]')
  await page.getByRole('button', { name: '资源交流群' }).click()
  // Outside text is shown as text, never as markup.
  await page.getByText('有新资源吗？<b>加粗</b>').waitFor()
  expect(await page.locator('.chat-line__bubble b').count()).toBe(0)

  await page.fill('.group-chat__composer input', '有的，发「帮助」看玩法')
  await page.keyboard.press('Enter')
  await expect
    .poll(async () => (await s.fake.control<Conversation>({ op: 'conversation', convId })).messages.map((m) => m.content), { timeout: 10_000 })
    .toContain('有的，发「帮助」看玩法')
  await page.locator('.chat-line.is-own:not(.is-pending)').getByText('有的，发「帮助」看玩法').waitFor({ timeout: 10_000 })
  await page.locator('.groups-badge.is-live').getByText('实时').waitFor()
  await page.screenshot({ path: join(shotDir, 'groups-chat.png') })

  await page.getByRole('button', { name: '群管理' }).click()
  await page.locator('.group-manager__list').getByText('小明').waitFor()
  await page.screenshot({ path: join(shotDir, 'groups-manage.png') })

  await page.getByRole('button', { name: '关键词机器人' }).click()
  await page.getByText('暂无规则，添加一条「关键词 → 回复」。').waitFor()
  await page.screenshot({ path: join(shotDir, 'groups-keyword-bot.png') })

  await page.getByRole('button', { name: '私聊' }).click()
  await page.getByText('暂无私聊会话').waitFor()

  await page.getByRole('button', { name: '自动发货' }).click()
  await page.getByText('暂无日志。启动后这里显示收单 / 发货记录。').waitFor()
  await page.screenshot({ path: join(shotDir, 'groups-delivery-bot.png') })
  expect(problems).toEqual([])
  await page.close()
})

test.each(['/group-bot', '/auto-delivery-bot', '/xunlei-group'])('%s opens the groups page', async (route) => {
  const { page, problems } = await s.open(route, '.groups-page')
  expect(await page.evaluate(() => window.location.hash)).toBe('#/groups')
  expect(await page.getByText('该功能尚未开放').count()).toBe(0)
  expect(await page.locator('.groups-page__tab').allTextContents()).toEqual([' 群聊', ' 群管理', ' 关键词机器人', ' 私聊', ' 自动发货'])
  await page.screenshot({ path: join(shotDir, `groups-from-${route.slice(1)}.png`) })
  expect(problems).toEqual([])
  await page.close()
})
