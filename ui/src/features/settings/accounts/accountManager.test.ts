import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { qrTextForQuark } from '../../../drives/quark/account'
import { qrTextForUc } from '../../../drives/uc/account'
import { readQrText } from '../../../kit/testing/qrRead'
import { setMessageComponent, type MessageDisplay, type MessageOptions } from '../../../kit/notices'
import { installRecordingIpc, uninstallRecordingIpc, type RecordingIpc } from '../../../bridge/testing'
import { installConfigService, resetConfigServiceForTests } from '../../../config/access'
import { ConfigService } from '../../../config/ConfigService'
import { confirmService, type ConfirmRequest } from '../../../config/confirmService'
import { installMemoryFs } from '../../../config/testing/memoryFs'
import AccountManager from './AccountManager.vue'

type Disk = 'quark' | 'baidu' | 'xunlei' | 'uc'

let ipc: RecordingIpc
let config: ConfigService
let wrapper: VueWrapper | null = null
let toasts: { type: string; text: string; title?: string }[]
let events: [string, unknown][]
let painted: { data: Uint8ClampedArray; width: number }[]
let asked: ConfirmRequest[]

const EVENTS = ['disk:slot_login', 'disk:credential_updated', 'disk:slot_logout', 'disk:slot_switch']

function recordToasts(): void {
  toasts = []
  const show = (options: MessageOptions = {}) => {
    toasts.push({ type: String(options.type), text: String(options.text), ...(options.title ? { title: options.title } : {}) })
    return toasts.length
  }
  setMessageComponent({ showMessage: show, removeMessage() {}, removeAllMessages() {} } as unknown as MessageDisplay)
}

beforeEach(async () => {
  vi.useFakeTimers()
  localStorage.clear()
  ipc = installRecordingIpc()
  installMemoryFs(ipc)
  for (const method of ['log', 'warn', 'error'] as const) vi.spyOn(console, method).mockImplementation(() => {})
  painted = []
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(
    () =>
      ({
        clearRect() {},
        createImageData: (width: number, height: number) => ({ data: new Uint8ClampedArray(width * height * 4), width, height }),
        putImageData: (image: { data: Uint8ClampedArray; width: number }) => painted.push(image),
      }) as unknown as CanvasRenderingContext2D,
  )
  asked = []
  confirmService.setDialogComponent({
    show: (request) => {
      asked.push(request)
      request.onConfirm?.()
    },
    hide() {},
  })
  recordToasts()
  setActivePinia(createPinia())
  config = new ConfigService({ storage: localStorage })
  await config.waitForInitialization()
  installConfigService(config)
  events = []
  for (const name of EVENTS) config.on(name, (payload) => events.push([name, payload]))
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  setMessageComponent(null)
  confirmService.setDialogComponent(null)
  resetConfigServiceForTests()
  document.body.innerHTML = ''
  uninstallRecordingIpc()
  vi.useRealTimers()
  vi.restoreAllMocks()
})

async function openManager(disk: Disk): Promise<VueWrapper> {
  config.setCurrentDiskType(disk)
  wrapper = mount(AccountManager, { attachTo: document.body })
  await flushPromises()
  return wrapper
}

async function click(selector: string): Promise<void> {
  await wrapper!.find(selector).trigger('click')
  await flushPromises()
}

async function chooseMethod(label: string): Promise<void> {
  const button = wrapper!.findAll('.account-manager__method').find((b) => b.text().includes(label))
  expect(button, `method ${label}`).toBeDefined()
  await button!.trigger('click')
  await flushPromises()
}

const card = (slot: number) => wrapper!.find(`.account-card[data-slot="${slot}"]`)

/** Scripted replies of `http_request`: the drives' account-info pages by URL. */
function accountPages(pages: Record<string, unknown>): void {
  ipc.reply('http_request', (args) => {
    const url = String((args.request as { url: string }).url)
    const found = Object.entries(pages).find(([part]) => url.includes(part))
    if (!found) return { status: 404, headers: {}, body: '', set_cookies: [] }
    return { status: 200, headers: {}, body: JSON.stringify(found[1]), set_cookies: [] }
  })
}

/** A check command answered from a list, the last answer repeating. */
function scriptChecks(cmd: string, replies: unknown[]): void {
  let i = 0
  ipc.reply(cmd, () => {
    const reply = replies[Math.min(i++, replies.length - 1)]
    if (reply instanceof Error) throw reply.message
    return reply
  })
}

