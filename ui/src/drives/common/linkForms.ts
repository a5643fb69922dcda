// Pieces of share links that several drives' conversions read: web hosts,
// whether a link carried a pass code, the share options a page gives.
import { endpointHostPort } from '../../bridge/endpoints'

export function escapeRegExp(value: string): string {
  return value.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')
}

export const quarkWebHost = (): string => endpointHostPort('quark_pan')
export const baiduWebHost = (): string => endpointHostPort('baidu_pan')
export const xunleiWebHost = (): string => endpointHostPort('xunlei_pan')
export const ucWebHost = (): string => endpointHostPort('uc_pan')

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

/** A password only when it has exactly four characters, and the period as given. */
export function plainShareOptionValues(options: ShareOptionsInput = {}): ShareOptionValues {
  const candidate = String(options.sharePassword ?? options.custom_pwd ?? '').trim()
  return { password: candidate.length === 4 ? candidate : undefined, period: periodOf(options) }
}

/**
 * As `plainShareOptionValues`, with a pass-code mode (the override wins) and
 * a period of 1 to 4 (anything else 1), for drives whose shares take a mode.
 */
export function modedShareOptionValues(options: ShareOptionsInput = {}, modeOverride?: PasscodeMode): ShareOptionValues {
  const { password, period } = plainShareOptionValues(options)
  const mode = modeOverride ?? options.passcodeMode ?? options.pwd_type
  const choice = period !== undefined && [1, 2, 3, 4].includes(period) ? period : 1
  if (mode === 'none') return { passcodeMode: 'none', period: choice }
  if (mode === 'random') return { passcodeMode: 'random', period: choice }
  if (password) return { passcodeMode: 'custom', password, period: choice }
  return { passcodeMode: 'random', period: choice }
}
