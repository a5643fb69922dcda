// Converting a Baidu share link: verified in its canonical form, saved into
// the user's drive by path, and the saved item (or items) shared again. A
// link naming no other drive's host is taken as Baidu's.
import { endpoint, endpointHostPort } from '../../bridge/endpoints'
import { escapeRegExp, plainShareOptionValues } from '../common/linkForms'
import type { DriveFileEntry, ShareAnswer } from '../contract'
import {
  checkAbort,
  failedShare,
  manyResult,
  noShareable,
  transferredRecords,
  trimmed,
  type ConversionResult,
  type ConversionTransfer,
  type DriveLinkConvert,
  type LinkConvertOptions,
  type SavedEntry,
} from '../linkConvert'
import { BaiduShareApiService, type BaiduShareOptions, type ShareItemRef } from './shareCreate'
import { BaiduFileBrowserService } from './webBrowser'
import { BaiduTransferService, type BaiduShareInfo, type BaiduTransferredFile, type BaiduTransferResult } from './shareTransfer'

export interface BaiduConvertTransfer {
  verifyShareLink(url: string, pwd?: string, attempt?: number, signal?: AbortSignal): Promise<BaiduShareInfo>
  transferFiles(info: BaiduShareInfo, targetPath: string, signal?: AbortSignal): Promise<BaiduTransferResult>
}

export interface BaiduConvertShare {
  shareFile(item: ShareItemRef & { isdir?: number; size?: number }, options?: BaiduShareOptions): Promise<ShareAnswer>
  shareFiles(fsIds: (string | number)[], title: string, options?: BaiduShareOptions): Promise<ShareAnswer>
}

declare module '../linkConvert' {
  interface LinkConvertOptions {
    baiduTargetPath?: string
  }
  interface LinkConvertClients {
    baiduTransfer(cookie: string): BaiduConvertTransfer
    baiduShare(cookie: string): BaiduConvertShare
    /** Every entry of a folder, read whole; throws when it cannot be. */
    baiduFolderEntries(cookie: string, path: string, signal?: AbortSignal): Promise<DriveFileEntry[]>
  }
}

export const NO_BAIDU_ACCOUNT = '请先在设置中登录百度网盘账号'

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

function baiduEntry(raw: Record<string, unknown>): SavedEntry {
  const name = trimmed(raw.server_filename) || trimmed(raw.filename) || trimmed(raw.file_name)
  const isdir = Number(raw.isdir) === 1 || raw.dir === true
  return { id: trimmed(raw.fs_id) || trimmed(raw.fid) || trimmed(raw.file_id), name, isDirectory: isdir, size: Number(raw.size) || 0, path: trimmed(raw.path), raw }
}

const baiduWebHost = (): string => endpointHostPort('baidu_pan')

/** A listed entry as a saved one, its record the drive's own listing record. */
function listedEntry(entry: DriveFileEntry): SavedEntry {
  const raw = entry.original && typeof entry.original === 'object' ? (entry.original as Record<string, unknown>) : {}
  return baiduEntry({ fs_id: entry.id, server_filename: entry.name, isdir: entry.isDirectory ? 1 : 0, size: entry.size, path: entry.path ?? '', ...raw })
}

/** What sharing saved entries needs: the share's name, the page's options and the run's sharer. */
interface ShareStep {
  info: BaiduShareInfo
  options: LinkConvertOptions
  sharer: BaiduConvertShare
  base: { originalUrl: string; originalTitle: string }
}

/**
 * Shares what a save put in the target folder: one share of many entries,
 * or the one entry (a same-name file the save found shared in its place).
 */
