// The decisions of the account manager: which view shows, the sign-in
// methods of the current drive, a code sign-in polled on the shared ticker
// until it ends, pasted cookies, switching the active slot and signing out.
//
// One check runs at a time, and once a final reply (or a stop) has ended
// the polling, replies of checks still under way are dropped, so a
// sign-in is stored once.
import { computed, nextTick, onScopeDispose, reactive, watch } from 'vue'
import { driveModule } from '../../../drives/registry'
import type { AccountSignInMethod, CodeSignInMethod, CookieSignInMethod, SignInRecord } from '../../../drives/types'
import { drawQrCode } from '../../../kit/qrCode'
import { showMessage } from '../../../kit/notices'
import { getDiskDisplayName } from '../../../drives/diskCatalog'
import { startManagedInterval, stopManagedInterval } from '../../../bridge/globalTicker'
import { useAuthStore } from '../../../drives/authStore'
import type { DiskType } from '../../../config/driveIds'
import { getConfigService } from '../../../config/access'
import { confirmService } from '../../../config/confirmService'
import { messageOf } from '../../../bridge/errors'
import { asString } from '../../../bridge/json'

export const QR_CANVAS_ID = 'qrcode-canvas'
export const SCANNED = '扫码登录成功！'

export type SignInState = 'idle' | 'waiting' | 'error'


