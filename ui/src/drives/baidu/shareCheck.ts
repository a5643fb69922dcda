// Whether a Baidu share link still works: the link is parsed, the share
// verified with its pass code, and a refusal's text tells why it does not.
import { messageOf } from '../common/wait'
import type { ShareLinkChecker, ShareLinkStatus, ShareLinkVerdict } from '../types'
import { parseShareLinks } from './shareLinks'
import { BaiduTransferService, type TransferOptions } from './shareTransfer'

/** What `verifyShareLink` throws for a share without items. */
const NO_ITEMS = '分享文件列表为空'

const RULES: readonly [ShareLinkStatus, readonly string[]][] = [
  ['password_required', ['-9', '已失效或需要提取码']],
  ['password_wrong', ['-62', '提取码错误']],
  ['not_found', ['-21', '不存在', '105', '链接地址错误']],
  ['expired', ['110', '已过期']],
  ['cancelled', ['已取消', '被取消']],
  ['violation', ['和谐', '违规']],
]

/** The status a failure text of verifying a share stands for (the first rule that matches). */
export function parseBaiduError(text: string): ShareLinkStatus {
  return RULES.find(([, words]) => words.some((word) => text.includes(word)))?.[0] ?? 'unknown'
}

export class BaiduShareChecker implements ShareLinkChecker {
  private readonly service: BaiduTransferService

  constructor(cookie: string, options: TransferOptions = {}) {
    this.service = new BaiduTransferService(cookie, options)
  }

  async check(url: string, password: string): Promise<ShareLinkVerdict> {
    const [link] = parseShareLinks(url)
    if (!link || !link.isValid) return { status: 'not_found', message: '无效的百度网盘链接格式' }
    try {
      const info = await this.service.verifyShareLink(url, password || link.password)
      if (!info) return { status: 'expired', message: '分享链接已失效' }
      if (info.fileList.length === 0) return { status: 'empty' }
      return { status: 'valid', shareInfo: info }
    } catch (error) {
      const message = messageOf(error)
      if (message === NO_ITEMS) return { status: 'empty' }
      return { status: parseBaiduError(message), message }
    }
  }
}
