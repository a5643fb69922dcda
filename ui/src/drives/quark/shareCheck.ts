// Whether a Quark share link still works: the share is read, and a refusal's
// text tells why it does not.
import { messageOf } from '../common/wait'
import type { ShareLinkChecker, ShareLinkStatus, ShareLinkVerdict } from '../types'
import { QuarkTransferService } from './client'

/** The status a failure text of reading a share stands for. */
export function parseQuarkError(text: string): ShareLinkStatus {
  const lower = text.toLowerCase()
  if (lower.includes('无效的分享链接格式')) return 'not_found'
  if (lower.includes('获取分享token失败') || lower.includes('分享链接已失效')) return 'expired'
  if (lower.includes('分享链接中没有文件')) return 'empty'
  if (lower.includes('获取分享详情失败')) return 'cancelled'
  return 'unknown'
}

export class QuarkShareChecker implements ShareLinkChecker {
  private readonly service: QuarkTransferService

  constructor(cookie: string) {
    this.service = new QuarkTransferService(cookie)
  }

  async check(url: string): Promise<ShareLinkVerdict> {
    try {
      const info = await this.service.getShareInfo(url)
      return info.fileList.length === 0 ? { status: 'empty' } : { status: 'valid', shareInfo: info }
    } catch (error) {
      const message = messageOf(error)
      return { status: parseQuarkError(message), message }
    }
  }
}
