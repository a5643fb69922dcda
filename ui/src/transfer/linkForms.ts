// What the conversion reads off a share link: its drive, whether it carried
// a pass code, the canonical Baidu form, and the share options each drive is
// sent.
import { endpoint, endpointHostPort } from '../bridge/endpoints'

export type ConvertLinkType = 'quark' | 'baidu' | 'xunlei'

export function escapeRegExp(value: string): string {
  return value.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')
}

export const quarkWebHost = (): string => endpointHostPort('quark_pan')
export const baiduWebHost = (): string => endpointHostPort('baidu_pan')
export const xunleiWebHost = (): string => endpointHostPort('xunlei_pan')
export const ucWebHost = (): string => endpointHostPort('uc_pan')

/** A link naming the Quark web host is Quark's, the Xunlei web host Xunlei's, any other Baidu's. */
export function convertLinkType(link: string): ConvertLinkType {
  if (link.includes(quarkWebHost())) return 'quark'
  if (link.includes(xunleiWebHost())) return 'xunlei'
  return 'baidu'
}

/** "http(s)://<Quark web host>/s/<id>" as a pattern source. */
export function quarkSharePattern(): string {
  return `https?://${escapeRegExp(quarkWebHost())}/s/[A-Za-z0-9]+`
}

/**
 * Whether the link as given carried a pass code: a "pwd=" parameter, a
 * 提取码/密码/pwd phrase, or a Quark share link followed by a code.
 */
export function linkCarriesPassCode(link: string): boolean {
  const value = (link ?? '').trim()
  if (/[?&]pwd=[A-Za-z0-9]{4,8}/i.test(value)) return true
  if (/(?:提取码|密码|pwd)\s*[:：]?\s*[A-Za-z0-9]{4,8}/i.test(value)) return true
  return new RegExp(`${quarkSharePattern()}\\s+[A-Za-z0-9]{4,8}`, 'i').test(value)
}

export interface NormalisedBaiduLink {
  url: string
  password: string
}

/**
 * The canonical "/s/1<id>" link on the Baidu web host, keeping "?pwd=<code>".
 * The code is the link's `pwd` parameter, else a code written after it
 * ("<link> <code>", the form link detection gives). Throws for any other form.
 */
export function normaliseBaiduLink(link: string): NormalisedBaiduLink {
  const value = (link ?? '').trim()
  const origin = endpoint('baidu_pan')
  const host = escapeRegExp(baiduWebHost())
  const param = /[?&]pwd=([A-Za-z0-9]+)/.exec(value)?.[1] ?? ''
  let id: string | null = null
  const longForm = new RegExp(`${host}/share/init\\?(?:[^#\\s]*&)?surl=([A-Za-z0-9_-]+)`).exec(value)
  if (longForm) id = longForm[1]
  else if (value.includes('/s/')) {
    const after = value.slice(value.indexOf('/s/') + 3)
    const cut = after.search(/[?#&\s]/)
    id = (cut >= 0 ? after.slice(0, cut) : after).replace(/^1/, '')
  }
  if (!id) throw new Error(`无效的百度网盘分享链接: ${link}`)
  const written = param ? '' : (/\/s\/[A-Za-z0-9_-]+\s+(?:(?:提取码|密码|pwd)\s*[:：]?\s*)?([A-Za-z0-9]{4,8})\s*$/i.exec(value)?.[1] ?? '')
  const password = param || written
  return { url: `${origin}/s/1${id}${param ? `?pwd=${param}` : ''}`, password }
}

/** Share options as pages and the promotion page pass them (either spelling). */
export interface ShareOptionsInput {
  expire_days?: number | string
  shareExpiry?: number | string
  pwd_type?: string
  passcodeMode?: string
  custom_pwd?: string
  sharePassword?: string
}

export type PasscodeMode = 'none' | 'random' | 'custom'

export interface ShareOptionValues {
  password?: string
  passcodeMode?: PasscodeMode
  period?: number
}

function periodOf(options: ShareOptionsInput): number | undefined {
  const raw = options.shareExpiry ?? options.expire_days
  if (raw === undefined || raw === null || raw === '') return undefined
  const value = Number(raw)
  return Number.isFinite(value) ? value : undefined
}

/**
 * What a share of `drive` is sent: a password only when it has exactly four
 * characters; Quark also a pass-code mode (the override wins) and a period of
 * 1 to 4 (anything else 1).
 */
export function shareOptionValues(drive: string, options: ShareOptionsInput = {}, modeOverride?: PasscodeMode): ShareOptionValues {
  const candidate = String(options.sharePassword ?? options.custom_pwd ?? '').trim()
  const counts = candidate.length === 4
  const period = periodOf(options)
  if (drive !== 'quark') return { password: counts ? candidate : undefined, period }
  const mode = modeOverride ?? options.passcodeMode ?? options.pwd_type
  const quarkPeriod = period !== undefined && [1, 2, 3, 4].includes(period) ? period : 1
  if (mode === 'none') return { passcodeMode: 'none', period: quarkPeriod }
  if (mode === 'random') return { passcodeMode: 'random', period: quarkPeriod }
  if (counts) return { passcodeMode: 'custom', password: candidate, period: quarkPeriod }
  return { passcodeMode: 'random', period: quarkPeriod }
}

/**
 * The drive a share link belongs to by its host and share path (Quark, UC
 * "/s/"; Baidu "/s/" or "/share/init"), or null.
 */
export function shareLinkDrive(link: string): 'quark' | 'baidu' | 'uc' | null {
  if (link.includes(`${quarkWebHost()}/s/`)) return 'quark'
  const baidu = baiduWebHost()
  if (link.includes(`${baidu}/s/`) || link.includes(`${baidu}/share/init`)) return 'baidu'
  if (link.includes(`${ucWebHost()}/s/`)) return 'uc'
  return null
}

export function isXunleiShareLink(link: string): boolean {
  return link.includes(`${xunleiWebHost()}/s/`)
}
