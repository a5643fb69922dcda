// Baidu error numbers as user texts: the file table, the share table laid
// over it, and the text of any thrown value.
import { messageOf } from '../../bridge/errors'

export const BAIDU_FILE_ERRNO_MESSAGES: Readonly<Record<number, string>> = Object.freeze({
  0: '成功',
  [-1]: '权益已过期',
  [-3]: '文件不存在',
  [-6]: '登录授权已失效，请在「账户管理」重新完成「开放平台授权」',
  [-7]: '文件名含非法字符，或无权访问该文件',
  [-8]: '当前目录已存在同名文件',
  [-9]: '文件或目录不存在',
  [-10]: '网盘空间不足',
  [-30]: '文件已存在',
  [-31]: '文件保存失败',
  [-32]: '网盘空间不足',
  2: '参数错误，请检查后重试',
  6: '暂不允许接入用户数据，请约 10 分钟后重试',
  10: '转存的文件已存在',
  11: '用户不存在',
  12: '当前目录已存在同名文件',
  111: '有其他任务正在执行，请稍后重试',
  31023: '参数错误，请检查后重试',
  31024: '没有访问权限',
  31034: '操作过于频繁，请稍后再试',
  31045: '授权验证未通过，请重新完成「开放平台授权」',
  31061: '文件已存在',
  31062: '文件名无效（含特殊字符）',
  31064: '上传路径不合规',
  31066: '文件不存在',
  31075: '一次最多操作 999 个文件，请减少数量后重试',
  31116: '网盘空间不足',
})

export const BAIDU_SHARE_ERRNO_MESSAGES: Readonly<Record<number, string>> = Object.freeze({
  [-1]: '分享功能已被禁用（可能因曾分享违规内容）',
  [-2]: '用户不存在，请刷新后重试',
  [-4]: '登录信息有误，请重新授权',
  [-7]: '该分享已删除或已取消',
  [-8]: '该分享已过期',
  [-9]: '访问密码错误',
  [-10]: '分享外链已达上限（10 万条）',
  [-21]: '分享内容不可用',
  108: '文件名含敏感词，无法分享',
  110: '分享次数超出限制，请到「我的分享」查看',
  115: '该文件禁止分享',
})

export interface BaiduErrnoOptions {
  /** Put before the message as "<action>失败：". */
  action?: string
  /** The item's own errno, used when the reply's errno is 12 (a batch failure). */
  detailErrno?: number | null
  /** Shown with the code when no table row matches. */
  fallbackMsg?: string | null
  scope?: 'file' | 'share'
}

function asCode(value: unknown): number | undefined {
  if (typeof value === 'number' && Number.isFinite(value)) return value
  if (typeof value === 'string' && value.trim() !== '' && Number.isFinite(Number(value))) return Number(value)
  return undefined
}

export function formatBaiduErrno(errno: unknown, options: BaiduErrnoOptions = {}): string {
  const table = options.scope === 'share' ? { ...BAIDU_FILE_ERRNO_MESSAGES, ...BAIDU_SHARE_ERRNO_MESSAGES } : BAIDU_FILE_ERRNO_MESSAGES
  const reported = asCode(errno)
  const detail = asCode(options.detailErrno)
  const code = reported === 12 && detail !== undefined ? detail : reported
  const prefix = options.action ? `${options.action}失败：` : ''
  if (code !== undefined && Object.prototype.hasOwnProperty.call(table, code)) return prefix + table[code]
  const codeText = code === undefined ? '未知错误' : `错误码 ${code}`
  return options.fallbackMsg ? `${prefix}${options.fallbackMsg}（${codeText}）` : `${prefix}操作失败（${codeText}）`
}

/** The text of any thrown value: its message, else the `error` text of a reply thrown as it came. */
export function errorToText(value: unknown): string {
  const error = value !== null && typeof value === 'object' ? (value as { error?: unknown }).error : undefined
  return messageOf(value, '') || (typeof error === 'string' && error) || '未知错误'
}

export { baseName } from '../common/upload'
