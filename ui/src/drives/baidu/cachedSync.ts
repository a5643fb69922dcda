// Keeping a folder of the user's Baidu drive in step with someone else's
// share by comparing indexes: the share's files and the target's files are
// indexed, compared, and only what is new (or changed) is saved. A cache
// file per share and target remembers both indexes, so a run within two
// hours of a full scan checks only a sample of the target.
import { ListingCut } from '../../bridge/errors'
import { createDirAll, fileExists, getAppDirectory, readTextFile, writeWithBackup } from '../../config/files'
import { baiduContext, collapseSlashes, type BaiduClientOptions, type BaiduContext } from './common'
import { BaiduShareParser, type CaptchaHandler, type ShareDirItem } from './shareParser'
import { BaiduTransferService, type BaiduShareInfo, type TransferOptions } from './shareTransfer'
import { BaiduFileBrowserService } from './webBrowser'
import { messageOf } from '../../bridge/errors'
import { sleep } from '../../bridge/globalTicker'

export interface IndexEntry {
  path: string
  fileName: string
  size: number
  fsId: string
  isDir: boolean
  mtime?: number
}

export interface SerialisedIndex {
  version: number
  rootPath: string
  createdAt: number
  items: IndexEntry[]
}

/** "\" made "/", one leading and one trailing "/" cut, runs of "/" made one. */
export function normaliseIndexPath(path: string): string {
  return path.trim().replace(/\\/g, '/').replace(/^\//, '').replace(/\/$/, '').replace(/\/{2,}/g, '/')
}

export class FileIndex {
  readonly entries = new Map<string, IndexEntry>()

  constructor(
    readonly rootPath: string,
    readonly createdAt: number,
  ) {}

  add(entry: IndexEntry): void {
    const path = normaliseIndexPath(entry.path)
    this.entries.set(path, { ...entry, path })
  }

  remove(path: string): void {
    this.entries.delete(normaliseIndexPath(path))
  }

  get(path: string): IndexEntry | undefined {
    return this.entries.get(normaliseIndexPath(path))
  }

  get size(): number {
    return this.entries.size
  }

  values(): IndexEntry[] {
    return [...this.entries.values()]
  }

  toJSON(): SerialisedIndex {
    return {
      version: 1,
      rootPath: normaliseIndexPath(this.rootPath),
      createdAt: this.createdAt,
      items: this.values().map(({ path, fileName, size, fsId, isDir, mtime }) => ({ path, fileName, size, fsId, isDir, mtime })),
    }
  }

  static fromJSON(data: SerialisedIndex): FileIndex {
    if (data.version !== 1) console.warn(`[FileIndex] 未知版本: ${data.version}，尝试兼容解析`)
    const index = new FileIndex(data.rootPath ?? '', data.createdAt ?? 0)
    for (const item of data.items ?? []) index.add(item)
    return index
  }
}

export interface Comparison {
  shareTotal: number
  localTotal: number
  unchangedCount: number
  newFiles: IndexEntry[]
  modifiedFiles: IndexEntry[]
  deletedFiles: IndexEntry[]
}

export class FileComparator {
  compare(share: FileIndex, local: FileIndex, options: { caseSensitive?: boolean } = {}): Comparison {
    const key = (path: string) => (options.caseSensitive ? path : path.toLowerCase())
    const byPath = new Map(local.values().map((entry) => [key(entry.path), entry]))
    const byFsId = new Map(local.values().filter((entry) => entry.fsId).map((entry) => [entry.fsId, entry]))
    const matched = new Set<string>()
    const result: Comparison = { shareTotal: share.size, localTotal: local.size, unchangedCount: 0, newFiles: [], modifiedFiles: [], deletedFiles: [] }
    for (const entry of share.values()) {
      const found = (entry.fsId ? byFsId.get(entry.fsId) : undefined) ?? byPath.get(key(entry.path))
      if (!found) {
        result.newFiles.push(entry)
        continue
      }
      matched.add(key(found.path))
      if (entry.mtime !== undefined && found.mtime !== undefined && entry.mtime !== found.mtime) result.modifiedFiles.push(entry)
      else result.unchangedCount++
    }
    const sharePaths = new Set(share.values().map((entry) => key(entry.path)))
    result.deletedFiles = local.values().filter((entry) => !matched.has(key(entry.path)) && !sharePaths.has(key(entry.path)))
    return result
  }
}

/** h = h × 31 + c over UTF-16 code units (signed 32-bit); |h| in hex, at most 8 characters. */
export function shortHash(value: string): string {
  let h = 0
  for (let i = 0; i < value.length; i++) h = (Math.imul(h, 31) + value.charCodeAt(i)) | 0
  return Math.abs(h).toString(16).slice(0, 8)
}

export function cacheKey(shareUrl: string, targetPath: string, sourceSharePath?: string): string {
  const surl = /\/s\/1?([A-Za-z0-9_-]+)/.exec(shareUrl)?.[1] ?? 'unknown'
  const key = `baidu_${surl}_${shortHash(targetPath || '/')}`
  return sourceSharePath ? `${key}_${shortHash(sourceSharePath)}` : key
}

export function maskShareUrl(shareUrl: string): string {
  return shareUrl.replace(/\/s\/1?[A-Za-z0-9_-]+/, '/s/***')
}

export const CACHE_MAX_AGE_MS = 24 * 3600 * 1000
export const FULL_SCAN_MAX_AGE_MS = 2 * 3600 * 1000
const SAMPLE_RATIO = 0.1
const SAMPLE_LIMIT = 100
const MAX_SHARE_DEPTH = 10
const CANCELLED = '操作已取消'
const NO_SHARE_INFO = '缺少分享信息（shareId/uk），无法转存。请先执行全量扫描建立缓存。'

export interface SyncCache {
  version: number
  shareUrl: string
  shareUrlHash: string
  targetPath: string
  sourceSharePath?: string
  shareId: string
  shareUk: string
  createdAt: number
  lastSyncAt: number
  lastFullScanAt: number
  shareIndex: SerialisedIndex
  localIndex: SerialisedIndex
  syncStats: {
    totalFiles: number
    totalSize: number
    lastTransferredFiles: number
    lastNewFiles: string[]
    lastSkippedFiles: number
    lastFailedFiles?: { path: string; error: string; retryCount: number }[]
  }
}

export interface CachedSyncOptions {
  shareUrl: string
  extractCode?: string
  /** The base folder in which the share's folder lies. */
  targetPath?: string
  sourceSharePath?: string
  onProgress?: (message: string, done: number, total: number) => void
  signal?: AbortSignal
  captchaHandler?: CaptchaHandler
}

export type CachedSyncType = 'cached_diff_no_update' | 'cached_diff_incremental' | 'cached_diff_full_scan' | 'cached_diff_error'

export interface CachedSyncResult {
  success: boolean
  syncType: CachedSyncType
  transferredFiles: number
  failedFiles: number
  skippedFiles: number
  newFoldersCreated: number
  errors: string[]
  message: string
}

interface SaveOutcome {
  success: boolean
  saved: IndexEntry[]
  failed: { path: string; error: string }[]
  foldersSaved: number
}

export interface CachedSyncDeps extends BaiduClientOptions, TransferOptions {
  /** Random numbers in [0, 1) for the sample of the target. */
  random?: () => number
}

function parentOf(path: string): string {
  const at = path.lastIndexOf('/')
  return at < 0 ? '' : path.slice(0, at)
}

export class BaiduCacheDiffSyncService {
  private readonly browser: BaiduFileBrowserService
  private readonly parser: BaiduShareParser
  private readonly comparator = new FileComparator()
  private readonly transfer: BaiduTransferService
  private readonly context: BaiduContext
  private readonly random: () => number
  private shareId = ''
  private shareUk = ''
  private bdclndToken = ''
  private spwd = ''
  /** Relative share path → the sharer's path, for the save request. */
  private readonly sharePaths = new Map<string, string>()

  constructor(
    private readonly cookie: string,
    private readonly accessToken?: string,
    options: CachedSyncDeps = {},
  ) {
    this.context = baiduContext(options)
    this.random = options.random ?? Math.random
    this.browser = new BaiduFileBrowserService(cookie, options)
    if (accessToken) this.browser.setOfficialToken(accessToken)
    this.parser = new BaiduShareParser(options)
    this.transfer = new BaiduTransferService(cookie, options)
  }

  setBdstoken(token: string): void {
    this.parser.setBdstoken(token)
  }

  async cachedDiffSync(options: CachedSyncOptions): Promise<CachedSyncResult> {
    try {
      options.onProgress?.('初始化缓存系统...', 5, 100)
      if (options.captchaHandler) this.parser.captchaHandler = options.captchaHandler
      const key = cacheKey(options.shareUrl, options.targetPath || '/', options.sourceSharePath)
      const folder = `${await getAppDirectory()}/config/sync_cache`
      if (!(await fileExists(folder))) await createDirAll(folder)
      const file = `${folder}/${key}.json`
      const cache = await this.loadCache(file)
      const target = cache?.targetPath || (await this.resolveTarget(options))
      const now = this.context.now()
      if (cache && now - cache.createdAt <= CACHE_MAX_AGE_MS && now - cache.lastFullScanAt <= FULL_SCAN_MAX_AGE_MS) {
        return await this.fastDiffFromCache(options, cache, target, file)
      }
      console.log(cache ? '[BaiduCacheDiff] 缓存已过期，执行全量扫描' : '[BaiduCacheDiff] 首次同步，执行全量扫描')
      return await this.fullScanAndCache(options, cache, target, file)
    } catch (error) {
      return this.errorResult(messageOf(error, '同步失败'))
    }
  }

  private errorResult(message: string): CachedSyncResult {
    return { success: false, syncType: 'cached_diff_error', transferredFiles: 0, failedFiles: 0, skippedFiles: 0, newFoldersCreated: 0, errors: [message], message }
  }

  private async loadCache(file: string): Promise<SyncCache | null> {
    try {
      if (!(await fileExists(file))) return null
      const cache = JSON.parse(await readTextFile(file)) as SyncCache
      return cache?.version === 1 ? cache : null
    } catch (error) {
      console.warn('[BaiduCacheDiff] 读取缓存失败:', messageOf(error))
      return null
    }
  }

  private async writeCache(file: string, cache: SyncCache): Promise<void> {
    await writeWithBackup({ configFile: file, backupFile: `${file}.bak`, content: JSON.stringify(cache, null, 2) })
  }

  /** "<base>/<share title>": the folder the share was once saved into by hand. */
  private async resolveTarget(options: CachedSyncOptions): Promise<string> {
    const base = options.targetPath || '/'
    this.parser.setUserCookie(this.cookie)
    const parsed = await this.parser.parseShareLink({ shareUrl: options.shareUrl, extractCode: options.extractCode, captchaHandler: options.captchaHandler })
    if (!parsed.success || !parsed.title) throw new Error(parsed.message || '无法解析分享链接，获取文件夹名称失败')
    const title = parsed.title
    let found = false
    try {
      // The whole folder through the paging rule: a folder not seen in a cut listing may be in the part not listed.
      const listing = await this.browser.listWholeFolder(base)
      found = listing.files.some((entry) => entry.isDirectory && entry.name === title)
      if (!found && !listing.complete) throw new ListingCut(listing.notice || ListingCut.REPEATED)
    } catch (error) {
      throw new Error(`查找目标文件夹失败: ${messageOf(error)}`)
    }
    if (!found) throw new Error(`未找到同名文件夹 "${title}"，请先转存到 ${base}`)
    return collapseSlashes(`${base}/${title}`)
  }

  private async buildShareFileIndex(options: CachedSyncOptions): Promise<FileIndex> {
    const items: ShareDirItem[] = []
    const walk = async (dir: string, depth: number) => {
      if (options.signal?.aborted) throw new Error(CANCELLED)
      const answer = await this.parser.listShareDir({
        shareUrl: options.shareUrl,
        extractCode: options.extractCode,
        dirPath: dir,
        shareid: this.shareId,
        uk: this.shareUk,
        bdclndToken: this.bdclndToken,
        accessToken: this.accessToken,
        spwd: this.spwd,
        userCookie: this.cookie,
      })
      if (!answer.ok) {
        console.warn(`[BaiduCacheDiff] 无法列出分享目录 ${dir}: ${answer.message}`)
        return
      }
      this.shareId = answer.shareid || this.shareId
      this.shareUk = answer.uk || this.shareUk
      this.bdclndToken = answer.bdclndToken || this.bdclndToken
      this.spwd = answer.spwd || this.spwd
      items.push(...answer.items)
      await sleep(this.context.timings.shareFolderGapMs)
      if (depth + 1 >= MAX_SHARE_DEPTH) return
      for (const item of answer.items) if (item.isdir) await walk(item.path, depth + 1)
    }
    await walk('/', 0)

    const source = options.sourceSharePath ? `/${normaliseIndexPath(options.sourceSharePath)}` : ''
    const kept = source ? items.filter((item) => item.path === source || item.path.startsWith(`${source}/`)) : items
    const root = source || commonRoot(kept.map((item) => item.path))
    const index = new FileIndex('/', this.context.now())
    this.sharePaths.clear()
    for (const item of kept) {
      const relative = (root === '/' ? item.path : item.path.slice(root.length)).replace(/^\/+/, '')
      if (!relative) continue
      index.add({ path: relative, fileName: item.name, size: 0, fsId: item.fsId, isDir: item.isdir })
      this.sharePaths.set(normaliseIndexPath(relative), item.path)
    }
    return index
  }

  private async buildLocalFileIndex(target: string, signal?: AbortSignal): Promise<FileIndex> {
    const entries = await this.browser.getAllFolderContent(target, true, signal, MAX_SHARE_DEPTH)
    const index = new FileIndex(target, this.context.now())
    for (const entry of entries) {
      const path = entry.path ?? ''
      const relative = path.startsWith(target) ? path.slice(target.length).replace(/^\/+/, '') : entry.name
      index.add({ path: relative, fileName: entry.name, size: entry.size, fsId: entry.id, isDir: entry.isDirectory, mtime: Number(entry.updatedAt) })
    }
    return index
  }

  /** The cached target index checked at the last run's new paths and a random sample. */
  private async smartLocalScan(cache: SyncCache, target: string, signal?: AbortSignal): Promise<FileIndex> {
    const index = FileIndex.fromJSON(cache.localIndex)
    const before = index.size
    const cached = index.values().map((entry) => entry.path)
    const sample = new Set<string>(cache.syncStats.lastNewFiles.map(normaliseIndexPath))
    const wanted = Math.min(SAMPLE_LIMIT, Math.ceil(SAMPLE_RATIO * cached.length))
    const pool = [...cached]
    for (let taken = 0; taken < wanted && pool.length > 0; taken++) sample.add(pool.splice(Math.floor(this.random() * pool.length), 1)[0])

    const byFolder = new Map<string, string[]>()
    for (const path of sample) {
      const folder = collapseSlashes(`${target}/${parentOf(path)}`).replace(/(.)\/$/, '$1')
      byFolder.set(folder, [...(byFolder.get(folder) ?? []), path])
    }
    let first = true
    for (const [folder, paths] of byFolder) {
      if (!first) await sleep(this.context.timings.sampleFolderGapMs)
      first = false
      try {
        const listing = await this.browser.listWholeFolder(folder, signal)
        // A folder not read whole says nothing of what is missing from it.
        if (!listing.complete) throw new ListingCut(listing.notice || ListingCut.REPEATED)
        const byName = new Map(listing.files.map((entry) => [entry.name, entry]))
        for (const path of paths) {
          const entry = byName.get(path.slice(path.lastIndexOf('/') + 1))
          if (!entry) index.remove(path)
          else index.add({ path, fileName: entry.name, size: entry.size, fsId: entry.id, isDir: entry.isDirectory, mtime: Number(entry.updatedAt) })
        }
      } catch (error) {
        if (messageOf(error).includes('文件或目录不存在')) for (const path of paths) index.remove(path)
        else console.warn(`[BaiduCacheDiff] 抽样检查 ${folder} 失败:`, messageOf(error))
      }
    }
    if ((before - index.size) / Math.max(before, 1) > 0.5) {
      console.warn('[BaiduCacheDiff] 超过半数缓存条目已不存在，改为完整扫描目标目录')
      return this.buildLocalFileIndex(target, signal)
    }
    return index
  }

  /**
   * Saves new share entries, each into the folder of its relative path under
   * the target (created when missing). A new folder goes whole, and the new
   * entries below it are not saved again on their own.
   */
  private async saveEntries(entries: IndexEntry[], options: CachedSyncOptions, target: string): Promise<SaveOutcome> {
    const outcome: SaveOutcome = { success: true, saved: [], failed: [], foldersSaved: 0 }
    if (entries.length === 0) return outcome
    if (!this.shareId || !this.shareUk) {
      return { success: false, saved: [], failed: entries.map((entry) => ({ path: entry.path, error: NO_SHARE_INFO })), foldersSaved: 0 }
    }
    options.onProgress?.(`正在转存 ${entries.length} 个文件...`, 75, 100)
    this.transfer.setShareToken(this.bdclndToken)
    const folders = entries.filter((entry) => entry.isDir).map((entry) => entry.path.toLowerCase())
    const under = (entry: IndexEntry, folder: string) => entry.path.toLowerCase().startsWith(`${folder}/`)
    const heads = entries.filter((entry) => !folders.some((folder) => under(entry, folder)))
    const coveredBy = (head: IndexEntry) => (head.isDir ? entries.filter((entry) => under(entry, head.path.toLowerCase())) : [])
    const groups = new Map<string, IndexEntry[]>()
    for (const head of heads) groups.set(parentOf(head.path), [...(groups.get(parentOf(head.path)) ?? []), head])

    for (const [dir, group] of [...groups].sort(([a], [b]) => a.localeCompare(b))) {
      const members = group.flatMap((head) => [head, ...coveredBy(head)])
      const fail = (error: string) => {
        outcome.success = false
        outcome.failed.push(...members.map((entry) => ({ path: entry.path, error })))
      }
      try {
        if (options.signal?.aborted) throw new Error(CANCELLED)
        const into = dir ? collapseSlashes(`${target}/${dir}`) : target
        if (dir) {
          const made = await this.transfer.createDirectory(into)
          if (!made.success) {
            fail(made.error || '创建目录失败')
            continue
          }
        }
        const info: BaiduShareInfo = {
          shareid: this.shareId,
          user_id: this.shareUk,
          uk: this.shareUk,
          surl: options.shareUrl,
          fs_id_list: group.map((entry) => entry.fsId).filter((id) => id !== ''),
          filename: `${group.length}个文件`,
          fileList: group.map((entry) => ({
            fs_id: entry.fsId,
            server_filename: entry.fileName,
            isdir: entry.isDir ? 1 : 0,
            path: this.sharePaths.get(normaliseIndexPath(entry.path)) ?? entry.path,
          })),
        }
        const result = await this.transfer.transferFiles(info, into, options.signal)
        if (!result.success) {
          fail(result.error || '转存失败')
          continue
        }
        outcome.saved.push(...members)
        outcome.foldersSaved += group.filter((entry) => entry.isDir).length
      } catch (error) {
        fail(messageOf(error, '转存异常'))
      }
    }
    return outcome
  }

  private cacheBase(options: CachedSyncOptions, target: string): Pick<SyncCache, 'version' | 'shareUrl' | 'shareUrlHash' | 'targetPath' | 'sourceSharePath'> {
    return {
      version: 1,
      shareUrl: maskShareUrl(options.shareUrl),
      shareUrlHash: shortHash(options.shareUrl),
      targetPath: target,
      ...(options.sourceSharePath ? { sourceSharePath: options.sourceSharePath } : {}),
    }
  }

  private async fastDiffFromCache(options: CachedSyncOptions, cache: SyncCache, target: string, file: string): Promise<CachedSyncResult> {
    try {
      options.onProgress?.('基于缓存检查差异...', 10, 100)
      this.shareId = cache.shareId
      this.shareUk = cache.shareUk
      if (!this.shareId || !this.shareUk) return await this.fullScanAndCache(options, cache, target, file)
      if (options.signal?.aborted) throw new Error(CANCELLED)
      options.onProgress?.('扫描分享文件...', 15, 100)
      const shareIndex = await this.buildShareFileIndex(options)
      options.onProgress?.('扫描本地文件...', 45, 100)
      const localIndex = await this.smartLocalScan(cache, target, options.signal)
      options.onProgress?.('分析文件差异...', 70, 100)
      const diff = this.comparator.compare(shareIndex, localIndex)
      const now = this.context.now()
      if (diff.newFiles.length === 0 && diff.modifiedFiles.length === 0) {
        await this.writeCache(file, { ...cache, shareIndex: shareIndex.toJSON(), lastSyncAt: now })
        return {
          success: true,
          syncType: 'cached_diff_no_update',
          transferredFiles: 0,
          failedFiles: 0,
          skippedFiles: diff.unchangedCount,
          newFoldersCreated: 0,
          errors: [],
          message: '基于缓存检查，暂无新增内容',
        }
      }
      options.onProgress?.('转存新增文件...', 50, 100)
      const saved = await this.saveEntries([...diff.newFiles, ...diff.modifiedFiles], options, target)
      for (const entry of saved.saved) localIndex.add(entry)
      const stats = {
        ...cache.syncStats,
        lastTransferredFiles: saved.saved.length,
        lastNewFiles: saved.saved.map((entry) => entry.path),
      }
      if (saved.failed.length > 0) stats.lastFailedFiles = saved.failed.map((entry) => ({ ...entry, retryCount: 0 }))
      await this.writeCache(file, { ...cache, lastSyncAt: now, shareIndex: shareIndex.toJSON(), localIndex: localIndex.toJSON(), syncStats: stats })
      const added = diff.newFiles.length
      const changed = diff.modifiedFiles.length
      const message =
        added > 0 && changed > 0 ? `同步完成: 新增${added}个文件, 更新${changed}个文件` : added > 0 ? `同步完成: 新增${added}个文件` : `同步完成: 更新${changed}个文件`
      return {
        success: saved.success,
        syncType: 'cached_diff_incremental',
        transferredFiles: saved.saved.length,
        failedFiles: saved.failed.length,
        skippedFiles: diff.unchangedCount,
        newFoldersCreated: saved.foldersSaved,
        errors: saved.failed.map((entry) => `${entry.path}: ${entry.error}`),
        message,
      }
    } catch (error) {
      return this.errorResult(messageOf(error, '增量同步失败'))
    }
  }

  private async fullScanAndCache(options: CachedSyncOptions, previous: SyncCache | null, target: string, file: string): Promise<CachedSyncResult> {
    try {
      options.onProgress?.('扫描分享文件...', 15, 100)
      const shareIndex = await this.buildShareFileIndex(options)
      options.onProgress?.('扫描本地文件...', 45, 100)
      if (options.signal?.aborted) throw new Error(CANCELLED)
      const localIndex = await this.buildLocalFileIndex(target, options.signal)
      options.onProgress?.('分析文件差异...', 70, 100)
      const diff = this.comparator.compare(shareIndex, localIndex)
      const saved = await this.saveEntries(diff.newFiles, options, target)
      for (const entry of saved.saved) localIndex.add(entry)
      const now = this.context.now()
      const cache: SyncCache = {
        ...this.cacheBase(options, target),
        shareId: this.shareId,
        shareUk: this.shareUk,
        createdAt: previous?.createdAt ?? now,
        lastSyncAt: now,
        lastFullScanAt: now,
        shareIndex: shareIndex.toJSON(),
        localIndex: localIndex.toJSON(),
        syncStats: {
          totalFiles: shareIndex.size,
          totalSize: shareIndex.values().reduce((sum, entry) => sum + (entry.isDir ? 0 : entry.size), 0),
          lastTransferredFiles: saved.saved.length,
          lastNewFiles: diff.newFiles.map((entry) => entry.path),
          lastSkippedFiles: diff.unchangedCount,
          ...(saved.failed.length > 0 ? { lastFailedFiles: saved.failed.map((entry) => ({ ...entry, retryCount: 0 })) } : {}),
        },
      }
      await this.writeCache(file, cache)
      return {
        success: saved.success,
        syncType: 'cached_diff_full_scan',
        transferredFiles: saved.saved.length,
        failedFiles: saved.failed.length,
        skippedFiles: diff.unchangedCount,
        newFoldersCreated: saved.foldersSaved,
        errors: saved.failed.map((entry) => `${entry.path}: ${entry.error}`),
        message: `全量扫描同步完成: ${diff.newFiles.length}个新文件`,
      }
    } catch (error) {
      return this.errorResult(messageOf(error, '全量扫描失败'))
    }
  }
}

/** The longest common folder of absolute paths, by whole segments ("/" when none). */
function commonRoot(paths: string[]): string {
  if (paths.length === 0) return '/'
  const split = paths.map((path) => path.split('/').filter(Boolean))
  const common: string[] = []
  for (let i = 0; split.every((segments) => i < segments.length && segments[i] === split[0][i]); i++) common.push(split[0][i])
  return common.length > 0 ? `/${common.join('/')}` : '/'
}