const calls = (cmd: string) => ipc.argsOf(cmd).length
const signedIn = (disk: Disk) => config.getAllSlots(disk).filter((s) => s.isLoggedIn).map((s) => s.slotId)

describe.each([
  ['quark', '夸克网盘', 'quark_qr_get_token', 'quark_qr_check_status', qrTextForQuark, '二维码获取成功，请使用夸克APP扫描', 'pan.quark.cn/account/info'],
  ['uc', 'UC网盘', 'uc_qr_get_token', 'uc_qr_check_status', qrTextForUc, '二维码获取成功，请使用 UC APP 扫描', 'drive.uc.cn/account/info'],
] as const)('a %s QR sign-in', (disk, name, startCmd, checkCmd, qrText, startedText, infoUrl) => {
  it('draws the token, polls every 2 s, and stores the account in the first free slot with its user', async () => {
    await config.saveSlotCredentials(disk, 1, '__pus=first')
    events.length = 0
    ipc.reply(startCmd, () => ({ success: true, message: null, token: 'tok-77', session_id: 'sess-77', status: null, cookies: null }))
    scriptChecks(checkCmd, [
      { success: true, status: 'waiting' },
      { success: true, status: 'success', cookies: { __pus: 'p-new', __kp: 'k' } },
    ])
    accountPages({ [infoUrl]: { success: true, code: 0, data: { nickname: 'Alice', avatarUri: 'a.png' } } })
    await openManager(disk)
    // The user clicks the last empty card; the account still goes to slot 2.
    await card(8).trigger('click')
    await chooseMethod('扫码登录')
    await click('.account-manager__get-code')

    expect(painted).toHaveLength(1)
    expect(readQrText(painted[0].data, painted[0].width)).toBe(qrText('tok-77'))
    expect(wrapper!.find('.account-manager__status').text()).toBe('等待扫描')
    expect(toasts).toEqual([{ type: 'success', text: startedText }])

    await vi.advanceTimersByTimeAsync(1999)
    expect(calls(checkCmd)).toBe(0)
    await vi.advanceTimersByTimeAsync(1)
    expect(ipc.argsOf(checkCmd)).toEqual([{ sessionId: 'sess-77' }])
    await vi.advanceTimersByTimeAsync(2000)
    expect(calls(checkCmd)).toBe(2)

    const slot = config.getSlotCredentials(disk, 2)!
    expect(slot).toMatchObject({ isLoggedIn: true, cookie: '__pus=p-new; __kp=k', userInfo: { name: 'Alice', nickname: 'Alice' } })
    expect(config.getActiveSlotId(disk)).toBe(2)
    expect(events).toEqual([
      ['disk:slot_login', { diskType: disk, slotId: 2 }],
      ['disk:slot_switch', { diskType: disk, slotId: 2 }],
    ])
    expect(toasts.slice(1)).toEqual([
      { type: 'success', text: `${name}账号2添加成功！`, title: '连接成功' },
      { type: 'success', text: '扫码登录成功！' },
    ])
    // The account-info request carried the new cookie.
    const info = ipc.argsOf('http_request').map((a) => a.request as { url: string; headers: Record<string, string> })
    expect(info).toHaveLength(1)
    expect(info[0].url).toMatch(/\/account\/info\?fr=pc&platform=pc$/)
    expect(info[0].headers.cookie).toBe('__pus=p-new; __kp=k')
    // Back on the cards, slot 2 shows its user and is active; polling has ended.
    expect(wrapper!.find('.account-manager__qr').exists()).toBe(false)
    expect(card(2).text()).toContain('Alice')
    expect(card(2).classes()).toContain('card-active')
    await vi.advanceTimersByTimeAsync(10_000)
    expect(calls(checkCmd)).toBe(2)
  })
})

