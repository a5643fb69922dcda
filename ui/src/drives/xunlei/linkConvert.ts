// Converting a Xunlei share link: the core's Xunlei command saves and
// re-shares it in one step with the slot's access token and device id.
import { command } from './commands'
import { endpointHostPort } from '../../bridge/endpoints'
import { plainShareOptionValues } from '../common/linkForms'
import { checkAbort, saveLeaves, trimmed, type DriveLinkConvert } from '../linkConvert'
import { parseXunleiCredential } from './credentialText'

export interface XunleiConvertArgs {
  accessToken: string
  deviceId: string
  shareUrl: string
  passCode: string
  parentId: string
  title: string
}

declare module '../linkConvert' {
  interface LinkConvertOptions {
    xunleiTargetPath?: string
  }
  interface LinkConvertClients {
    xunleiLinkConvert(args: XunleiConvertArgs): Promise<Record<string, unknown>>
  }
}

export const NO_XUNLEI_ACCOUNT = '请先在设置中登录迅雷网盘账号'

const xunleiWebHost = (): string => endpointHostPort('xunlei_pan')

export const xunleiLinkConvert: DriveLinkConvert = {
  claims: (link) => link.includes(xunleiWebHost()),
  targetPathOption: 'xunleiTargetPath',
  emptyTargetText: '根目录',
  targetIsFolderId: true,
  noAccount: NO_XUNLEI_ACCOUNT,
  shareOptionValues: (options) => plainShareOptionValues(options),
  clients: { xunleiLinkConvert: (args) => command('xunlei_link_convert', { ...args }) },
  async convert(item, url, options, context) {
    checkAbort(options.signal)
    const credential = context.credential
    if (!credential) throw new Error(NO_XUNLEI_ACCOUNT)
    const { accessToken, deviceId } = parseXunleiCredential(credential)
    if (!accessToken || !deviceId) throw new Error('迅雷凭证无效，请重新登录迅雷账号')
    let parentId = trimmed(item.targetPath) || trimmed(options.xunleiTargetPath) || ''
    if (parentId === '/' || parentId === '0') parentId = ''
    saveLeaves(item, options)
    const reply = await context.clients.xunleiLinkConvert({ accessToken, deviceId, shareUrl: url, passCode: '', parentId, title: item.renameTo ?? '' })
    const shareUrl = trimmed(reply?.share_url)
    if (reply?.success === true && shareUrl) {
      const code = trimmed(reply.pass_code)
      const link = code && !shareUrl.includes('pwd=') ? `${shareUrl}?pwd=${code}#` : shareUrl
      return {
        success: true,
        originalUrl: url,
        originalTitle: trimmed(reply.title),
        shareResult: { success: true, message: '链接转换成功', shareUrl: link, sharePassword: code },
        message: '链接转换成功',
      }
    }
    const message = trimmed(reply?.message) || '链接转换失败'
    return { success: false, originalUrl: url, originalTitle: trimmed(reply?.title), message, error: message }
  },
}
