// Whether share links still work, asked of the drive that owns each link
// (the drives whose modules offer a checker), each answer kept 5 minutes.
// The page's one service follows the active accounts: it is rebuilt on the
// configuration store's account events.
import { getConfigService } from '../../config/access'
import { type ConfigServiceLike } from '../../config/types'
import type { DiskType } from '../../config/driveIds'
import { driveModules } from '../registry'
import { ACCOUNT_EVENTS } from '../serviceFactory'
import type { DriveModule, ShareLinkChecker, ShareLinkStatus, ShareLinkVerdict } from '../types'
import { messageOf } from './wait'
import { sleep } from '../../bridge/globalTicker'

export type { ShareLinkStatus } from '../types'

export const ShareLinkStatusMessages: Readonly<Record<ShareLinkStatus, string>> = Object.freeze({
  valid: '有效',
  expired: '已过期',
  cancelled: '已取消',
  not_found: '不存在',
  password_required: '需要提取码',
  password_wrong: '提取码错误',
  violation: '已被和谐',
  empty: '分享内容为空',
  network_error: '网络错误',
  unknown: '未知错误',
})

export const UNRECOGNISED_LINK = '无法识别的链接格式'
export const CACHE_LIFE_MS = 300000
const BATCH_GAP_MS = 200
const CODE_AFTER_LINK = /^(\S+)\s+([A-Za-z0-9]{4,8})$/

export interface ShareLinkValidationResult {
  url: string
  isValid: boolean
  status: ShareLinkStatus
  /** The status's text; the detailed text for "unknown". */
  message: string
  diskType: DiskType | null
  /** The drive's parsed share when valid. */
  shareInfo: unknown
  validatedAt: number
}

export interface ValidateOptions {
  password?: string
  skipCache?: boolean
}

export interface BatchSummary {
  total: number
  valid: number
  invalid: number
  results: ShareLinkValidationResult[]
}

export interface ValidationTimings {
  now?: () => number
  /** Between two links of a batch. */
  batchGapMs?: number
}

/** Cookies per drive; an empty text stands for "no account". */
export type DriveCookies = Partial<Record<DiskType, string>>

interface CacheEntry {
  result: ShareLinkValidationResult
  expireAt: number
}

function validatingModules(): DriveModule[] {
  return driveModules().filter((module) => module.shareLinks.validates && module.shareLinks.checker)
}

export class ShareLinkValidationService {
  private readonly checkers = new Map<DiskType, ShareLinkChecker>()
  private readonly cache = new Map<string, CacheEntry>()
  private readonly now: () => number
  private readonly batchGapMs: number

  constructor(cookies: DriveCookies = {}, timings: ValidationTimings = {}) {
    this.now = timings.now ?? Date.now
    this.batchGapMs = timings.batchGapMs ?? BATCH_GAP_MS
    this.updateServices(cookies)
  }

  /** Rebuilds the checkers of the drives given (an empty cookie drops one) and empties the cache. */
  updateServices(cookies: DriveCookies): void {
    for (const module of validatingModules()) {
      if (!(module.id in cookies)) continue
      const cookie = cookies[module.id] ?? ''
      if (cookie) this.checkers.set(module.id, module.shareLinks.checker!(cookie))
      else this.checkers.delete(module.id)
    }
    this.cache.clear()
  }

  /** Whether the link's drive has a signed-in account to check it with. */
  canCheck(url: string): boolean {
    const type = this.detectLinkType(url)
    return type !== null && this.checkers.has(type)
  }

  /** The drive that validates links of this form, or null. */
  detectLinkType(url: string): DiskType | null {
    return validatingModules().find((module) => module.shareLinks.validates!(url))?.id ?? null
  }

  createResult(url: string, type: DiskType | null, status: ShareLinkStatus, message?: string, shareInfo?: unknown): ShareLinkValidationResult {
    return {
      url,
      isValid: status === 'valid',
      status,
      message: status === 'unknown' ? message || ShareLinkStatusMessages.unknown : ShareLinkStatusMessages[status],
      diskType: type,
      shareInfo: status === 'valid' ? (shareInfo ?? null) : null,
      validatedAt: this.now(),
    }
  }

