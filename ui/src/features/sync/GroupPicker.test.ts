// The group picker over the Quark fake: the account's groups, a group's
// shared collections newest first, the confirmed choice with the task fields
// it sets, the group's watermark, and the refusals. Over the Quark and Baidu
// fakes: folders opened level by level and the fields of the chosen level.
import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { installConfigService } from '../../config/access'
import { MemoryConfig } from '../../config/testing/memoryConfig'
import { driveModule, driveModulesBy } from '../../drives'
import type { DiskType } from '../../config/driveIds'
import { startFakeDrives, stopFakeDrives, type FakeDriveSession } from '../../drives/testing/fakeDrive'
import { messageService } from '../../kit/notices'
import { recordNotices } from '../../tasks/testing/notices'
import GroupPicker from './GroupPicker.vue'

let s: FakeDriveSession
let memory: MemoryConfig

beforeEach(() => {
  s = startFakeDrives()
  memory = new MemoryConfig()
  memory.signIn('quark', 1, s.cookie)
  installConfigService(memory)
})
afterEach(() => {
  messageService.setMessageComponent(null)
  stopFakeDrives()
})

function picker() {
  return mount(GroupPicker, { props: { drives: [driveModule('quark')], label: '', drive: 'quark' } })
}

async function openQuark(wrapper: ReturnType<typeof picker>): Promise<void> {
  await wrapper.find('.group-picker__drive[data-disk="quark"]').trigger('click')
  await flushPromises()
}

function postShare(convId: string, title: string): string {
  const url = s.quark.shareUrl(s.quark.addShare({ title, items: [{ name: title, children: [] }] }))
  s.quark.groups.post(convId, 'u1', title, 3, { custom_extra: { share: { share_url: url, title } } })
  return url
}

describe('the group picker', () => {
  it('offers the drives whose engines run group tasks', () => {
    const offered = driveModulesBy('groups').filter((module) => module.autoSync?.runGroup && module.groups)
    expect(offered.map((module) => module.catalogue.shortName)).toEqual(['夸克', '百度', '迅雷'])
    expect(offered.every((module) => module.autoSync?.groupFolders && module.autoSync.groupHead)).toBe(true)
  })

  it('reads the folders with the account the groups were listed with, after the active slot changes', async () => {
    s.quark.addUser('u2')
    memory.signIn('quark', 2, '__pus=u2; __kp=k')
    memory.switchSlot('quark', 1)
    const conv = s.quark.groups.addConversation({ name: '追更群', owner: 'u1' })
    postShare(conv.conversation_id, '新番')
    const wrapper = picker()
    await openQuark(wrapper)
    memory.switchSlot('quark', 2)
    await wrapper.findAll('.group-picker__group')[0].trigger('click')
    await flushPromises()
    expect(wrapper.findAll('.group-picker__folder').map((button) => button.text())).toEqual(['新番'])
  })

  it('lists the groups, then a group shares newest first, and confirms one with its task fields', async () => {
    const conv = s.quark.groups.addConversation({ name: '追更群', owner: 'u1' })
    s.quark.groups.addConversation({ name: '', owner: 'u1' })
    const older = postShare(conv.conversation_id, '旧番')
    s.quark.groups.post(conv.conversation_id, 'u1', '大家好')
    postShare(conv.conversation_id, '新番')
    const wrapper = picker()
    await openQuark(wrapper)
    expect(wrapper.text()).toContain('夸克群组（点群进合集）')
    const groups = wrapper.findAll('.group-picker__group')
    expect(groups.map((button) => button.text())).toEqual(['追更群', '群 conv-2'])

    await groups[0].trigger('click')
    await flushPromises()
    const folders = wrapper.findAll('.group-picker__folder')
    expect(folders.map((button) => button.text())).toEqual(['新番', '旧番'])
    expect(wrapper.text()).toContain('单击选文件夹，双击进下级')
    expect(wrapper.find('.group-picker__confirm').attributes('disabled')).toBeDefined()
    await folders[1].trigger('click')
    expect(wrapper.text()).toContain('已选：旧番')
    await wrapper.find('.group-picker__confirm').trigger('click')
    expect(wrapper.emitted('pick')).toEqual([[{ drive: 'quark', gid: conv.conversation_id, groupName: '追更群', label: '追更群 / 旧番', config: {}, state: { quarkShareUrl: older } }]])
    expect(wrapper.find('.group-picker__drop').exists()).toBe(false)

    // A new task starts above every share already posted.
    const shares = conv.messages.filter((message) => message.msg_type === 3).map((message) => Number(message.msg_pos))
    expect(await driveModule('quark').autoSync!.groupWatermark!(1, conv.conversation_id)).toBe(Math.max(...shares))
  })

  it('closes when its drive is clicked again and says why no group is shown', async () => {
    const wrapper = picker()
    await openQuark(wrapper)
    expect(wrapper.text()).toContain('未发现群组')
    await openQuark(wrapper)
    expect(wrapper.find('.group-picker__drop').exists()).toBe(false)

    memory.logoutFromSlot('quark', 1)
    await openQuark(wrapper)
    expect(wrapper.text()).toContain('请先登录夸克网盘账号')
    expect(wrapper.findAll('.group-picker__group')).toHaveLength(0)
  })
})