export function useAccountManager() {
  const auth = useAuthStore()
  const config = getConfigService()

  const view = reactive({
    state: 'idle' as SignInState,
    error: '',
    /** The QR text, or the address of the QR image. */
    code: '',
    /** The session id, or the device code, passed to every check. */
    session: '',
    loading: false,
    /** The method whose view is shown (or whose polling runs). */
    method: null as AccountSignInMethod | null,
    slotToFill: null as number | null,
    choiceShown: false,
    selected: null as number | null,
    cookieViewShown: false,
    qrViewShown: false,
    cookieText: '',
    connecting: false,
  })

  const disk = computed<DiskType>(() => auth.selectedDiskType)
  const driveName = computed(() => getDiskDisplayName(disk.value))
  const methods = computed(() => driveModule(disk.value).account.signInMethods)
  const codeMethod = computed(() => (view.method?.kind === 'code' ? view.method : null))
  const cookieMethod = computed(() => (view.method?.kind === 'cookie' ? view.method : null))

  // ---- polling ------------------------------------------------------------

  let pollId: number | null = null
  /** Raised whenever polling stops; a check of an older round is dropped. */
  let round = 0
  let inFlight: number | null = null
  /** Runs still to skip after a reply asked to slow down. */
  let skipRuns = 0

  function stopPolling(): void {
    stopManagedInterval(pollId)
    pollId = null
    round++
  }

  function stopWith(message: string): void {
    stopPolling()
    view.code = ''
    view.state = 'error'
    view.error = message
  }

  function closeViews(): void {
    view.qrViewShown = false
    view.cookieViewShown = false
    view.choiceShown = false
  }

  async function succeed(method: CodeSignInMethod, reply: SignInRecord): Promise<void> {
    stopPolling()
    view.code = ''
    view.state = 'idle'
    const saved = await method.save(reply, view.slotToFill)
    if (!saved.ok) {
      view.state = 'error'
      view.error = saved.error
      showMessage.error(saved.error)
      return
    }
    showMessage.success(saved.text, saved.title)
    closeViews()
    view.slotToFill = null
    if (saved.scanned) showMessage.success(SCANNED)
  }

  async function pollOnce(method: CodeSignInMethod, current: number): Promise<void> {
    if (current !== round || inFlight === current) return
    if (skipRuns > 0) {
      skipRuns--
      return
    }
    inFlight = current
    let reply: SignInRecord
    try {
      reply = await method.check(view.session)
    } catch (error) {
      if (current === round) stopWith(messageOf(error, '检查状态失败，请重试'))
      return
    } finally {
      if (inFlight === current) inFlight = null
    }
    if (current !== round) return
    if (reply.success !== true) {
      stopWith(asString(reply.message) || '检查状态失败')
    } else if (reply.status === 'success') {
      await succeed(method, reply)
    } else if (reply.status === 'waiting') {
      // The pause lasts one period: the next run is skipped.
      if (method.slowsDown?.(reply)) skipRuns = 1
    } else if (reply.status === 'expired') {
      stopWith('二维码已过期，请重新获取')
    } else if (reply.status === 'error') {
      stopWith(asString(reply.message) || '扫码失败')
    }
  }

  function startPolling(method: CodeSignInMethod): void {
    stopPolling()
    skipRuns = 0
    const current = round
    pollId = startManagedInterval(() => pollOnce(method, current), method.pollMs)
  }

  async function drawCode(): Promise<void> {
    const method = codeMethod.value
    if (!method || method.display !== 'qr' || !view.code || !view.qrViewShown) return
    await nextTick()
    try {
      drawQrCode(QR_CANVAS_ID, view.code)
    } catch (error) {
      showMessage.error('生成二维码失败: ' + messageOf(error))
    }
  }

  // ---- actions ------------------------------------------------------------

  /** Asks the current method for a code and starts polling it. */
  async function getCode(): Promise<void> {
    const method = codeMethod.value
    if (!method) return
    stopPolling()
    view.loading = true
    view.state = 'idle'
    view.error = ''
    try {
      const start = await method.start()
      if (!start.ok) {
        view.state = 'error'
        view.error = start.error
        showMessage.error(start.error)
        return
      }
      view.session = start.session
      view.code = start.code
      view.state = 'waiting'
      startPolling(method)
      await drawCode()
      showMessage.success(method.startedText)
    } catch {
      view.state = 'error'
      view.error = '获取二维码失败，请稍后重试'
      showMessage.error(view.error)
    } finally {
      view.loading = false
    }
  }

  /** "停止扫描": the code goes, the polling stops. */
  function stop(): void {
    stopPolling()
    view.code = ''
    view.state = 'idle'
    view.error = ''
  }

  function addAccount(slotId: number): void {
    view.slotToFill = slotId
    view.choiceShown = true
  }

  function cancelChoice(): void {
    view.choiceShown = false
    view.slotToFill = null
  }

  function chooseMethod(method: AccountSignInMethod): void {
    if (codeMethod.value !== method) {
      // Another method's code and polling end here.
      stop()
      view.method = method
    }
    view.cookieViewShown = method.kind === 'cookie'
    view.qrViewShown = method.kind === 'code'
    void drawCode()
  }

  /** The back arrow of a view: only hides it; polling goes on until it ends. */
  function back(): void {
    view.cookieViewShown = false
    view.qrViewShown = false
  }

  /** A card was selected (or unselected): a signed-in slot becomes the active one. */
  async function select(slotId: number | null): Promise<void> {
    view.selected = slotId
    if (slotId === null || config.getActiveSlotId(disk.value) === slotId) return
    try {
      await config.setActiveSlot(disk.value, slotId)
    } catch (error) {
      showMessage.error(messageOf(error, '切换账号失败'))
    }
  }

  function switchDrive(next: DiskType): void {
    auth.switchDiskType(next)
  }

  async function connectCookie(): Promise<void> {
    const cookie = view.cookieText.trim()
    if (!cookie) {
      showMessage.error('请输入Cookie')
      return
    }
    if (!cookie.includes('=')) {
      showMessage.error('Cookie格式不正确')
      return
    }
    view.connecting = true
    try {
      const result = await config.addAccount(disk.value, cookie)
      if (result.success) {
        showMessage.success(`${driveName.value}账号${result.slotId}添加成功！`, '连接成功')
        view.cookieText = ''
        closeViews()
        view.slotToFill = null
      } else {
        showMessage.error(result.error || '账号添加失败')
      }
    } catch (error) {
      showMessage.error(messageOf(error, '连接过程中发生错误'))
    } finally {
      view.connecting = false
    }
  }

  function showCookieHelp(method: CookieSignInMethod): Promise<void> {
    return confirmService.alert(['Cookie获取帮助：', '', ...method.helpLines].join('\n'), 'Cookie获取帮助')
  }

  /** "退出当前账号": removes the drive's active account after asking. */
  async function removeActive(): Promise<void> {
    const current = disk.value
    const slotId = config.getActiveSlotId(current)
    const slot = config.getSlotCredentials(current, slotId)
    if (!slot?.isLoggedIn) {
      showMessage.warning('当前没有激活的账号')
      return
    }
    const name = slot.userInfo?.name
    const label = name ? `账号${slotId} (${name})` : `账号${slotId}`
    if (!(await confirmService.warning(`确定要移除${getDiskDisplayName(current)}的${label}吗？`, '移除账号'))) return
    try {
      const result = await config.removeAccount(current, slotId)
      if (result.success) showMessage.success(`已移除${label}`, '移除成功')
      else showMessage.error(result.error || '移除失败')
    } catch (error) {
      showMessage.error(messageOf(error, '移除失败'))
    }
  }

  // A drive switch leaves the other drive's sign-in behind.
  watch(disk, () => {
    stop()
    view.method = null
    closeViews()
    view.slotToFill = null
    view.selected = null
  })

  onScopeDispose(() => {
    stopPolling()
    view.code = ''
  })

  return {
    view,
    disk,
    driveName,
    methods,
    codeMethod,
    cookieMethod,
    getCode,
    stop,
    addAccount,
    cancelChoice,
    chooseMethod,
    back,
    select,
    switchDrive,
    connectCookie,
    showCookieHelp,
    removeActive,
  }
}

export type AccountManager = ReturnType<typeof useAccountManager>
