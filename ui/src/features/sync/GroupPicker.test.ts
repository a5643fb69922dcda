// The group picker over the Quark fake: the account's groups, a group's
// shared collections newest first, the confirmed choice with the task fields
// it sets, the group's watermark, and the refusals.
import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { installConfigService } from '../../config/access'
import { MemoryConfig } from '../../config/testing/memoryConfig'
import { driveModule, driveModulesBy } from '../../drives'
import { startFakeDrives, stopFakeDrives, type FakeDriveSession } from '../../drives/testing/fakeDrive'
import GroupPicker from './GroupPicker.vue'

let s: FakeDriveSession
let memory: MemoryConfig

beforeEach(() => {
  s = startFakeDrives()
  memory = new MemoryConfig()
  memory.signIn('quark', 1, s.cookie)
  installConfigService(memory)
})
afterEach(stopFakeDrives)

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
    expect(wrapper.emitted('pick')).toEqual([[{ drive: 'quark', gid: conv.conversation_id, groupName: '追更群', label: '追更群 / 旧番', config: { quarkShareUrl: older } }]])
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
