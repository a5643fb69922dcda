// The share sub-folder picker over the Quark fake: the share's folders level
// by level, the pick with its path and id, the refusals. Over the Baidu fake:
// the account's bdstoken read once, and a share that needs a signed-in
// account tried again after the sign-in is offered.
import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { registerBaiduCookieOpener } from '../../drives/baidu/baiduCookieGuard'
import { baiduSyncEngine } from '../../drives/baidu/syncEngine'
import { installConfigService } from '../../config/access'
import { MemoryConfig } from '../../config/testing/memoryConfig'
import { quarkSyncEngine } from '../../drives/quark/syncEngine'
import { xunleiSyncEngine } from '../../drives/xunlei/syncEngine'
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
afterEach(() => {
  registerBaiduCookieOpener(null)
  stopFakeDrives()
})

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

describe('the share folder picker on a Xunlei share', () => {
  it('says when the core cut a level short, beside the folders it did list', async () => {
    memory.signIn('xunlei', 1, '{"accessToken":"a","deviceId":"d"}')
    s.ipc.reply('xunlei_share_list', () => ({
      success: true,
      message: '分享列表已截断: 仅返回前 20000 项',
      files: [{ id: 'd1', name: '第一季', is_dir: true, size: '0', modified_time: '' }],
      pass_code_token: '',
    }))
    const wrapper = mount(ShareFolderPicker, {
      props: { modelValue: '', link: 'https://pan.example/s/X1', extractCode: '', engine: xunleiSyncEngine(), slotId: 1 },
      global: { stubs: { teleport: true } },
    })
    await wrapper.find('.share-folder-picker__browse').trigger('click')
    await flushPromises()
    expect(shown(wrapper)).toEqual(['第一季'])
    expect(wrapper.find('.share-folder-picker__note--warning').text()).toBe('分享列表已截断: 仅返回前 20000 项')
  })
})

describe('the share folder picker on a Baidu share', () => {
  const SEASONS = [{ name: '剧集', children: [{ name: '第一季', children: [{ name: 'e1.mp4', size: 1 }] }, { name: '说明.txt', size: 1 }] }]

  function baiduPicker(link: string) {
    return mount(ShareFolderPicker, {
      props: { modelValue: '', link, extractCode: '', engine: baiduSyncEngine(), slotId: 1 },
      global: { stubs: { teleport: true } },
    })
  }

  async function browse(wrapper: ReturnType<typeof baiduPicker>): Promise<void> {
    await wrapper.find('.share-folder-picker__browse').trigger('click')
    await flushPromises()
  }

  it('lists a share only signed-in accounts may read with the account bdstoken, read once per browse', async () => {
    memory.signIn('baidu', 1, s.baiduUser.cookie)
    const share = s.baidu.addShare({ items: SEASONS, signInOnly: true })
    const wrapper = baiduPicker(s.baidu.shareUrl(share))
    await browse(wrapper)
    expect(shown(wrapper)).toEqual(['剧集'])
    await wrapper.find('.share-folder-picker__enter').trigger('click')
    await flushPromises()
    expect(shown(wrapper)).toEqual(['第一季'])
    const reads = s.baidu.calls('/api/gettemplatevariable')
    expect(reads.map((request) => request.query.fields)).toEqual(['["bdstoken"]'])
    expect(s.baidu.calls('/share/list').every((request) => request.query.bdstoken === s.baiduUser.bdstoken)).toBe(true)
  })

  it('keeps the account it opened with when the active slot changes between levels', async () => {
    const other = s.baidu.addUser('u2')
    memory.signIn('baidu', 1, s.baiduUser.cookie)
    memory.signIn('baidu', 2, other.cookie)
    const share = s.baidu.addShare({ items: SEASONS, signInOnly: true })
    const wrapper = baiduPicker(s.baidu.shareUrl(share))
    await browse(wrapper)
    await wrapper.setProps({ slotId: 2 })
    await wrapper.find('.share-folder-picker__enter').trigger('click')
    await flushPromises()
    expect(shown(wrapper)).toEqual(['第一季'])
    const lists = s.baidu.calls('/share/list')
    expect(lists.length).toBeGreaterThan(1)
    expect(lists.every((request) => (request.headers.cookie ?? request.headers.Cookie ?? '').includes(s.baiduUser.bduss))).toBe(true)
  })

  it.each([
    ['signs in and lists the share', true, true, null],
    ['says the share needs a signed-in account when the sign-in is declined', false, false, '访问此分享链接需要登录百度网盘账号'],
    ['says the link may be dead when the second try fails too', true, false, '访问失败，可能链接已失效'],
  ] as const)('without a signed-in account: %s', async (_name, accepted, signsIn, failure) => {
    const reasons: unknown[][] = []
    registerBaiduCookieOpener(async (reason, slotId) => {
      reasons.push([reason, slotId])
      if (signsIn) memory.signIn('baidu', 1, s.baiduUser.cookie)
      return accepted
    })
    const share = s.baidu.addShare({ items: SEASONS, signInOnly: true })
    const wrapper = baiduPicker(s.baidu.shareUrl(share))
    await browse(wrapper)
    expect(reasons).toEqual([['访问限制分享链接', 1]])
    if (failure) {
      expect(wrapper.find('.share-folder-picker__note--error').text()).toBe(failure)
      expect(shown(wrapper)).toEqual([])
    } else {
      expect(shown(wrapper)).toEqual(['剧集'])
    }
  })

  it.each([
    ['a link it cannot read', false, (): string => 'https://pan.baidu.com/share/link-without-id', '无法解析分享链接'],
    ['an account that is signed in', true, (): string => s.baidu.shareUrl(s.baidu.addShare({ items: SEASONS, state: 'cancelled' })), '获取分享根目录失败（链接失效或需提取码）'],
  ] as const)('offers no sign-in for %s and shows the failure', async (_name, signedIn, link, failure) => {
    const reasons: string[] = []
    registerBaiduCookieOpener(async (reason) => (reasons.push(reason), true))
    if (signedIn) memory.signIn('baidu', 1, s.baiduUser.cookie)
    const wrapper = baiduPicker(link())
    await browse(wrapper)
    expect(wrapper.find('.share-folder-picker__note--error').text()).toBe(failure)
    expect(reasons).toEqual([])
  })
})
