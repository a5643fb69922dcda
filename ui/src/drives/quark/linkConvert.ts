// Converting a Quark share link: saved into the user's drive, the saved
// item (or items) shared again, with an optional rename before sharing.
import { NativeHttpClient } from '../../bridge/http'
import { modedShareOptionValues, type PasscodeMode } from '../common/linkForms'
import { linkCarriesPassCode, quarkWebHost } from './links'
import type { DriveFileEntry, ShareAnswer, ShareCreateOptions, ShareInfo, TransferResult } from '../contract'
import {
  checkAbort,
  failedShare,
  manyResult,
  noShareable,
  transferredRecords,
  trimmed,
  type ConversionResult,
  type ConversionTransfer,
  type ConvertContext,
  type DriveLinkConvert,
  type LinkConvertOptions,
  type LinkItem,
  type SavedEntry,
} from '../linkConvert'
import { QuarkFileBrowserService, QuarkTransferService, renameQuarkFile, type RenameAnswer } from './client'
import { QuarkShareApiService } from './share'

export interface QuarkConvertTransfer {
  getShareInfo(url: string, pwd?: string): Promise<ShareInfo>
  transferFile(info: ShareInfo, targetFid?: string, signal?: AbortSignal): Promise<TransferResult>
}

export interface QuarkConvertShare {
  shareFile(entry: { fid: string; file_name?: string; dir?: boolean; size?: number; path?: string }, options?: ShareCreateOptions): Promise<ShareAnswer>
  shareFiles(fids: string[], title: string, options?: ShareCreateOptions): Promise<ShareAnswer>
}

declare module '../linkConvert' {
  interface LinkConvertOptions {
    quarkTargetPath?: string
  }
  interface LinkConvertClients {
    quarkTransfer(cookie: string): QuarkConvertTransfer
    quarkFolderId(cookie: string, path: string): Promise<string>
    /** Every entry of a folder, read whole; throws when it cannot be. */
    quarkFolderEntries(cookie: string, fid: string, signal?: AbortSignal): Promise<DriveFileEntry[]>
    quarkShare(cookie: string): QuarkConvertShare
    quarkRename(cookie: string, file: { fid: string; file_name: string }, newName: string): Promise<RenameAnswer>
  }
}

export const NO_QUARK_ACCOUNT = '请先在设置中登录夸克网盘账号'

/** The user agent of the rename request after a save. */
export const RENAME_USER_AGENT = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36'

function quarkEntry(raw: Record<string, unknown>): SavedEntry {
  return { id: trimmed(raw.fid) || trimmed(raw.file_id), name: trimmed(raw.file_name), isDirectory: raw.dir === true, size: Number(raw.size) || 0, path: trimmed(raw.path), raw }
}

/** A listed entry as a saved one, its record in the drive's saved-file fields. */
function listedEntry(entry: DriveFileEntry): SavedEntry {
  return quarkEntry({ fid: entry.id, file_name: entry.name, dir: entry.isDirectory, size: entry.size, path: entry.path ?? '' })
}

function shareValues(options: LinkConvertOptions, mode?: PasscodeMode, signal?: AbortSignal) {
  const values = modedShareOptionValues(options.shareOptions ?? {}, mode)
  return { password: values.password, period: values.period, passcodeMode: values.passcodeMode, signal }
}

/** What sharing saved entries needs: the link, its item and options, the run's clients. */
interface ShareStep {
  item: LinkItem
  url: string
  title: string
  cookie: string
  options: LinkConvertOptions
  context: ConvertContext
  sharer: QuarkConvertShare
  base: { originalUrl: string; originalTitle: string }
}