describe('a QR sign-in that ends without an account', () => {
  async function scanQuark(replies: unknown[]): Promise<void> {
    ipc.reply('quark_qr_get_token', () => ({ success: true, token: 't', session_id: 's' }))
    scriptChecks('quark_qr_check_status', replies)
    await openManager('quark')
    await card(1).trigger('click')
    await chooseMethod('扫码登录')
    await click('.account-manager__get-code')
    toasts.length = 0
    await vi.advanceTimersByTimeAsync(2000)
  }

  it.each([
    [
      'cookies that name no account',
      { success: true, status: 'success', cookies: { ticket: 'st-1', note: '未获取到有效Cookie，但ticket可用于手动登录' } },
      '未获取到有效Cookie，但ticket可用于手动登录',
    ],
    ['failed cookie visits', { success: true, status: 'success', message: '获取cookies失败: 访问list页面失败: reset', cookies: null }, '获取cookies失败: 访问list页面失败: reset'],
    ['an unknown session', { success: false, message: '无效的会话ID' }, '无效的会话ID'],
    ['a check that rejects with its reason', new Error('无法访问会话存储'), '无法访问会话存储'],
  ])('%s: shows the reason, stores nothing, stops polling', async (_, reply, shown) => {
    await scanQuark([reply])
    expect(signedIn('quark')).toEqual([])
    expect(events).toEqual([])
    expect(ipc.argsOf('http_request')).toEqual([])
    expect(wrapper!.find('.account-manager__status--error').text()).toBe(shown)
    expect(toasts.map((t) => t.text)).not.toContain('扫码登录成功！')
    if (!(reply instanceof Error) && reply.success) expect(toasts).toEqual([{ type: 'error', text: shown }])
    expect(wrapper!.find('.account-manager__get-code').text()).toBe('获取二维码')
    await vi.advanceTimersByTimeAsync(10_000)
    expect(calls('quark_qr_check_status')).toBe(1)
  })

  it('keeps polling through "unknown" replies', async () => {
    await scanQuark([{ success: true, status: 'unknown', message: '未知状态' }])
    await vi.advanceTimersByTimeAsync(4000)
    expect(calls('quark_qr_check_status')).toBe(3)
    expect(wrapper!.find('.account-manager__status').text()).toBe('等待扫描')
  })

  it.each([
    ['a reply without a token', () => ({ success: false, message: '参数错误' }), '参数错误'],
    ['a reply with neither token nor message', () => ({ success: true, session_id: 's' }), '获取二维码失败'],
    ['a start that rejects', () => Promise.reject('请求失败: refused'), '获取二维码失败，请稍后重试'],
  ])('%s shows its error and starts no polling', async (_, start, shown) => {
    ipc.reply('quark_qr_get_token', start)
    await openManager('quark')
    await card(1).trigger('click')
    await chooseMethod('扫码登录')
    await click('.account-manager__get-code')
    expect(wrapper!.find('.account-manager__status--error').text()).toBe(shown)
    expect(toasts).toEqual([{ type: 'error', text: shown }])
    await vi.advanceTimersByTimeAsync(10_000)
    expect(calls('quark_qr_check_status')).toBe(0)
  })
})

describe('overlapping checks', () => {
  it('run one at a time, drop a reply that outlived its polling, and store the account once', async () => {
    let session = 0
    ipc.reply('quark_qr_get_token', () => ({ success: true, token: `t${++session}`, session_id: `s${session}` }))
    const pending: ((reply: unknown) => void)[] = []
    ipc.reply('quark_qr_check_status', () => new Promise((resolve) => pending.push(resolve)))
    accountPages({ '/account/info': { success: true, data: { nickname: 'Bob' } } })
    await openManager('quark')
    await card(1).trigger('click')
    await chooseMethod('扫码登录')
    await click('.account-manager__get-code')

    await vi.advanceTimersByTimeAsync(2000)
    await vi.advanceTimersByTimeAsync(6000)
    // The first check hangs; no other starts meanwhile.
    expect(calls('quark_qr_check_status')).toBe(1)

    // A new code while it hangs: its reply no longer counts.
    await click('.account-manager__stop')
    await click('.account-manager__get-code')
    pending[0]({ success: true, status: 'success', cookies: { __pus: 'stale' } })
    await flushPromises()
    expect(signedIn('quark')).toEqual([])

    await vi.advanceTimersByTimeAsync(2000)
    expect(ipc.argsOf('quark_qr_check_status').map((a) => a.sessionId)).toEqual(['s1', 's2'])
    pending[1]({ success: true, status: 'success', cookies: { __pus: 'fresh' } })
    await flushPromises()
    await vi.advanceTimersByTimeAsync(6000)
    expect(signedIn('quark')).toEqual([1])
    expect(config.getSlotCredentials('quark', 1)?.cookie).toBe('__pus=fresh')
    expect(events.filter(([name]) => name === 'disk:slot_login')).toHaveLength(1)
    expect(toasts.filter((t) => t.text === '扫码登录成功！')).toHaveLength(1)
  })

  it('end with the page: no check after unmounting', async () => {
    ipc.reply('quark_qr_get_token', () => ({ success: true, token: 't', session_id: 's' }))
    scriptChecks('quark_qr_check_status', [{ success: true, status: 'waiting' }])
    await openManager('quark')
    await card(1).trigger('click')
    await chooseMethod('扫码登录')
    await click('.account-manager__get-code')
    // Leaving the view with its arrow keeps polling.
    await click('.account-manager__back')
    await vi.advanceTimersByTimeAsync(4000)
    expect(calls('quark_qr_check_status')).toBe(2)
    wrapper!.unmount()
    wrapper = null
    await vi.advanceTimersByTimeAsync(10_000)
    expect(calls('quark_qr_check_status')).toBe(2)
  })
})