  getCachedResult(url: string, password = ''): ShareLinkValidationResult | null {
    const key = `${url}:${password}`
    const entry = this.cache.get(key)
    if (!entry) return null
    if (entry.expireAt <= this.now()) {
      this.cache.delete(key)
      return null
    }
    return entry.result
  }

  clearCache(): void {
    this.cache.clear()
  }

  /** Never rejects: every failure is a result with its status. */
  async validateLink(url: string, options: ValidateOptions = {}): Promise<ShareLinkValidationResult> {
    const password = options.password ?? ''
    if (!options.skipCache) {
      const cached = this.getCachedResult(url, password)
      if (cached) return cached
    }
    const type = this.detectLinkType(url)
    if (!type) return this.createResult(url, null, 'unknown', UNRECOGNISED_LINK)
    // The link lists write a code after a blank ("<link> <code>"): the drive gets the link and that code.
    const written = CODE_AFTER_LINK.exec(url.trim())
    const link = written ? written[1] : url
    let result: ShareLinkValidationResult
    try {
      const verdict = await this.validateOn(type, link, password || (written?.[2] ?? ''))
      result = this.createResult(url, type, verdict.status, verdict.message, verdict.shareInfo)
    } catch (error) {
      result = this.createResult(url, type, 'network_error', `网络错误: ${messageOf(error)}`)
    }
    this.cache.set(`${url}:${password}`, { result, expireAt: this.now() + CACHE_LIFE_MS })
    return result
  }

  private async validateOn(type: DiskType, url: string, password: string): Promise<ShareLinkVerdict> {
    const checker = this.checkers.get(type)
    if (!checker) {
      const name = driveModules().find((module) => module.id === type)?.catalogue.name ?? type
      return { status: 'unknown', message: `未配置${name}Cookie` }
    }
    return checker.check(url, password)
  }

  /** The links one after the other, a pause between two, progress after each. */
  async batchValidate(
    urls: readonly string[],
    options: ValidateOptions = {},
    onProgress?: (done: number, total: number, result: ShareLinkValidationResult) => void,
  ): Promise<BatchSummary> {
    const results: ShareLinkValidationResult[] = []
    for (const [index, url] of urls.entries()) {
      if (index > 0 && this.batchGapMs > 0) await sleep(this.batchGapMs)
      const result = await this.validateLink(url, options)
      results.push(result)
      onProgress?.(results.length, urls.length, result)
    }
    const valid = results.filter((result) => result.isValid).length
    return { total: urls.length, valid, invalid: urls.length - valid, results }
  }
}

// ---- the page's one service ------------------------------------------------

interface Shared {
  service: ShareLinkValidationService
  config: ConfigServiceLike
  onAccountChange: () => void
}

let shared: Shared | null = null

/** The cookie of each validating drive's active slot; empty for a slot that is not signed in. */
function activeCookies(config: ConfigServiceLike): DriveCookies {
  const cookies: DriveCookies = {}
  for (const module of validatingModules()) {
    const slot = config.getSlotCredentials(module.id, config.getActiveSlotId(module.id))
    cookies[module.id] = slot?.isLoggedIn && slot.cookie ? slot.cookie : ''
  }
  return cookies
}

/**
 * The page's validation service, built on first use from the active
 * accounts' cookies and rebuilt (cache emptied) after every account event,
 * so it never speaks for a signed-out account nor stays without one that
 * signed in later.
 */
export function getShareLinkValidationService(): ShareLinkValidationService {
  if (shared) return shared.service
  const config = getConfigService()
  const service = new ShareLinkValidationService(activeCookies(config))
  const onAccountChange = () => service.updateServices(activeCookies(config))
  for (const event of ACCOUNT_EVENTS) config.on(event, onAccountChange)
  shared = { service, config, onAccountChange }
  return service
}

/** Forgets the page's service and its event handlers; for tests. */
export function resetShareLinkValidationServiceForTests(): void {
  if (!shared) return
  for (const event of ACCOUNT_EVENTS) shared.config.off(event, shared.onAccountChange)
  shared = null
}
