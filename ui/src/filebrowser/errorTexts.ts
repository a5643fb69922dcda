// The texts the file browser and the batch pages show for failed drive work.
import type { DiskType } from '../config/driveIds'
import { driveModules, findDriveModule } from '../drives/registry'
import { accountSummary } from './accounts'
import { messageOf } from '../bridge/errors'

interface ErrorLike {
  code?: unknown
  message?: unknown
}

function codeOf(error: unknown): string {
  const code = (error as ErrorLike | null)?.code
  return typeof code === 'string' ? code : ''
}

/** Drives whose accounts are signed in with a cookie. */
function cookieDrives(): DiskType[] {
  return driveModules()
    .filter((module) => module.identifyingCookies.length > 0)
    .map((module) => module.id)
}

/**
 * A cookie drive's own text ("<name>Cookie可能已过期，请重新登录" when it has
 * accounts, else "请先登录<name>账号"); for any other drive or none, the
 * general form, by whether any cookie drive has accounts.
 */
export function cookieErrorText(drive?: DiskType | null): string {
  const module = findDriveModule(drive)
  if (module && cookieDrives().includes(module.id)) {
    const name = module.catalogue.name
    return accountSummary(module.id).hasAccounts ? `${name}Cookie可能已过期，请重新登录` : `请先登录${name}账号`
  }
  const anyAccounts = cookieDrives().some((id) => accountSummary(id).hasAccounts)
  return anyAccounts ? '网盘Cookie可能已过期，请重新登录' : '请先登录网盘账号'
}

export function networkErrorText(error: unknown): string {
  const code = codeOf(error)
  if (code === 'NETWORK_ERROR' || messageOf(error).includes('网络')) return '网络连接异常，请检查网络设置后重试'
  if (code === 'TIMEOUT') return '请求超时，请稍后重试'
  return '网络请求失败，请稍后重试'
}

export function permissionErrorText(error: unknown): string {
  const code = codeOf(error)
  if (code === 'PERMISSION_DENIED') return '权限不足，请检查账号权限'
  if (code === 'QUOTA_EXCEEDED') return '存储空间不足，请清理后重试'
  return '操作权限不足，请检查账号状态'
}

/** The text of any failure, optionally as "<action>失败: <message>". */
export function errorText(error: unknown, action?: string): string {
  if (typeof error === 'string') return error
  const code = codeOf(error)
  const message = messageOf(error, '')
  if (code.includes('NETWORK') || message.includes('网络')) return networkErrorText(error)
  if (code.includes('PERMISSION') || code.includes('QUOTA')) return permissionErrorText(error)
  if (code.includes('COOKIE') || code.includes('AUTH')) return cookieErrorText()
  if (action) return `${action}失败: ${message || '未知错误'}`
  return message || '操作失败，请稍后重试'
}
