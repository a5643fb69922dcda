import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installConfigService, resetConfigServiceForTests } from '../../config/access'
import { ConfigService } from '../../config/ConfigService'
import { installMemoryFs } from '../../config/testing/memoryFs'
import { createSignInDialog, type SignInDialog } from '../common/guard/signInDialog'
import { installRecordingIpc, uninstallRecordingIpc, type RecordingIpc } from '../../bridge/testing'
import BaiduAuthModal from './BaiduAuthModal.vue'
import BaiduCookieModal from './BaiduCookieModal.vue'
import {
  ensureBaiduCookie,
  ensureBaiduOpenPlatformToken,
  registerBaiduAuthOpener,
  registerBaiduCookieOpener,
  startBaiduUpgradeOffer,
} from './baiduCookieGuard'
import { createAuthFlow, createCookieFlow } from './flows'

let ipc: RecordingIpc
let config: ConfigService
const dialogs: SignInDialog[] = []

beforeEach(async () => {
  vi.useFakeTimers()
  localStorage.clear()
  ipc = installRecordingIpc()
  installMemoryFs(ipc)
  for (const method of ['log', 'warn', 'error'] as const) vi.spyOn(console, method).mockImplementation(() => {})
  config = new ConfigService({ storage: localStorage })
  await config.waitForInitialization()
  installConfigService(config)
})

afterEach(() => {
  for (const dialog of dialogs.splice(0)) dialog.dispose()
  registerBaiduCookieOpener(null)
  registerBaiduAuthOpener(null)
  resetConfigServiceForTests()
  document.body.innerHTML = ''
  uninstallRecordingIpc()
  vi.useRealTimers()
  vi.restoreAllMocks()
})

function cookieDialog(): SignInDialog {
  const dialog = createSignInDialog(createCookieFlow())
  dialogs.push(dialog)
  return dialog
}

function authDialog(): SignInDialog {
  const dialog = createSignInDialog(createAuthFlow())
  dialogs.push(dialog)
  return dialog
}

const qrStart = () => ({ success: true, qr_sign: 's', session_id: 'sess-1', qr_image_url: 'https://img/qr.png', status: 'waiting' })

describe('the guard', () => {
  it('answers at once for a slot with BDUSS and false without a dialog', async () => {
    await config.saveSlotCredentials('baidu', 1, 'BDUSS=a')
    expect(await ensureBaiduCookie('转存', undefined)).toBe(true)
    expect(await ensureBaiduCookie('转存', 2)).toBe(false)
    expect(console.warn).toHaveBeenCalledWith('[baiduCookieGuard] 未注册 cookie 模态框，无法引导扫码登录')
    expect(await ensureBaiduOpenPlatformToken('上传')).toBe(false)
    const opener = vi.fn(async () => true)
    registerBaiduCookieOpener(opener)
    expect(await ensureBaiduCookie('转存', 2)).toBe(true)
    expect(opener).toHaveBeenCalledWith('转存', 2)
  })
})

