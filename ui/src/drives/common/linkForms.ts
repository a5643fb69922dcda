// Pieces of share links that several drives' conversions read: the share
// options a page gives.

export function escapeRegExp(value: string): string {
  return value.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')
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