describe('the Baidu open-platform authorisation', () => {
  it('polls every 6 s, pauses one period after slow_down, and fills the clicked slot keeping its cookie', async () => {
    ipc.reply('baidu_oauth_get_device_code', () => ({ success: true, status: 'waiting', device_code: 'dev-1', qrcode_url: 'https://img.test/qr.png' }))
    scriptChecks('baidu_oauth_poll_token', [
      { success: true, status: 'waiting', message: '等待授权确认(slow_down)' },
      { success: true, status: 'waiting', message: '等待授权确认(authorization_pending)' },
      { success: true, status: 'success', access_token: 'at-1', refresh_token: 'rt-1', uk: '42', name: 'pan-user' },
    ])
    await openManager('baidu')
    expect(wrapper!.findAll('.account-manager__method')).toHaveLength(0)
    await card(4).trigger('click')
    expect(wrapper!.findAll('.account-manager__method').map((b) => b.text())).toEqual(['返回', '开放平台授权'])
    await chooseMethod('开放平台授权')
    await click('.account-manager__get-code')
    expect(wrapper!.find('.account-manager__code img').attributes()).toMatchObject({ src: 'https://img.test/qr.png', alt: '百度二维码' })
    expect(toasts).toEqual([{ type: 'success', text: '请用百度APP扫码，确认授权后约 5 秒内自动完成，请稍候' }])

    await vi.advanceTimersByTimeAsync(6000)
    expect(ipc.argsOf('baidu_oauth_poll_token')).toEqual([{ deviceCode: 'dev-1' }])
    await vi.advanceTimersByTimeAsync(6000)
    expect(calls('baidu_oauth_poll_token')).toBe(1)
    await vi.advanceTimersByTimeAsync(6000)
    expect(calls('baidu_oauth_poll_token')).toBe(2)
    await vi.advanceTimersByTimeAsync(6000)
    expect(calls('baidu_oauth_poll_token')).toBe(3)

    expect(config.getSlotCredentials('baidu', 4)).toMatchObject({
      isLoggedIn: true,
      cookie: '',
      credentials: { accessToken: 'at-1', refreshToken: 'rt-1' },
      userInfo: { name: 'pan-user', uk: '42' },
    })
    expect(events).toEqual([['disk:slot_login', { diskType: 'baidu', slotId: 4 }]])
    expect(toasts.slice(1)).toEqual([{ type: 'success', text: '账号4百度开放平台授权成功！', title: '授权成功' }])
    expect(card(4).text()).toContain('pan-user')
    const badges = card(4).findAll('.account-card__badge')
    expect(badges.map((b) => [b.attributes('data-badge'), b.classes().includes('account-card__badge--lit'), b.attributes('title')])).toEqual([
      ['qr', false, '未扫码登录'],
      ['key', true, '已开放平台授权（下载/上传）'],
    ])
  })

  it('stops with the expiry text when the code expires', async () => {
    ipc.reply('baidu_oauth_get_device_code', () => ({ success: true, device_code: 'dev-1', qrcode_url: '' }))
    scriptChecks('baidu_oauth_poll_token', [{ success: false, status: 'expired', message: '授权失败: expired_token ' }])
    await openManager('baidu')
    await card(1).trigger('click')
    await chooseMethod('开放平台授权')
    await click('.account-manager__get-code')
    await vi.advanceTimersByTimeAsync(6000)
    expect(wrapper!.find('.account-manager__status--error').text()).toBe('授权失败: expired_token')
    expect(signedIn('baidu')).toEqual([])
  })
})

