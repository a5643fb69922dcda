import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installRecordingIpc, uninstallRecordingIpc, type RecordingIpc } from '../bridge/testing'
import UpdateModal from './UpdateModal.vue'
import { announceUpdate, resetUpdateStateForTests, type UpdateInfo } from '../bridge/updateClient'

let ipc: RecordingIpc
let wrapper: VueWrapper | null = null

const info: UpdateInfo = { version: '3.3.0', currentVersion: '3.2.0', date: null, body: '修复问题\n新增功能' }
const offered = { rid: 9, currentVersion: '3.2.0', version: '3.3.0', date: null, body: info.body }

function deferred<T = unknown>() {
  let resolve!: (value: T) => void
  let reject!: (error: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

async function openDialog(detail: UpdateInfo = info): Promise<VueWrapper> {
  wrapper = mount(UpdateModal, { attachTo: document.body })
  await flushPromises()
  announceUpdate(detail)
  await flushPromises()
  return wrapper
}

const box = () => document.querySelector('.update-box')
const text = () => box()?.textContent ?? ''
const buttons = () => [...document.querySelectorAll<HTMLButtonElement>('.update-footer button')]
const buttonTexts = () => buttons().map((b) => b.textContent?.trim())

async function click(label: string): Promise<void> {
  const button = buttons().find((b) => b.textContent?.includes(label))
  if (!button) throw new Error(`no button ${label}`)
  button.click()
  await flushPromises()
}

beforeEach(() => {
  ipc = installRecordingIpc().reply('plugin:updater|check', () => offered)
  resetUpdateStateForTests()
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
  uninstallRecordingIpc()
  vi.restoreAllMocks()
})

describe('UpdateModal', () => {
  it('opens on an announced update with the versions and the notes, and offers only update or quit', async () => {
    wrapper = mount(UpdateModal, { attachTo: document.body })
    await flushPromises()
    window.dispatchEvent(new CustomEvent('lumdra:update-available'))
    await flushPromises()
    expect(box()).toBeNull()

    announceUpdate(info)
    await flushPromises()
    expect(text()).toContain('发现新版本')
    expect(text()).toContain('当前 v3.2.0')
    expect(text()).toContain('v3.3.0')
    expect(document.querySelector('.update-notes')?.textContent).toBe('修复问题\n新增功能')
    expect(buttonTexts()).toEqual(['下载并更新', '关闭软件'])

    // The backdrop does not close it.
    ;(document.querySelector('.update-backdrop') as HTMLElement).click()
    await flushPromises()
    expect(box()).not.toBeNull()
  })

  it('shows no notes box for empty notes', async () => {
    await openDialog({ ...info, body: '' })
    expect(document.querySelector('.update-notes')).toBeNull()
  })

  it('shows the download progress, then the install', async () => {
    const download = deferred()
    const restart = deferred()
    ipc.reply('plugin:updater|download_and_install', (args) => {
      ipc.emit(String(args.onEvent), { event: 'Started', data: { contentLength: 1000 } })
      ipc.emit(String(args.onEvent), { event: 'Progress', data: { chunkLength: 999 } })
      return download.promise
    })
    ipc.reply('plugin:process|restart', () => restart.promise)
    await openDialog()
    await click('下载并更新')
    expect(text()).toContain('正在下载更新…')
    expect(document.querySelector('.update-progress__percent')?.textContent).toBe('99%')
    expect((document.querySelector('.update-progress__fill') as HTMLElement).style.width).toBe('99%')
    expect(document.querySelector('.update-progress__sizes')?.textContent).toBe('999 B / 1000 B')
    expect(buttons()).toHaveLength(0)

    download.resolve(null)
    restart.resolve(null)
    await flushPromises()
    expect(text()).toContain('正在安装更新，即将自动重启…')
    expect(buttons()).toHaveLength(0)
    expect(ipc.argsOf('plugin:process|restart')).toHaveLength(1)
  })

  it('cancels a download under way and offers the update again', async () => {
    const download = deferred()
    ipc.reply('plugin:updater|download_and_install', () => download.promise)
    ipc.reply('cancel_update_download', () => {
      download.reject('update download cancelled')
      return true
    })
    await openDialog()
    await click('下载并更新')
    const cancel = document.querySelector<HTMLButtonElement>('.update-cancel')
    expect(cancel?.textContent?.trim()).toBe('取消下载')
    cancel!.click()
    await flushPromises()
    expect(ipc.argsOf('cancel_update_download')).toEqual([{}])
    expect(document.querySelector('.update-cancel')).toBeNull()
    expect(document.querySelector('.update-error')).toBeNull()
    expect(buttonTexts()).toEqual(['下载并更新', '关闭软件'])
    expect(ipc.argsOf('plugin:process|restart')).toHaveLength(0)

    // A later try downloads again.
    ipc.reply('plugin:updater|download_and_install', () => new Promise(() => {}))
    await click('下载并更新')
    expect(ipc.argsOf('plugin:updater|download_and_install')).toHaveLength(2)
  })

  it('stays at 0 % with 0 B sizes when the host sends no size', async () => {
    ipc.reply('plugin:updater|download_and_install', (args) => {
      ipc.emit(String(args.onEvent), { event: 'Started', data: {} })
      ipc.emit(String(args.onEvent), { event: 'Progress', data: { chunkLength: 4096 } })
      return new Promise(() => {})
    })
    await openDialog()
    await click('下载并更新')
    expect(document.querySelector('.update-progress__percent')?.textContent).toBe('0%')
    expect(document.querySelector('.update-progress__sizes')?.textContent).toBe('0 B / 0 B')
  })

  it('starts one download for a double click', async () => {
    ipc.reply('plugin:updater|download_and_install', () => new Promise(() => {}))
    await openDialog()
    const button = buttons()[0]
    button.click()
    button.click()
    await flushPromises()
    expect(ipc.argsOf('plugin:updater|check')).toHaveLength(1)
    expect(ipc.argsOf('plugin:updater|download_and_install')).toHaveLength(1)
  })

  it.each([
    ['a plugin failure', 'download failed: HTTP 500 Internal Server Error', '下载失败，请检查网络后重试'],
    ['a refused signature', 'update signature verification failed: signature does not verify', '更新包签名校验失败，已拒绝安装'],
  ])('shows %s in the error box and offers a retry from a fresh check', async (_, refusal, shown) => {
    ipc.refuse('plugin:updater|download_and_install', refusal)
    await openDialog()
    await click('下载并更新')
    expect(document.querySelector('.update-error')?.textContent?.trim()).toBe(shown)
    expect(buttonTexts()).toEqual(['重试', '关闭软件'])
    expect(ipc.argsOf('plugin:process|restart')).toHaveLength(0)

    ipc.reply('plugin:updater|download_and_install', () => new Promise(() => {}))
    await click('重试')
    expect(ipc.argsOf('plugin:updater|check')).toHaveLength(2)
    expect(document.querySelector('.update-error')).toBeNull()
    expect(text()).toContain('正在下载更新…')
  })

  it('ends in a state with a close button when the update was withdrawn before the download', async () => {
    ipc.reply('plugin:updater|check', () => null)
    await openDialog()
    await click('下载并更新')
    expect(ipc.argsOf('plugin:updater|download_and_install')).toHaveLength(0)
    expect(text()).not.toContain('正在安装更新')
    expect(text()).toContain('该更新已撤回，当前已是最新版本')
    expect(buttonTexts()).toEqual(['关闭'])
    await click('关闭')
    expect(box()).toBeNull()
  })

  it('quits with status 0, and stays open when that fails', async () => {
    await openDialog()
    await click('关闭软件')
    expect(ipc.argsOf('plugin:process|exit')).toEqual([{ code: 0 }])

    ipc.refuse('plugin:process|exit', 'no')
    await click('关闭软件')
    expect(console.error).toHaveBeenCalledWith('[updater] 退出应用失败:', 'no')
    expect(box()).not.toBeNull()
    expect(buttonTexts()).toEqual(['下载并更新', '关闭软件'])
  })

  it('a new announcement while open resets the dialog to the new record', async () => {
    ipc.refuse('plugin:updater|download_and_install', 'x')
    await openDialog()
    await click('下载并更新')
    announceUpdate({ ...info, version: '3.4.0' })
    await flushPromises()
    expect(text()).toContain('v3.4.0')
    expect(document.querySelector('.update-error')).toBeNull()
    expect(buttonTexts()).toEqual(['下载并更新', '关闭软件'])
  })

  it('stops listening when unmounted', async () => {
    wrapper = mount(UpdateModal, { attachTo: document.body })
    await flushPromises()
    wrapper.unmount()
    wrapper = null
    announceUpdate(info)
    await flushPromises()
    expect(box()).toBeNull()
  })
})