describe('the QR sign-in dialog', () => {
  it('polls one call at a time and saves a success once, ignoring replies after it', async () => {
    ipc.reply('baidu_qr_get_token', qrStart)
    const pending: ((reply: unknown) => void)[] = []
    ipc.reply('baidu_qr_check_status', () => new Promise((resolve) => pending.push(resolve)))
    const writesBefore = ipc.calls.length
    const dialog = cookieDialog()
    const answer = dialog.open('转存')
    await vi.advanceTimersByTimeAsync(0)
    expect(dialog.state).toMatchObject({ visible: true, status: 'waiting', image: 'https://img/qr.png' })

    // The first poll hangs across many beats: no second call starts.
    await vi.advanceTimersByTimeAsync(10_000)
    expect(ipc.argsOf('baidu_qr_check_status')).toEqual([{ sessionId: 'sess-1' }])
    pending[0]({ status: 'waiting' })
    await vi.advanceTimersByTimeAsync(2000)
    expect(ipc.argsOf('baidu_qr_check_status')).toHaveLength(2)
    pending[1]({ status: 'success', success: true, cookie_string: 'BDUSS=new; STOKEN=s' })
    await vi.advanceTimersByTimeAsync(0)
    expect(dialog.state.status).toBe('success')
    await vi.advanceTimersByTimeAsync(10_000)
    expect(ipc.argsOf('baidu_qr_check_status')).toHaveLength(2)
    await expect(answer).resolves.toBe(true)
    expect(dialog.state.visible).toBe(false)
    const saves = ipc.calls.slice(writesBefore).filter((c) => c.cmd === 'write_text_file' && String(c.args.path).endsWith('/config.json'))
    expect(saves).toHaveLength(1)
    expect(config.getActiveSlotCredentials('baidu')?.cookie).toBe('BDUSS=new; STOKEN=s')
  })

  it('drops a reply that arrives after the dialog was cancelled', async () => {
    ipc.reply('baidu_qr_get_token', qrStart)
    let late!: (reply: unknown) => void
    ipc.reply('baidu_qr_check_status', () => new Promise((resolve) => (late = resolve)))
    const dialog = cookieDialog()
    const answer = dialog.open('x')
    await vi.advanceTimersByTimeAsync(2000)
    dialog.cancel()
    await expect(answer).resolves.toBe(false)
    late({ status: 'success', success: true, cookie_string: 'BDUSS=late' })
    await vi.advanceTimersByTimeAsync(5000)
    expect(config.hasAnySlotLoggedIn('baidu')).toBe(false)
  })

  it('keeps the tokens of the slot it was opened for', async () => {
    await config.saveSlotCredentials('baidu', 3, '', { name: 'three' }, { accessToken: 'at3', refreshToken: 'rt3', deviceId: 'd3' })
    ipc.reply('baidu_qr_get_token', qrStart).reply('baidu_qr_check_status', () => ({ status: 'success', success: true, cookie_string: 'BDUSS=b3' }))
    const dialog = cookieDialog()
    const answer = dialog.open('x', 3)
    await vi.advanceTimersByTimeAsync(3000)
    await vi.advanceTimersByTimeAsync(600)
    await expect(answer).resolves.toBe(true)
    expect(config.getSlotCredentials('baidu', 3)).toMatchObject({ cookie: 'BDUSS=b3', userInfo: { name: 'three' }, credentials: { accessToken: 'at3', refreshToken: 'rt3', deviceId: 'd3' } })
    expect(config.getActiveSlotId('baidu')).toBe(1)
  })

  it.each([
    { reply: { status: 'success', success: true, cookie_string: 'STOKEN=only' }, status: 'error', error: '未获取到有效 Cookie，请重试' },
    { reply: { status: 'expired' }, status: 'expired', error: '' },
    { reply: { status: 'error' }, status: 'error', error: '扫码失败' },
  ])('ends a $reply.status reply in $status', async ({ reply, status, error }) => {
    ipc.reply('baidu_qr_get_token', qrStart).reply('baidu_qr_check_status', () => reply)
    const dialog = cookieDialog()
    void dialog.open('x')
    await vi.advanceTimersByTimeAsync(3000)
    expect(dialog.state).toMatchObject({ status, error })
    await vi.advanceTimersByTimeAsync(10_000)
    expect(ipc.argsOf('baidu_qr_check_status')).toHaveLength(1)
    expect(config.hasAnySlotLoggedIn('baidu')).toBe(false)
  })

  it.each([
    { failure: '百度二维码命令不存在', text: '获取二维码失败' },
    { failure: new Error('network down'), text: 'network down' },
    { reply: { success: false, message: '请求过于频繁' }, text: '请求过于频繁' },
    { reply: { success: true }, text: '获取百度二维码失败' },
  ])('shows a failed start as $text and offers a retry', async ({ failure, reply, text }) => {
    if (failure !== undefined) ipc.refuse('baidu_qr_get_token', failure)
    else ipc.reply('baidu_qr_get_token', () => reply)
    const wrapper = mount(BaiduCookieModal, { attachTo: document.body })
    await flushPromises()
    const opened = ensureBaiduCookie('转存')
    await vi.advanceTimersByTimeAsync(0)
    expect(document.querySelector('.signin-status__text')?.textContent).toBe(text)
    expect(document.querySelector('.signin-retry')).not.toBeNull()
    ipc.reply('baidu_qr_get_token', qrStart)
    ;(document.querySelector('.signin-retry') as HTMLElement).click()
    await vi.advanceTimersByTimeAsync(0)
    expect(document.querySelector('.signin-status__text')?.textContent).toBe('等待扫描…')
    ;(document.querySelector('.signin-close') as HTMLElement).click()
    await expect(opened).resolves.toBe(false)
    wrapper.unmount()
  })

  it('answers an earlier request false when a second one opens', async () => {
    ipc.reply('baidu_qr_get_token', qrStart)
    const dialog = cookieDialog()
    const first = dialog.open('a')
    const second = dialog.open('b')
    await expect(first).resolves.toBe(false)
    expect(dialog.state.visible).toBe(true)
    dialog.cancel()
    await expect(second).resolves.toBe(false)
  })
})

