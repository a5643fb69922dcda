// The share sub-folder picker over the Quark fake: the share's folders level
// by level, the pick with its path and id, the refusals.
import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { installConfigService } from '../../config/access'
import { MemoryConfig } from '../../config/testing/memoryConfig'
import { quarkSyncEngine } from '../../drives/quark/syncEngine'
import { startFakeDrives, stopFakeDrives, type FakeDriveSession } from '../../drives/testing/fakeDrive'
import ShareFolderPicker from './ShareFolderPicker.vue'

let s: FakeDriveSession
let memory: MemoryConfig

beforeEach(() => {
  s = startFakeDrives()
  memory = new MemoryConfig()
  memory.signIn('quark', 1, s.cookie)
  installConfigService(memory)
})
afterEach(stopFakeDrives)

function picker(link: string) {
  return mount(ShareFolderPicker, {
    props: { modelValue: '', link, extractCode: '', engine: quarkSyncEngine(), slotId: 1 },
    global: { stubs: { teleport: true } },
  })
}

const shown = (wrapper: ReturnType<typeof picker>) => wrapper.findAll('.share-folder-picker__enter').map((button) => button.text())

describe('the share folder picker', () => {
  it('lists only the sub-folders of each level and picks the current folder with its path and id', async () => {
    const share = s.quark.addShare({ title: '剧集', items: [{ name: '第一季', children: [{ name: '花絮', children: [] }, { name: 'e1.mp4', size: 1 }] }, { name: '说明.txt', size: 1 }] })
    const wrapper = picker(s.quark.shareUrl(share))
    await wrapper.find('.share-folder-picker__browse').trigger('click')
    await flushPromises()
    expect(wrapper.text()).toContain('选择要同步的文件夹')
    expect(shown(wrapper)).toEqual(['第一季'])
    expect(wrapper.find('.share-folder-picker__choose').attributes('disabled')).toBeDefined()
    expect(wrapper.text()).toContain('当前：分享根目录（= 整个分享）')

    await wrapper.find('.share-folder-picker__enter').trigger('click')
    await flushPromises()
    expect(shown(wrapper)).toEqual(['花絮'])
    expect(wrapper.text()).toContain('当前：/第一季')
    await wrapper.find('.share-folder-picker__choose').trigger('click')
    expect(wrapper.emitted('pick')).toEqual([[{ path: '/第一季', id: share.topFids[0] }]])
  })

  it('asks for a link first, and shows why a share cannot be read', async () => {
    const empty = picker('')
    await empty.find('.share-folder-picker__browse').trigger('click')
    expect(empty.text()).not.toContain('选择要同步的文件夹')

    memory.logoutFromSlot('quark', 1)
    const wrapper = picker(s.quark.shareUrl(s.quark.addShare({ title: 'x', items: [] })))
    await wrapper.find('.share-folder-picker__browse').trigger('click')
    await flushPromises()
    expect(wrapper.text()).toContain('请先登录夸克网盘账号')
  })
})
