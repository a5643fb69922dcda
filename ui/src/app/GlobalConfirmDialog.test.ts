import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { confirmService, type ConfirmRequest } from '../config/confirmService'
import { installRecordingIpc, uninstallRecordingIpc, type RecordingIpc } from '../bridge/testing'
import GlobalConfirmDialog from './GlobalConfirmDialog.vue'

let wrapper: VueWrapper<InstanceType<typeof GlobalConfirmDialog>>
let ipc: RecordingIpc

const q = (selector: string) => document.querySelector<HTMLElement>(selector)

async function show(request: ConfirmRequest): Promise<void> {
  wrapper.vm.show(request)
  await nextTick()
}

beforeEach(() => {
  ipc = installRecordingIpc()
  wrapper = mount(GlobalConfirmDialog, { attachTo: document.body })
})
afterEach(() => {
  wrapper.unmount()
  document.body.innerHTML = ''
  uninstallRecordingIpc()
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('GlobalConfirmDialog', () => {
  it('shows a request with the defaults for what it leaves out', async () => {
    await show({ message: '确定要删除吗？' })
    expect(q('.confirm-dialog__title')?.textContent).toBe('Lumdra')
    expect(q('.confirm-dialog__message')?.textContent).toBe('确定要删除吗？')
    expect(q('.confirm-dialog__confirm')?.textContent?.trim()).toBe('确定')
    expect(q('.confirm-dialog__cancel')?.textContent?.trim()).toBe('取消')
    expect(q('[data-kind]')?.dataset.kind).toBe('info')
  })

  it.each([
    ['.confirm-dialog__confirm', 'onConfirm'],
    ['.confirm-dialog__cancel', 'onCancel'],
    ['.confirm-dialog', 'onClose'],
  ] as const)('%s runs %s and hides', async (selector, callback) => {
    const callbacks = { onConfirm: vi.fn(), onCancel: vi.fn(), onClose: vi.fn() }
    await show({ title: '确认删除', message: 'x', type: 'danger', ...callbacks })
    q(selector)!.click()
    await nextTick()
    expect(callbacks[callback]).toHaveBeenCalledTimes(1)
    expect(Object.values(callbacks).filter((c) => c.mock.calls.length > 0)).toHaveLength(1)
    expect(q('.confirm-dialog')).toBeNull()
  })

  it('with showCancel and closable off it can only be confirmed', async () => {
    const onClose = vi.fn()
    await show({ message: 'x', showCancel: false, closable: false, onClose })
    expect(q('.confirm-dialog__cancel')).toBeNull()
    q('.confirm-dialog')!.click()
    await nextTick()
    expect(onClose).not.toHaveBeenCalled()
    expect(q('.confirm-dialog')).not.toBeNull()
  })

  it('a second request replaces the first, which is answered as cancelled', async () => {
    const first = { onConfirm: vi.fn(), onCancel: vi.fn() }
    const second = { onConfirm: vi.fn() }
    await show({ message: '第一', ...first })
    await show({ message: '第二', ...second })
    expect(first.onCancel).toHaveBeenCalledTimes(1)
    expect(q('.confirm-dialog__message')?.textContent).toBe('第二')
    q('.confirm-dialog__confirm')!.click()
    expect(second.onConfirm).toHaveBeenCalledTimes(1)
    expect(first.onConfirm).not.toHaveBeenCalled()
  })
})

describe('ConfirmService', () => {
  it('settles through the mounted dialog', async () => {
    // The dialog holds its buttons for a moment after a confirm.
    vi.useFakeTimers()
    const answer = confirmService.confirm({ message: '继续？' })
    await nextTick()
    q('.confirm-dialog__confirm')!.click()
    await expect(answer).resolves.toBe(true)
    vi.advanceTimersByTime(100)

    const cancelled = confirmService.confirm({ message: '继续？' })
    await nextTick()
    q('.confirm-dialog__cancel')!.click()
    await expect(cancelled).resolves.toBe(false)

    const alert = confirmService.alert('已保存')
    await nextTick()
    expect(q('.confirm-dialog__cancel')).toBeNull()
    q('.confirm-dialog__confirm')!.click()
    await expect(alert).resolves.toBeUndefined()
    expect(ipc.calls).toEqual([])
    vi.useRealTimers()
  })

  it('falls back to the native boxes once the dialog is gone', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    wrapper.unmount()
    ipc.reply('plugin:dialog|confirm', () => true)
    await expect(confirmService.confirm({ message: '继续？' })).resolves.toBe(true)
    await confirmService.showError('失败了')
    await flushPromises()
    expect(ipc.calls).toEqual([
      { cmd: 'plugin:dialog|confirm', args: { message: '继续？', title: 'Lumdra' } },
      { cmd: 'plugin:dialog|message', args: { message: '失败了', title: '错误', kind: 'error' } },
    ])
    wrapper = mount(GlobalConfirmDialog, { attachTo: document.body })
  })
})
