import { mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { installRecordingIpc, uninstallRecordingIpc, type RecordingIpc } from '../../bridge/testing'
import UserAgreementDialog from './UserAgreementDialog.vue'
import { useUserAgreement, type UserAgreement } from './useUserAgreement'

const KEY = 'user_agreement_accepted'

beforeEach(() => {
  localStorage.clear()
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => vi.restoreAllMocks())

/** Mounts a view that uses the agreement state, as the root view does. */
function mountUser(storage?: () => Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>): UserAgreement {
  let state!: UserAgreement
  mount(defineComponent({ setup: () => ((state = useUserAgreement(storage)), () => h('div')) }))
  return state
}

describe('useUserAgreement', () => {
  it.each([
    { name: 'nothing stored', stored: null, shown: true, logged: false },
    { name: 'accepted 1.0.0', stored: '{"accepted":true,"version":"1.0.0","timestamp":"x"}', shown: false, logged: false },
    { name: 'another version', stored: '{"accepted":true,"version":"0.9.0"}', shown: true, logged: false },
    { name: 'accepted as text', stored: '{"accepted":"true","version":"1.0.0"}', shown: true, logged: false },
    { name: 'null', stored: 'null', shown: true, logged: false },
    { name: 'not JSON', stored: 'yes please', shown: true, logged: true },
  ])('$name: dialog shown $shown', ({ stored, shown, logged }) => {
    if (stored !== null) localStorage.setItem(KEY, stored)
    const state = mountUser()
    expect(state.showAgreement.value).toBe(shown)
    expect(state.agreementAccepted.value).toBe(!shown)
    expect(vi.mocked(console.error).mock.calls.some((c) => c[0] === '读取协议状态失败:')).toBe(logged)
  })

  it('holds the dialog in the view\'s first render', () => {
    let first: boolean | undefined
    mount(defineComponent({ setup: () => ((first = useUserAgreement().showAgreement.value), () => h('div')) }))
    expect(first).toBe(true)
  })

  it('accepting stores the record and hides the dialog for later starts', () => {
    const state = mountUser()
    state.acceptAgreement()
    expect(state.showAgreement.value).toBe(false)
    expect(state.agreementAccepted.value).toBe(true)
    const record = JSON.parse(localStorage.getItem(KEY)!)
    expect(record).toEqual({ accepted: true, version: '1.0.0', timestamp: expect.any(String) })
    expect(record.timestamp).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/)
    expect(mountUser().showAgreement.value).toBe(false)
  })

  it('keeps the dialog when the acceptance cannot be stored', () => {
    const full = {
      getItem: () => null,
      setItem: () => {
        throw new Error('quota')
      },
      removeItem: () => {},
    }
    const state = mountUser(() => full)
    state.acceptAgreement()
    expect(state.showAgreement.value).toBe(true)
    expect(state.agreementAccepted.value).toBe(false)
    expect(console.error).toHaveBeenCalledWith('保存协议状态失败:', expect.any(Error))
  })

  it('declining removes the record, so the next start asks again', () => {
    localStorage.setItem(KEY, '{"accepted":true,"version":"1.0.0"}')
    const state = mountUser()
    state.rejectAgreement()
    expect(state.showAgreement.value).toBe(false)
    expect(localStorage.getItem(KEY)).toBeNull()
    expect(mountUser().showAgreement.value).toBe(true)
  })
})

describe('UserAgreementDialog', () => {
  let ipc: RecordingIpc
  beforeEach(() => {
    ipc = installRecordingIpc()
  })
  afterEach(() => uninstallRecordingIpc())

  const buttonWith = (wrapper: ReturnType<typeof mount>, text: string) =>
    wrapper.findAll('button').find((b) => b.text().includes(text))!

  it('is drawn only while visible', () => {
    expect(mount(UserAgreementDialog, { props: { visible: false } }).text()).toBe('')
    const text = mount(UserAgreementDialog, { props: { visible: true } }).text()
    for (const part of ['使用须知', '软件说明', '使用规范', '免责声明', '致网盘服务商', '• 请妥善保管账号信息', 'QQ: ']) {
      expect(text).toContain(part)
    }
  })

  it('"同意并继续" works only while the box is ticked', async () => {
    const wrapper = mount(UserAgreementDialog, { props: { visible: true } })
    const accept = buttonWith(wrapper, '同意并继续')
    expect(accept.attributes('disabled')).toBeDefined()
    await accept.trigger('click')
    expect(wrapper.emitted('accept')).toBeUndefined()

    await wrapper.find('input[type="checkbox"]').setValue(true)
    expect(accept.attributes('disabled')).toBeUndefined()
    await accept.trigger('click')
    expect(wrapper.emitted('accept')).toHaveLength(1)

    await wrapper.find('input[type="checkbox"]').setValue(false)
    expect(accept.attributes('disabled')).toBeDefined()
  })

  it.each([
    { name: 'the window closes', refuse: [], calls: ['plugin:window|close'], logs: [] },
    {
      name: 'closing fails',
      refuse: ['plugin:window|close'],
      calls: ['plugin:window|close', 'plugin:process|exit'],
      logs: ['关闭窗口失败:'],
    },
    {
      name: 'closing and exiting fail',
      refuse: ['plugin:window|close', 'plugin:process|exit'],
      calls: ['plugin:window|close', 'plugin:process|exit'],
      logs: ['关闭窗口失败:', '退出应用失败:'],
    },
  ])('"不同意" reports reject and ends the program: $name', async ({ refuse, calls, logs }) => {
    for (const cmd of refuse) ipc.refuse(cmd, `${cmd} failed`)
    const wrapper = mount(UserAgreementDialog, { props: { visible: true } })
    await buttonWith(wrapper, '不同意').trigger('click')
    await vi.waitFor(() => expect(ipc.calls.map((c) => c.cmd)).toEqual(calls))
    expect(wrapper.emitted('reject')).toHaveLength(1)
    if (calls.includes('plugin:process|exit')) expect(ipc.argsOf('plugin:process|exit')).toEqual([{ code: 0 }])
    await vi.waitFor(() => expect(vi.mocked(console.error).mock.calls.map((c) => c[0])).toEqual(logs))
  })
})
