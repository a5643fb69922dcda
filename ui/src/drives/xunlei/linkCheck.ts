// Checking a Xunlei share link: the core's share listing with the active slot's keys.
import { command } from './commands'
import { asRecord, type LinkCheckDeps, type LinkToCheck, type LinkVerdict } from '../common/linkCheck'
import { text } from '../../bridge/json'

export async function checkXunleiLink(link: LinkToCheck, deps: LinkCheckDeps): Promise<LinkVerdict> {
  const keys = deps.tokenKeys()
  if (!keys) return { state: 'unknown', message: '需登录迅雷' }
  const reply = asRecord(
    await command('xunlei_share_list', { ...keys, shareUrl: link.url, passCode: link.password || '', parentId: '', passCodeToken: '' }),
  )
  if (reply.success === false) return { state: 'invalid', message: text(reply.message) || '无效链接' }
  const files = Array.isArray(reply.files) ? reply.files : []
  if (files.length > 0) return { state: 'valid', message: '有效', fileCount: files.length, ...(reply.title ? { title: text(reply.title) } : {}) }
  if (link.password) return { state: 'invalid', message: '链接失效或提取码错误' }
  return { state: 'need_pwd', message: '需要提取码' }
}