async function shareSaved(step: ShareStep, entries: SavedEntry[], transferResult: ConversionTransfer, duplicated: boolean, existing?: unknown): Promise<ConversionResult> {
  const { info, options, sharer, base } = step
  const signal = options.signal ?? undefined
  const values = plainShareOptionValues(options.shareOptions ?? {})
  if (entries.length > 1) {
    const ids = entries.map((entry) => entry.id).filter((id) => id !== '')
    const share: ShareAnswer =
      ids.length === 0 ? failedShare('无法提取有效的 fs_id') : await sharer.shareFiles(ids, info.filename || base.originalTitle || '分享文件', { password: values.password, period: values.period, signal })
    return { ...manyResult(base, transferResult, share, entries.length, ''), duplicated }
  }

  let entry: SavedEntry | undefined = entries[0]
  if (!entry && duplicated && existing && typeof existing === 'object') {
    entry = baiduEntry(existing as Record<string, unknown>)
    Object.assign(transferResult, { reusedExisting: true, createdNewCopy: false, resolvedBy: 'task_fids', finalName: entry.name, finalFid: entry.id })
  }
  if (!entry) return noShareable(base, transferResult)
  const period = values.period === 1 ? 0 : values.period
  const share = await sharer.shareFile(
    { fs_id: entry.id, filename: entry.name, isdir: entry.isDirectory ? 1 : 0, size: entry.size, path: entry.path || '/' },
    { password: values.password, period, signal },
  )
  if (duplicated) {
    return { ...base, success: true, duplicated: true, transferResult, shareResult: share, message: '文件已存在于目标目录', remark: '已存在同名文件（使用原有文件分享）' }
  }
  return {
    ...base,
    success: share.success,
    duplicated: false,
    transferResult,
    shareResult: share,
    message: share.success ? '链接转换成功' : '链接转换失败',
    error: share.success ? undefined : share.error || String((transferResult as { message?: unknown }).message ?? ''),
    remark: share.success ? undefined : `分享失败: ${share.error}`,
  }
}

export const baiduLinkConvert: DriveLinkConvert = {
  claims: (link) => link.includes(baiduWebHost()),
  takesOtherLinks: true,
  targetPathOption: 'baiduTargetPath',
  leadsMixedRuns: true,
  noAccount: NO_BAIDU_ACCOUNT,
  shareOptionValues: (options) => plainShareOptionValues(options),
  clients: {
    baiduTransfer: (cookie) => new BaiduTransferService(cookie),
    baiduShare: (cookie) => new BaiduShareApiService(cookie),
    baiduFolderEntries: (cookie, path, signal) => new BaiduFileBrowserService(cookie).getAllFolderContent(path, false, signal),
  },
  savedEntries: (transferResult) => transferredRecords(transferResult).map(baiduEntry),
  async prepare(item, url, options, context) {
    checkAbort(options.signal)
    const cookie = context.credential
    if (!cookie) throw new Error(NO_BAIDU_ACCOUNT)
    const signal = options.signal ?? undefined
    const transfer = context.once<BaiduConvertTransfer>('baiduTransfer', () => context.clients.baiduTransfer(cookie))
    const sharer = context.once<BaiduConvertShare>('baiduShare', () => context.clients.baiduShare(cookie))
    const link = normaliseBaiduLink(url)
    const info = await transfer.verifyShareLink(link.url, link.password || undefined, 0, signal)
    if (!info) throw new Error('分享链接验证失败，可能已失效或需要提取码')
    const title = info.filename
    const base = { originalUrl: url, originalTitle: title }
    let target = trimmed(item.targetPath) || trimmed(options.baiduTargetPath) || trimmed(options.targetPath) || '/'
    if (!target.startsWith('/')) target = `/${target}`
    const step: ShareStep = { info, options, sharer, base }
    const converted = (entries: SavedEntry[], said: Record<string, unknown>, reused: boolean): ConversionTransfer => ({
      ...said,
      transferredFiles: Array.isArray(said.transferredFiles) ? said.transferredFiles : [],
      diskType: 'baidu',
      originalShareInfo: { fileList: info.fileList },
      resolvedBy: 'transferred_files',
      finalName: entries[0]?.name ?? '',
      finalFid: entries[0]?.id ?? '',
      reusedExisting: typeof said.reusedExisting === 'boolean' ? said.reusedExisting : reused,
      createdNewCopy: typeof said.createdNewCopy === 'boolean' ? said.createdNewCopy : !reused,
    })
    return {
      base,
      names: async () => [title, ...info.fileList.map((entry) => entry.server_filename)],
      listTarget: async () => (await context.clients.baiduFolderEntries(cookie, target, signal)).map(listedEntry),
      async save() {
        const saved = await transfer.transferFiles(info, target, signal)
        if (!saved.success) return { ...base, success: false, transferResult: saved, message: '转存失败', error: saved.error, remark: `转存失败: ${saved.error}` }
        const duplicated = saved.duplicated === true
        const entries = (saved.transferredFiles ?? []).map((file: BaiduTransferredFile) => baiduEntry(file as unknown as Record<string, unknown>))
        return shareSaved(step, entries, converted(entries, saved as Record<string, unknown>, duplicated), duplicated, saved.existingFile)
      },
      shareFound: (entries) =>
        shareSaved(step, entries, { ...converted(entries, { transferredFiles: entries.map((entry) => entry.raw) }, true), resolvedBy: 'task_fids' }, false),
    }
  },
}