describe('the open-platform authorisation dialog', () => {
  const deviceCode = () => ({ success: true, device_code: 'dc', qrcode_url: 'https://img/auth.png' })

  it('signs an empty slot in with the tokens, name and uk of the reply', async () => {
    ipc.reply('baidu_oauth_get_device_code', deviceCode).reply('baidu_oauth_poll_token', () => ({
      status: 'success', success: true, access_token: 'AT', refresh_token: 'RT', name: 'baidu-user', uk: 42,
    }))
    const dialog = authDialog()
    const answer = dialog.open('上传', 2)
    await vi.advanceTimersByTimeAsync(6000)
    await vi.advanceTimersByTimeAsync(600)
    await expect(answer).resolves.toBe(true)
    expect(ipc.argsOf('baidu_oauth_poll_token')).toEqual([{ deviceCode: 'dc' }])
    expect(config.getSlotCredentials('baidu', 2)).toMatchObject({
      isLoggedIn: true, cookie: '', credentials: { accessToken: 'AT', refreshToken: 'RT' }, userInfo: { name: 'baidu-user', uk: '42' },
    })
  })

  it('makes no poll call until 6 s after a slow_down reply', async () => {
    ipc.reply('baidu_oauth_get_device_code', deviceCode).reply('baidu_oauth_poll_token', () => ({ status: 'waiting', message: 'authorization_pending: slow_down' }))
    const dialog = authDialog()
    void dialog.open('')
    await vi.advanceTimersByTimeAsync(6000)
    expect(ipc.argsOf('baidu_oauth_poll_token')).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(5999)
    expect(ipc.argsOf('baidu_oauth_poll_token')).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(ipc.argsOf('baidu_oauth_poll_token')).toHaveLength(2)
  })
})

describe('the start-up upgrade offer', () => {
  it('opens the authorisation 1.5 s after the configuration loaded for a cookie without a token', async () => {
    await config.saveSlotCredentials('baidu', 1, 'BDUSS=a')
    const opener = vi.fn(async () => false)
    registerBaiduAuthOpener(opener)
    const offer = startBaiduUpgradeOffer()
    await vi.advanceTimersByTimeAsync(1499)
    expect(opener).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(1)
    await offer
    expect(opener).toHaveBeenCalledWith('本次更新已接入百度官方接口，账号升级', undefined)
  })

  it('offers nothing to a slot with a token', async () => {
    await config.saveSlotCredentials('baidu', 1, 'BDUSS=a', null, { accessToken: 't' })
    const opener = vi.fn(async () => false)
    registerBaiduAuthOpener(opener)
    const offer = startBaiduUpgradeOffer()
    await vi.advanceTimersByTimeAsync(2000)
    await offer
    expect(opener).not.toHaveBeenCalled()
  })
})

describe('the sign-in dialogs show one state at a time', () => {
  const shown = () => ({
    spinner: document.querySelector('.signin-qr__loading') !== null,
    image: document.querySelector('.signin-qr img') !== null,
    status: document.querySelector('.signin-status__text')?.textContent ?? null,
    retry: document.querySelector('.signin-retry') !== null,
  })

  it.each([
    { modal: BaiduCookieModal, start: 'baidu_qr_get_token', started: qrStart(), waiting: '等待扫描…' },
    {
      modal: BaiduAuthModal,
      start: 'baidu_oauth_get_device_code',
      started: { success: true, device_code: 'dc', qrcode_url: 'https://img/auth.png' },
      waiting: expect.any(String),
    },
  ])('$start: fetching, then failed, then waiting', async ({ modal, start, started, waiting }) => {
    let settle: { resolve: (value: unknown) => void; reject: (error: unknown) => void } | null = null
    ipc.reply(start, () => new Promise((resolve, reject) => (settle = { resolve, reject })))
    const wrapper = mount(modal, { attachTo: document.body })
    await flushPromises()
    const answer = (wrapper.vm as unknown as { open(reason: string): Promise<boolean> }).open('转存')
    await vi.advanceTimersByTimeAsync(0)
    expect(shown()).toEqual({ spinner: true, image: false, status: null, retry: false })

    settle!.reject(new Error('服务器繁忙'))
    await vi.advanceTimersByTimeAsync(0)
    expect(shown()).toEqual({ spinner: false, image: false, status: '服务器繁忙', retry: true })

    // A retry fetches again: the spinner alone, then the code and its waiting text.
    ;(document.querySelector('.signin-retry') as HTMLElement).click()
    await vi.advanceTimersByTimeAsync(0)
    expect(shown()).toEqual({ spinner: true, image: false, status: null, retry: false })
    settle!.resolve(started)
    await vi.advanceTimersByTimeAsync(0)
    expect(shown()).toEqual({ spinner: false, image: true, status: waiting, retry: false })

    ;(document.querySelector('.signin-close') as HTMLElement).click()
    await expect(answer).resolves.toBe(false)
    wrapper.unmount()
  })
})

