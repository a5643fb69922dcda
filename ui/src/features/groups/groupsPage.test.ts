import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installConfigService, resetConfigServiceForTests } from '../../config/access'
import { confirmService } from '../../config/confirmService'
import { MemoryConfig } from '../../config/testing/memoryConfig'
import type { ChatLine } from '../../drives/groupContract'
import { startFakeDrives, stopFakeDrives, type FakeDriveSession } from '../../drives/testing/fakeDrive'
import { showMessage } from '../../kit/notices'
import { useChatThread, type ThreadTimers } from './chatThread'
import GroupManager from './GroupManager.vue'
import { loadGroups, selectGroup, selection, switchDisk } from './selection'

let s: FakeDriveSession
let config: MemoryConfig
let convId: string

beforeEach(() => {
  s = startFakeDrives()
  s.quark.addUser('u2')
  convId = s.quark.groups.addConversation({ name: '夸克群', owner: 'u2', members: ['u1'], names: { u1: '我', u2: '群主' } }).conversation_id
  config = new MemoryConfig()
  installConfigService(config)
  config.signIn('quark', 1, s.cookie)
  switchDisk('baidu')
  switchDisk('quark')
})
afterEach(() => {
  resetConfigServiceForTests()
  stopFakeDrives()
})

describe('group list', () => {
  it('loads the active account groups; a drive without groups is shown as unsupported and sends nothing', async () => {
    const warning = vi.spyOn(showMessage, 'warning')
    await loadGroups()
    expect(selection.groups).toEqual([{ id: convId, name: '夸克群' }])
    switchDisk('uc')
    config.signIn('uc', 1, '__pus=u1; __kp=k')
    const sent = s.ipc.calls.length
    await loadGroups()
    expect(warning).toHaveBeenCalledWith('当前网盘（UC）暂不支持群组')
    expect(s.ipc.calls.length).toBe(sent)
    expect(selection.groups).toEqual([])
  })

  it('warns to sign in when the active slot has no account', async () => {
    const warning = vi.spyOn(showMessage, 'warning')
    config.logoutDrive('quark')
    await loadGroups()
    expect(warning).toHaveBeenCalledWith('请先登录夸克网盘账号')
  })
})

describe('GroupManager', () => {
  it('shows a refused kick and keeps the member in the list', async () => {
    await loadGroups()
    selectGroup(selection.groups[0])
    vi.spyOn(confirmService, 'confirm').mockResolvedValue(true)
    const error = vi.spyOn(showMessage, 'error')
    const success = vi.spyOn(showMessage, 'success')
    const wrapper = mount(GroupManager)
    await flushPromises()
    expect(wrapper.findAll('.group-manager__list li').map((li) => li.text())).toEqual(['群主群主', '我'])
    await wrapper.findAll('button[title="踢出群聊"]')[0].trigger('click')
    await flushPromises()
    expect(error).toHaveBeenCalledWith('踢出失败：无权限操作')
    expect(success).not.toHaveBeenCalled()
    expect(wrapper.findAll('.group-manager__list li')).toHaveLength(2)
    expect(wrapper.text()).not.toContain('公告')
    wrapper.unmount()
  })
})

describe('chat thread', () => {
  function manualTimers() {
    const intervals: (() => void)[] = []
    const timeouts: (() => void)[] = []
    const timers: ThreadTimers = {
      set: (callback) => intervals.push(callback),
      clear: () => intervals.splice(0),
      setTimeout: (callback) => timeouts.push(callback),
    }
    return { timers, intervals, timeouts }
  }

  it('shows pending lines until a loaded line carries their text, and own texts stay own', async () => {
    const t = manualTimers()
    const loaded: ChatLine[] = []
    const thread = useChatThread({ timers: t.timers })
    thread.setSource({ load: async () => [...loaded], send: async () => ({ ok: true }) })
    thread.startPolling()
    await thread.send('你好', () => null)
    await thread.send('你好', () => null)
    expect(thread.shown.value.map((line) => [line.text, line.own, line.pending])).toEqual([
      ['你好', true, true],
      ['你好', true, true],
    ])
    loaded.push({ id: '1', senderUid: 'x', senderName: '别人', text: '你好', time: 0, kind: 'text' })
    t.timeouts.shift()!()
    await flushPromises()
    expect(thread.shown.value.map((line) => [line.id, line.own, line.pending])).toEqual([['1', true, false]])
    thread.stopPolling()
    expect(t.intervals).toHaveLength(0)
  })

  it('drops the pending line of a refused or failed send', async () => {
    const error = vi.spyOn(showMessage, 'error')
    const thread = useChatThread({ timers: manualTimers().timers })
    let answer: () => Promise<{ ok: boolean }> = async () => ({ ok: false })
    thread.setSource({ load: async () => [], send: () => answer() })
    await thread.send('a', () => null)
    answer = async () => {
      throw new Error('网络错误')
    }
    await thread.send('b', () => null)
    expect(error.mock.calls.map((call) => call[0])).toEqual(['发送失败', '发送失败：网络错误'])
    expect(thread.shown.value).toEqual([])
  })
})