describe('opening group folders', () => {
  const SEASONS = [{ name: '第一季', children: [{ name: '花絮', children: [] }, { name: 'e1.mp4', size: 1 }] }, { name: '说明.txt', size: 1 }]

  /** One group sharing the folder "剧集"; answers the group and the fields a task on "剧集/第一季" keeps. */
  const setups: Record<'quark' | 'baidu', () => { gid: string; group: string; chosen: { config: Record<string, unknown>; state?: Record<string, unknown> } }> = {
    quark: () => {
      const conv = s.quark.groups.addConversation({ name: '追更群', owner: 'u1' })
      const share = s.quark.addShare({ title: '剧集', items: SEASONS })
      const url = s.quark.shareUrl(share)
      s.quark.groups.post(conv.conversation_id, 'u1', '剧集', 3, { custom_extra: { share: { share_url: url, title: '剧集' } } })
      return { gid: conv.conversation_id, group: '追更群', chosen: { config: { sourceSharePath: '/剧集/第一季' }, state: { quarkShareUrl: url, quarkFolderFid: share.topFids[0] } } }
    },
    baidu: () => {
      memory.signIn('baidu', 1, s.baiduUser.cookie)
      const sharer = s.baidu.addUser('u2')
      const group = s.baidu.groups.addGroup({ name: '百度资源群', owner: sharer.uk, members: [s.baiduUser.uk] })
      s.baidu.addNodes(sharer.uk, '/剧集', SEASONS)
      s.baidu.groups.shareFiles(group.gid, sharer.uk, ['/剧集'])
      return { gid: group.gid, group: '百度资源群', chosen: { config: { sourceSharePath: '/剧集/第一季' } } }
    },
  }

  async function openGroup(disk: DiskType) {
    const wrapper = mount(GroupPicker, { props: { drives: [driveModule(disk)], label: '', drive: disk } })
    await wrapper.find(`.group-picker__drive[data-disk="${disk}"]`).trigger('click')
    await flushPromises()
    await wrapper.find('.group-picker__group').trigger('click')
    await flushPromises()
    return wrapper
  }

  const names = (wrapper: ReturnType<typeof picker>) => wrapper.findAll('.group-picker__folder').map((button) => button.text())
  const crumbs = (wrapper: ReturnType<typeof picker>) => wrapper.findAll('.group-picker__crumb').map((button) => button.text())
  const folder = (wrapper: ReturnType<typeof picker>, name: string) => wrapper.findAll('.group-picker__entry').find((entry) => entry.find('.group-picker__folder').text() === name)!

  it.each(['quark', 'baidu'] as const)('%s: a double click opens a folder, the breadcrumb goes back, and the choice keeps the fields of its level', async (disk) => {
    const { gid, group, chosen } = setups[disk]()
    const wrapper = await openGroup(disk)
    expect(names(wrapper)).toEqual(['剧集'])
    expect(crumbs(wrapper)).toEqual([group])

    await folder(wrapper, '剧集').find('.group-picker__folder').trigger('click')
    await folder(wrapper, '剧集').find('.group-picker__folder').trigger('dblclick')
    await flushPromises()
    expect(names(wrapper)).toEqual(['第一季'])
    expect(crumbs(wrapper)).toEqual([group, '剧集'])
    expect(wrapper.text()).toContain('已选：剧集')

    // The arrow opens too; a folder without sub-folders says so.
    expect(folder(wrapper, '第一季').find('.group-picker__enter').attributes('title')).toBe('双击进入')
    await folder(wrapper, '第一季').find('.group-picker__enter').trigger('click')
    await flushPromises()
    expect(names(wrapper)).toEqual(['花絮'])
    await folder(wrapper, '花絮').find('.group-picker__enter').trigger('click')
    await flushPromises()
    expect(names(wrapper)).toEqual([])
    expect(wrapper.text()).toContain('该目录下没有子文件夹')
    expect(crumbs(wrapper)).toEqual([group, '剧集', '第一季', '花絮'])

    await wrapper.findAll('.group-picker__crumb')[1].trigger('click')
    await flushPromises()
    expect(crumbs(wrapper)).toEqual([group, '剧集'])
    expect(names(wrapper)).toEqual(['第一季'])
    await folder(wrapper, '第一季').find('.group-picker__folder').trigger('click')
    expect(wrapper.text()).toContain('已选：第一季')
    await wrapper.find('.group-picker__confirm').trigger('click')
    expect(wrapper.emitted('pick')).toEqual([[{ drive: disk, gid, groupName: group, label: `${group} / 第一季`, ...chosen }]])
  })

  it('stays on its level when a folder cannot be opened, and goes back to the group list', async () => {
    setups.baidu()
    const notices = recordNotices()
    const wrapper = await openGroup('baidu')
    s.baidu.failNext('/mbox/msg/shareinfo', 1, 500, { errno: 500 })
    await folder(wrapper, '剧集').find('.group-picker__enter').trigger('click')
    await flushPromises()
    expect(notices).toContainEqual({ type: 'error', text: '打开群文件夹失败' })
    expect(names(wrapper)).toEqual(['剧集'])
    expect(crumbs(wrapper)).toEqual(['百度资源群'])

    await folder(wrapper, '剧集').find('.group-picker__enter').trigger('click')
    await flushPromises()
    expect(names(wrapper)).toEqual(['第一季'])
    await wrapper.find('.group-picker__back').trigger('click')
    expect(wrapper.findAll('.group-picker__group').map((button) => button.text())).toEqual(['百度资源群'])
  })
})
