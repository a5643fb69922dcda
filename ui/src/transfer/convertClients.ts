// The drive clients the link conversion works through, behind one small
// interface so a caller (or a test) can hand in its own.
import { BaiduShareApiService, type BaiduShareOptions, type ShareItemRef } from '../drives/baidu/shareCreate'
import { BaiduTransferService, type BaiduShareInfo, type BaiduTransferResult } from '../drives/baidu/shareTransfer'
import type { ShareAnswer, ShareCreateOptions, ShareInfo, TransferResult } from '../drives/contract'
import { QuarkFileBrowserService, QuarkTransferService, renameQuarkFile, type RenameAnswer } from '../drives/quark/client'
import { QuarkShareApiService } from '../drives/quark/share'
import { command } from '../bridge/commands'
import { NativeHttpClient } from '../bridge/http'

/** The user agent of the rename request after a Quark save. */
export const RENAME_USER_AGENT = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36'

export interface QuarkConvertTransfer {
  getShareInfo(url: string, pwd?: string): Promise<ShareInfo>
  transferFile(info: ShareInfo, targetFid?: string, signal?: AbortSignal): Promise<TransferResult>
}

export interface QuarkConvertShare {
  shareFile(entry: { fid: string; file_name?: string; dir?: boolean; size?: number; path?: string }, options?: ShareCreateOptions): Promise<ShareAnswer>
  shareFiles(fids: string[], title: string, options?: ShareCreateOptions): Promise<ShareAnswer>
}

export interface BaiduConvertTransfer {
  verifyShareLink(url: string, pwd?: string, attempt?: number, signal?: AbortSignal): Promise<BaiduShareInfo>
  transferFiles(info: BaiduShareInfo, targetPath: string, signal?: AbortSignal): Promise<BaiduTransferResult>
}

export interface BaiduConvertShare {
  shareFile(item: ShareItemRef & { isdir?: number; size?: number }, options?: BaiduShareOptions): Promise<ShareAnswer>
  shareFiles(fsIds: (string | number)[], title: string, options?: BaiduShareOptions): Promise<ShareAnswer>
}

export interface XunleiConvertArgs {
  accessToken: string
  deviceId: string
  shareUrl: string
  passCode: string
  parentId: string
  title: string
}

export interface LinkConvertClients {
  quarkTransfer(cookie: string): QuarkConvertTransfer
  quarkFolderId(cookie: string, path: string): Promise<string>
  quarkShare(cookie: string): QuarkConvertShare
  quarkRename(cookie: string, file: { fid: string; file_name: string }, newName: string): Promise<RenameAnswer>
  baiduTransfer(cookie: string): BaiduConvertTransfer
  baiduShare(cookie: string): BaiduConvertShare
  xunleiLinkConvert(args: XunleiConvertArgs): Promise<Record<string, unknown>>
}

export const driveConvertClients: LinkConvertClients = {
  quarkTransfer: (cookie) => new QuarkTransferService(cookie),
  quarkFolderId: (cookie, path) => new QuarkFileBrowserService(cookie).getFolderFidByPath(path),
  quarkShare: (cookie) => new QuarkShareApiService(cookie),
  quarkRename: (cookie, file, newName) =>
    renameQuarkFile(new NativeHttpClient({ Cookie: cookie, 'User-Agent': RENAME_USER_AGENT }), file, newName),
  baiduTransfer: (cookie) => new BaiduTransferService(cookie),
  baiduShare: (cookie) => new BaiduShareApiService(cookie),
  xunleiLinkConvert: (args) => command('xunlei_link_convert', { ...args }),
}
