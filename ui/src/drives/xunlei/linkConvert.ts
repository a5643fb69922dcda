// Converting a Xunlei share link: the core's Xunlei command saves and
// re-shares it in one step with the slot's access token and device id.
// A link a cut run sent is looked for first: the share's entries read by the
// core's share listing, the target folder read whole, and what it holds of
// them shared under the title the core's step gives its share.
import { command } from './commands'
import { endpointHostPort } from '../../bridge/endpoints'
import { text } from '../../bridge/json'
import { plainShareOptionValues } from '../common/linkForms'
import type { DriveFileEntry } from '../contract'
import { checkAbort, trimmed, type ConversionResult, type DriveLinkConvert, type SavedEntry } from '../linkConvert'
import { XunleiFileBrowserService } from './client'
import { parseXunleiCredential } from './credentialText'

export interface XunleiConvertArgs {
  accessToken: string
  deviceId: string
  shareUrl: string
  passCode: string
  parentId: string
  title: string
}

/** The tokens a command is signed with. */
export interface XunleiConvertKeys {
  accessToken: string
  deviceId: string
}

declare module '../linkConvert' {
  interface LinkConvertOptions {
    xunleiTargetPath?: string
  }
  interface LinkConvertClients {
    xunleiLinkConvert(args: XunleiConvertArgs): Promise<Record<string, unknown>>
    /** The names of a share's top entries; throws when the share cannot be read. */
    xunleiShareNames(keys: XunleiConvertKeys, shareUrl: string): Promise<string[]>
    /** Every entry of a folder of the user's drive ("" the root), read whole; throws when it cannot be. */
    xunleiFolderEntries(credential: string, parentId: string): Promise<DriveFileEntry[]>
    /** One share of the entries under `title`: the core's share reply. */
    xunleiShareFiles(keys: XunleiConvertKeys, fileIds: string[], title: string): Promise<Record<string, unknown>>
  }
}

export const NO_XUNLEI_ACCOUNT = '请先在设置中登录迅雷网盘账号'
/** The title of a share the core's step makes without a new name or a named entry. */
const DEFAULT_SHARE_TITLE = 'Lumdra 分享'

const xunleiWebHost = (): string => endpointHostPort('xunlei_pan')

async function shareNames(keys: XunleiConvertKeys, shareUrl: string): Promise<string[]> {
  const reply = (await command('xunlei_share_list', { ...keys, shareUrl, passCode: '', parentId: '', passCodeToken: '' })) as Record<string, unknown> | null
  if (reply?.success !== true) throw new Error(text(reply?.message) || '分享链接读取失败')
  const files = Array.isArray(reply.files) ? (reply.files as Record<string, unknown>[]) : []
  return files.map((file) => text(file?.name)).filter((name) => name !== '')
}

function listedEntry(entry: DriveFileEntry): SavedEntry {
  return { id: entry.id, name: entry.name, isDirectory: entry.isDirectory, size: entry.size, path: entry.path ?? '', raw: { id: entry.id, name: entry.name } }
}

/** The reply of a save-and-share or of a share as the row's result. */
function sharedResult(url: string, reply: Record<string, unknown> | null | undefined, title: string): ConversionResult {
  const shareUrl = trimmed(reply?.share_url)
  if (reply?.success === true && shareUrl) {
    const code = trimmed(reply.pass_code)
    const link = code && !shareUrl.includes('pwd=') ? `${shareUrl}?pwd=${code}#` : shareUrl
    return {
      success: true,
      originalUrl: url,
      originalTitle: title,
      shareResult: { success: true, message: '链接转换成功', shareUrl: link, sharePassword: code },
      message: '链接转换成功',
    }
  }
  const message = trimmed(reply?.message) || '链接转换失败'
  return { success: false, originalUrl: url, originalTitle: title, message, error: message }
}

export const xunleiLinkConvert: DriveLinkConvert = {
  claims: (link) => link.includes(xunleiWebHost()),
  targetPathOption: 'xunleiTargetPath',
  emptyTargetText: '根目录',
  targetIsFolderId: true,
  noAccount: NO_XUNLEI_ACCOUNT,
  shareOptionValues: (options) => plainShareOptionValues(options),
  clients: {
    xunleiLinkConvert: (args) => command('xunlei_link_convert', { ...args }),
    xunleiShareNames: shareNames,
    xunleiFolderEntries: (credential, parentId) => new XunleiFileBrowserService(credential).getAllFolderContent(parentId || '0', false),
    xunleiShareFiles: (keys, fileIds, title) => command('xunlei_create_share', { ...keys, fileIds, expirationDays: '-1', restoreLimit: '-1', title }),
  },
  async prepare(item, url, options, context) {
    checkAbort(options.signal)
    const credential = context.credential
    if (!credential) throw new Error(NO_XUNLEI_ACCOUNT)
    const { accessToken, deviceId } = parseXunleiCredential(credential)
    if (!accessToken || !deviceId) throw new Error('迅雷凭证无效，请重新登录迅雷账号')
    const keys = { accessToken, deviceId }
    let parentId = trimmed(item.targetPath) || trimmed(options.xunleiTargetPath) || ''
    if (parentId === '/' || parentId === '0') parentId = ''
    // The core's step reads the share itself: its names are read here only for a check.
    let names: string[] | null = null
    const read = async () => (names ??= await context.clients.xunleiShareNames(keys, url))
    return {
      base: { originalUrl: url, originalTitle: '' },
      names: read,
      listTarget: async () => (await context.clients.xunleiFolderEntries(credential, parentId)).map(listedEntry),
      async save() {
        const reply = await context.clients.xunleiLinkConvert({ ...keys, shareUrl: url, passCode: '', parentId, title: item.renameTo ?? '' })
        return sharedResult(url, reply, trimmed(reply?.title))
      },
      async shareFound(entries) {
        const title = item.renameTo || (await read())[0] || DEFAULT_SHARE_TITLE
        const ids = entries.map((entry) => entry.id).filter((id) => id !== '')
        return sharedResult(url, await context.clients.xunleiShareFiles(keys, ids, title), title)
      },
    }
  },
}