/** Shares what a save put in the target folder: one share of many entries, or the one entry, renamed first when asked. */
async function shareSaved(step: ShareStep, entries: SavedEntry[], transferResult: ConversionTransfer, reuseRemark: string): Promise<ConversionResult> {
  const { item, url, title, cookie, options, context, sharer, base } = step
  const signal = options.signal ?? undefined
  if (entries.length === 0) return noShareable(base, transferResult)
  const mode: PasscodeMode = linkCarriesPassCode(url) ? 'random' : 'none'
  if (entries.length > 1) {
    const ids = entries.map((entry) => entry.id).filter((id) => id !== '')
    const share: ShareAnswer = ids.length === 0 ? failedShare('无法提取有效的 fid') : await sharer.shareFiles(ids, title || '分享文件', shareValues(options, mode, signal))
    return manyResult(base, transferResult, share, entries.length, reuseRemark)
  }

  let entry = entries[0]
  let remark = reuseRemark
  if (item.renameTo && entry.name !== item.renameTo) {
    try {
      const renamed = await context.clients.quarkRename(cookie, { fid: entry.id, file_name: entry.name }, item.renameTo)
      if (renamed.success) {
        entry = { ...entry, name: item.renameTo }
        transferResult.finalName = item.renameTo
      } else {
        const said = `${renamed.error} ${renamed.message}`
        remark = said.includes('存在同名文件') ? '重命名失败：已存在同名文件（已继续分享原文件）' : '重命名失败（已继续分享原文件）'
      }
    } catch {
      remark = '重命名异常（已继续分享原文件）'
    }
  }
  const share = await sharer.shareFile(
    { fid: entry.id, file_name: entry.name || '未命名', dir: entry.isDirectory, size: entry.size, path: entry.path },
    shareValues(options, mode, signal),
  )
  return {
    ...base,
    success: share.success,
    transferResult,
    shareResult: share,
    message: share.success ? '链接转换成功' : '链接转换失败',
    error: share.success ? undefined : share.error,
    remark: share.success ? remark || undefined : `分享失败: ${share.error}`,
  }
}

export const quarkLinkConvert: DriveLinkConvert = {
  claims: (link) => link.includes(quarkWebHost()),
  targetPathOption: 'quarkTargetPath',
  leadsMixedRuns: true,
  noAccount: NO_QUARK_ACCOUNT,
  shareOptionValues: modedShareOptionValues,
  clients: {
    quarkTransfer: (cookie) => new QuarkTransferService(cookie),
    quarkFolderId: (cookie, path) => new QuarkFileBrowserService(cookie).getFolderFidByPath(path),
    quarkFolderEntries: (cookie, fid, signal) => new QuarkFileBrowserService(cookie).getAllFolderContent(fid, false, signal),
    quarkShare: (cookie) => new QuarkShareApiService(cookie),
    quarkRename: (cookie, file, newName) =>
      renameQuarkFile(new NativeHttpClient({ Cookie: cookie, 'User-Agent': RENAME_USER_AGENT }), file, newName),
  },
  savedEntries: (transferResult) => transferredRecords(transferResult).map(quarkEntry),
  async prepare(item, url, options, context) {
    checkAbort(options.signal)
    const cookie = context.credential
    if (!cookie) throw new Error(NO_QUARK_ACCOUNT)
    const transfer = context.once<QuarkConvertTransfer>('quarkTransfer', () => context.clients.quarkTransfer(cookie))
    const sharer = context.once<QuarkConvertShare>('quarkShare', () => context.clients.quarkShare(cookie))
    const signal = options.signal ?? undefined
    const info = await transfer.getShareInfo(url)
    const title = info.title
    const target = trimmed(item.targetPath) || trimmed(options.quarkTargetPath) || trimmed(options.targetPath) || '/'
    const targetFid = target === '0' || /^[0-9a-f]+$/i.test(target) ? target : await context.clients.quarkFolderId(cookie, target)
    const base = { originalUrl: url, originalTitle: title }
    const step: ShareStep = { item, url, title, cookie, options, context, sharer, base }
    const converted = (entries: SavedEntry[], saved: Omit<ConversionTransfer, 'diskType' | 'originalShareInfo' | 'finalName' | 'finalFid'>): ConversionTransfer => ({
      ...saved,
      diskType: 'quark',
      originalShareInfo: { fileList: info.fileList },
      finalName: entries[0]?.name ?? '',
      finalFid: entries[0]?.id ?? '',
    })
    return {
      base,
      names: async () => [title, ...info.fileList.map((entry) => entry.file_name), ...(item.renameTo ? [item.renameTo] : [])],
      listTarget: async () => (await context.clients.quarkFolderEntries(cookie, targetFid, signal)).map(listedEntry),
      async save() {
        const saved = await transfer.transferFile(info, targetFid, signal)
        if (!saved.success) {
          const stop = saved.cancelled ? { cancelled: true, sent: saved.sent === true } : {}
          return { ...base, success: false, transferResult: saved, message: '转存失败', error: saved.error, remark: `转存失败: ${saved.error}`, ...stop }
        }
        const entries = saved.transferredFiles.map((file) => quarkEntry(file))
        const reuseRemark = saved.reusedExisting ? '命中已存在同内容资源，已复用' : saved.createdNewCopy ? '已创建新副本' : ''
        return shareSaved(step, entries, converted(entries, saved), reuseRemark)
      },
      shareFound: (entries) =>
        shareSaved(step, entries, converted(entries, { reusedExisting: true, createdNewCopy: false, resolvedBy: 'task_fids', transferredFiles: entries.map((entry) => entry.raw) }), ''),
    }
  },
}