describe('pasting a cookie', () => {
  async function paste(disk: Disk, cookie: string): Promise<void> {
    await openManager(disk)
    await card(1).trigger('click')
    await chooseMethod('Cookie配置')
    await wrapper!.find('.account-manager__cookie-text').setValue(cookie)
    await click('.account-manager__connect')
  }

  it('stores a UC cookie with its user and closes the views', async () => {
    accountPages({ 'drive.uc.cn/account/info': { success: true, data: { nickname: '  小明  ' } } })
    await paste('uc', '__pus=u1; other=2')
    expect(config.getSlotCredentials('uc', 1)).toMatchObject({ isLoggedIn: true, cookie: '__pus=u1; other=2', userInfo: { name: '  小明  ' } })
    expect(toasts).toEqual([{ type: 'success', text: 'UC网盘账号1添加成功！', title: '连接成功' }])
    expect(wrapper!.find('.account-manager__methods').exists()).toBe(false)
  })

  it.each([
    ['a junk cookie', 'hello=world', 'Cookie无效：缺少 __pus，无法识别账号'],
    ['a text without "="', 'just text', 'Cookie格式不正确'],
  ])('refuses %s before any request', async (_, cookie, shown) => {
    await paste('quark', cookie)
    expect(toasts).toEqual([{ type: 'error', text: shown }])
    expect(ipc.argsOf('http_request')).toEqual([])
    expect(signedIn('quark')).toEqual([])
  })

  it('shows the drive help', async () => {
    await openManager('quark')
    await card(1).trigger('click')
    await chooseMethod('Cookie配置')
    expect(wrapper!.find('.account-manager__cookie-text').attributes('placeholder')).toBe('请粘贴您的夸克网盘Cookie...')
    await click('.account-manager__help')
    expect(asked.map((r) => [r.title, r.message])).toEqual([
      ['Cookie获取帮助', 'Cookie获取帮助：\n\n1. 打开浏览器登录夸克网盘\n2. 按F12打开开发者工具\n3. 在Network标签页找到请求\n4. 复制Cookie值'],
    ])
  })
})

describe('switching and signing out', () => {
  it('makes a selected card the active slot and removes it after asking', async () => {
    await config.saveSlotCredentials('quark', 1, '__pus=a', { name: 'A' })
    await config.saveSlotCredentials('quark', 3, '__pus=b', { name: 'B' })
    events.length = 0
    await openManager('quark')
    expect(wrapper!.find('.account-manager__remove').exists()).toBe(false)

    await click('.account-card[data-slot="3"]')
    expect(config.getActiveSlotId('quark')).toBe(3)
    expect(card(3).classes()).toEqual(expect.arrayContaining(['card-active', 'card-selected']))
    expect(events).toEqual([['disk:slot_switch', { diskType: 'quark', slotId: 3 }]])

    await click('.account-manager__remove')
    expect(asked.map((r) => [r.title, r.message, r.type])).toEqual([['移除账号', '确定要移除夸克网盘的账号3 (B)吗？', 'warning']])
    expect(events.slice(1)).toEqual([
      ['disk:slot_logout', { diskType: 'quark', slotId: 3 }],
      ['disk:slot_switch', { diskType: 'quark', slotId: 1 }],
    ])
    expect(toasts).toEqual([{ type: 'success', text: '已移除账号3 (B)', title: '移除成功' }])
    expect(card(3).classes()).toContain('card-empty')
    expect(card(1).classes()).toContain('card-active')
    // The selection went with the account.
    expect(wrapper!.find('.account-manager__remove').exists()).toBe(false)
  })

  it('switches the drive from the header', async () => {
    await openManager('quark')
    expect(wrapper!.findAll('.account-manager__drive').map((b) => [b.text(), b.attributes('title')])).toEqual([
      ['夸克', '夸克网盘'],
      ['百度', '百度网盘'],
      ['迅雷', '迅雷云盘'],
      ['UC', 'UC网盘'],
    ])
    await click('.account-manager__drive[data-disk="uc"]')
    expect(config.getCurrentDiskType()).toBe('uc')
    expect(wrapper!.find('.account-manager__title').text()).toBe('UC网盘')
  })
})
