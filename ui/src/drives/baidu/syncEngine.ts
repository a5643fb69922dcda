// Auto-sync on Baidu: the incremental engine of the slot (remade when the
// slot's cookie changes), a subscription pre-check that skips a share whose
// subscription has not changed, and the short row texts of its lines.
import { messageOf } from '../../bridge/errors'
import { baiduAccessToken } from './credentials'
import type { LogKind } from '../../tasks/runReports'
import { NativeHttpClient } from '../../bridge/http'
import { getConfigService } from '../../config/access'
import { linkPassCode, syncFailureText, type DriveAutoSync, type ShareFolderLevel, type ShareFolderQuery, type SyncEngineContext, type SyncRunResult } from '../autoSync'
import { ensureBaiduCookie, hasBaiduCookie } from './baiduCookieGuard'
import { fetchBdstoken } from './bdstoken'
import { BaiduGroupService } from './groupService'
import { BaiduShareParser } from './shareParser'
import { BaiduIncrementalSyncEngine, type SubscriptionRecord } from './incrementalSync'

const STAMP_WORDS = ['时间戳', '时间戳文件夹', '清理时间戳', '删除时间戳']

const CACHE_RULE_AFTER = 9

/** Pages of one shared folder read at most when it is opened. */
const GROUP_FOLDER_PAGES = 20

const FRIENDLY: readonly [string, string][] = [
  ['正在检查订阅状态', '正在检查更新…'],
  ['用户已订阅，正在读取订阅信息', '正在准备同步…'],
  ['用户未订阅，正在自动订阅', '正在建立同步…'],
  ['订阅成功', '已建立同步，下轮开始同步'],
  ['自动订阅失败', '自动建立同步失败'],
  ['找到订阅:', '已定位分享，准备同步…'],
  ['正在检测分享类型', '正在检查分享…'],
  ['检测分享类型...', '正在检查分享…'],
  ['检测到密享链接', '检测到加密分享…'],
  ['检测到普通分享', '分享检查完成'],
  ['已设置 bdstoken', '正在准备加密分享…'],
  ['获取 bdstoken 失败', '分享检测部分功能暂不可用'],
  ['imbox 无本分享更新通知', '近期无新内容更新'],
  ['imbox 检测不可用', '更新检测暂不可用'],
  ['imbox 检测异常', '已自动切换检测方式'],
  ['imbox 拉取失败', '更新通知拉取失败'],
  ['imbox 文件夹展开不完整', '部分内容未完整读取，将延后同步'],
  ['imbox 文件夹通知无提取码无法展开', '缺少提取码，部分内容延后同步'],
  ['imbox 获取 sekey 失败', '无法展开部分内容'],
]

/** The short text a row shows for an engine line; null: nothing is shown. */
export function friendlyStatusText(text: string): string | null {
  const line = text.trim()
  for (const [index, [start, shown]] of FRIENDLY.entries()) {
    if (line.startsWith(start)) return shown
    // "缓存diff" and "初始化缓存" anywhere come right after the share-type rules.
    if (index === CACHE_RULE_AFTER && (line.includes('缓存diff') || line.includes('初始化缓存'))) return '正在准备同步…'
  }
  if (line.startsWith('imbox ')) return '更新通知处理异常'
  let out = line.replace(/\s+\d+\/\d+$/, '').replace(/订阅/g, '同步').replace(/imbox/g, '官方通知')
  for (const word of ['sekey', 'bdstoken', 'updatelist', 'msgtype', 'shareid', 'fs_id']) out = out.split(word).join(' ')
  out = out.replace(/\s+/g, ' ').replace(/[,，:：]$/, '').trim()
  return out || null
}

/** The subscription's short code: `shortUrl`, else the part after "/s/" of `shortLink`. */
function subscriptionCode(record: SubscriptionRecord): string {
  return record.shortUrl || /\/s\/([^?&#/]+)/.exec(record.shortLink)?.[1] || ''
}

/** The task link's short code: "surl=", else the part after "/s/". */
function taskCode(link: string): string {
  return /[?&]surl=([^&#]+)/.exec(link)?.[1] || /\/s\/([^?&#/]+)/.exec(link)?.[1] || ''
}

export function subscriptionMtimeOf(list: SubscriptionRecord[], link: string): number | null {
  const code = taskCode(link)
  const found = list.find((record) => {
    const own = subscriptionCode(record)
    return own !== '' && (own === code || own.replace(/^1/, '') === code.replace(/^1/, ''))
  })
  return found && found.mtime > 0 ? found.mtime : null
}

/** What group tasks need of the slot's group service. */
export type BaiduGroupUpdates = Pick<BaiduGroupService, 'groupIncrementalUpdate'>

interface Cached {
  cookie: string
  engine: BaiduIncrementalSyncEngine
  groups: BaiduGroupUpdates
}

export function baiduSyncEngine(
  build: (cookie: string) => BaiduIncrementalSyncEngine = (cookie) => new BaiduIncrementalSyncEngine(cookie),
  buildGroups: (cookie: string) => BaiduGroupUpdates = (cookie) => new BaiduGroupService(cookie),
): DriveAutoSync {
  const engines = new Map<number, Cached>()
  const engineOf = (slotId: number) => engines.get(slotId)?.engine ?? null

  const readSlot = (slotId: number) => {
    const slot = getConfigService().getSlotCredentials('baidu', slotId)
    return slot?.cookie && slot.isLoggedIn ? slot : null
  }

  const callbacks = (context: SyncEngineContext) => {
    const stopped = (text: string) => {
      if (!context.shouldCancel()) return false
      context.log(text, 'warning')
      return true
    }
    const showFriendly = (text: string) => {
      if (!text.trim() || STAMP_WORDS.some((word) => text.includes(word))) return
      const shown = friendlyStatusText(text)
      if (shown !== null) context.show(shown)
    }
    return {
      onProgress: (text: string, current: number, total: number, kind?: LogKind) => {
        if (stopped('⏹️ 已停止：取消百度同步进度')) return
        const line = `${text} ${current}/${total}`
        context.log(line, 'info', kind)
        showFriendly(line)
      },
      onLog: (text: string, level: Parameters<SyncEngineContext['log']>[1], kind?: LogKind) => {
        if (stopped('⏹️ 已停止：取消百度同步日志')) return
        context.log(text, level, kind)
        showFriendly(text)
      },
    }
  }

  return {
    validatesLinkBeforeRun: false,
    codeInLink: true,
    stateKeys: ['baiduSubscribeMtime', 'baiduLastSyncAt', 'baiduSyncedCursor', 'lastDetectedFiles', 'lastDetectedSummary'],
    missingCodeText: (link) =>
      /提取码|提取|密码/.test(link)
        ? '百度网盘分享链接请以 ?pwd=xxxx 格式携带提取码，不要使用“提取码：xx”文本格式'
        : '百度网盘分享链接必须包含提取码（格式如 …?pwd=xxxx），无码链接不被允许',

    async prepare(slotId, options) {
      let slot = readSlot(slotId)
      if (!slot && options.prompt) {
        await ensureBaiduCookie('自动同步', slotId)
        slot = readSlot(slotId)
      }
      if (!slot) return `请先登录百度网盘（槽位 ${slotId} 未登录或 Cookie 为空）`
      if (engines.get(slotId)?.cookie !== slot.cookie) {
        const engine = build(slot.cookie!)
        const token = baiduAccessToken(slot)
        if (token) engine.setAccessToken(token)
        engines.set(slotId, { cookie: slot.cookie!, engine, groups: buildGroups(slot.cookie!) })
      }
      return null
    },

    forget(slotId) {
      engines.delete(slotId)
    },

    async precheck(request, context) {
      const engine = engineOf(context.slotId)
      if (!engine) return { unchanged: false }
      const mtime = subscriptionMtimeOf(await engine.getSubscriptionList(), request.shareUrl)
      if (mtime === null) {
        context.log('订阅预检：分享尚未在订阅列表中或无 mtime，放行同步', 'info')
        return { unchanged: false }
      }
      if (mtime === Number(request.state?.baiduSubscribeMtime)) {
        context.log('订阅预检：分享未变（mtime 一致），跳过本轮（对方真实更新时 D 游标增量会触发）', 'info')
        return { unchanged: true }
      }
      return { unchanged: false, baseline: { baiduSubscribeMtime: mtime } }
    },

    async run(request, context) {
      const engine = engineOf(context.slotId)
      if (!engine) throw new Error('百度同步服务未初始化')
      const { onProgress, onLog } = callbacks(context)
      const result = await engine.incrementalUpdate({
        shareUrl: request.shareUrl,
        extractCode: request.extractCode || linkPassCode(request.shareUrl),
        targetPath: request.storedTarget === '根目录' ? '/' : request.targetPath,
        sourceSharePath: request.sourceSharePath,
        lastSyncAt: Number(request.state?.baiduLastSyncAt) || undefined,
        lastSyncedCursor: Number(request.state?.baiduSyncedCursor) || 0,
        taskId: request.taskId,
        signal: context.signal,
        captchaHandler: context.captchaHandler,
        onProgress,
        onLog,
      })
      const store: Record<string, unknown> = {
        lastDetectedFiles: result.detectedFiles ?? [],
        lastDetectedSummary: result.detectedSummary ?? null,
      }
      if (result.newLastSyncAt) store.baiduLastSyncAt = result.newLastSyncAt
      if (result.newSyncedCursor && result.newSyncedCursor > 0) store.baiduSyncedCursor = result.newSyncedCursor
      if (result.success && request.state?.baiduSubscribeMtime === undefined) {
        try {
          const mtime = subscriptionMtimeOf(await engine.getSubscriptionList(), request.shareUrl)
          if (mtime !== null) store.baiduSubscribeMtime = mtime
        } catch (error) {
          console.warn('[AutoSync] 读取订阅 mtime 失败:', messageOf(error))
        }
      }
      const synced = Number(result.transferredFiles) || 0
      const answer: SyncRunResult = { ...result, syncedFiles: synced, store, savedFiles: savedFiles(result.details) }
      if (!result.success) answer.message = syncFailureText(result.errors, synced, result.message)
      return answer
    },

    // The share's identity and pass-code token learnt by one listing serve the
    // next. A share the listing cannot reach without a signed-in account is
    // tried once more after the sign-in is offered.
    async shareFolders(query) {
      const first = await listShareLevel(query, query.carry)
      if (first.ok || !/获取分享|链接失效/.test(first.message) || hasBaiduCookie(query.slotId)) return levelOf(first)
      if (!(await ensureBaiduCookie('访问限制分享链接', query.slotId))) throw new Error('访问此分享链接需要登录百度网盘账号')
      const again = await listShareLevel(query, { ...query.carry, bdstoken: undefined })
      if (!again.ok) throw new Error('访问失败，可能链接已失效')
      return levelOf(again)
    },

    async runGroup(request, context) {
      const groups = engines.get(context.slotId)?.groups
      if (!groups) throw new Error('百度群组同步服务未初始化')
      // A stop aborts the run's controller and drops the callback.
      const stopped = context.shouldCancel
      const result = await groups.groupIncrementalUpdate({
        gid: request.groupId,
        targetPath: request.storedTarget === '根目录' ? '/' : request.targetPath,
        lastMaxId: request.groupCursor,
        sourceSharePath: request.sourceSharePath,
        sinceDays: Number(request.config.sinceDays) || 0,
        signal: context.signal,
        onProgress: (text, current, total) => {
          if (stopped()) return
          const line = `${text} ${current}/${total}`
          context.show(line)
          context.log(line, 'info')
        },
        onLog: (text, level) => {
          if (stopped()) return
          context.log(text, level)
          context.show(text)
        },
      })
      return {
        success: result.success,
        syncType: result.syncType,
        transferredFiles: result.transferredFiles,
        syncedFiles: result.transferredFiles,
        message: result.success ? result.message : syncFailureText(result.errors, result.transferredFiles, result.message),
        error: result.errors[0],
        newMaxId: result.newMaxId,
        newFsIds: result.newFsIds,
      }
    },

    groupHead: '百度群组（点群进文件夹）',

    // Each file entry of the group's share messages; the task follows its path.
    async groupFolders(slotId, gid) {
      const slot = readSlot(slotId)
      if (!slot) throw new Error('请先登录百度网盘账号')
      const { messages } = await new BaiduGroupService(slot.cookie!).listGroupShareMessages(gid)
      return messages.flatMap((message) =>
        message.files.map((file) => ({
          name: file.serverFilename || file.path,
          config: { sourceSharePath: file.path },
          ...(file.isdir ? { open: { fromUk: file.ownerUk, msgId: message.msgId, fsId: file.fsId } } : {}),
        })),
      )
    },

    // A shared folder is read through the message that shared it, page after page.
    async groupFolderChildren(slotId, gid, folder) {
      const slot = readSlot(slotId)
      if (!slot) throw new Error('请先登录百度网盘账号')
      const open = folder.open ?? {}
      const [fromUk, msgId, fsId] = [open.fromUk, open.msgId, open.fsId].map((value) => String(value ?? ''))
      const service = new BaiduGroupService(slot.cookie!)
      const entries = []
      for (let page = 1; page <= GROUP_FOLDER_PAGES; page++) {
        const { items, hasMore } = await service.listGroupFolderContent(gid, fromUk, msgId, fsId, page)
        entries.push(...items)
        if (!hasMore || items.length === 0) break
      }
      return entries
        .filter((item) => item.isdir)
        .map((item) => ({ name: item.serverFilename, config: { sourceSharePath: item.path }, open: { fromUk, msgId, fsId: item.fsId } }))
    },

    async groupWatermark(slotId, gid) {
      const slot = readSlot(slotId)
      if (!slot) throw new Error('请先登录百度网盘账号')
      const { items } = await new BaiduGroupService(slot.cookie!).listGroupRecent(gid, 1)
      return items.reduce((most, item) => Math.max(most, item.id), 0)
    },

    newFiles(result, log) {
      if (!Array.isArray(result.details) || result.details.length === 0) return result.syncedFileList ?? result.newFileList ?? []
      const files = result.details.map((entry) => {
        const to = String(entry.to ?? '')
        const fileName = to.split('/').pop() ?? to
        const parent = String(entry.parent_path ?? '')
        const path = parent ? `${parent.replace(/\/+$/, '')}/${fileName}` : to
        const dir = String(entry.isdir ?? '0') === '1'
        return { fileName, fullPath: path, path, isdir: entry.isdir, dir, isDirectory: dir }
      })
      log(`[AutoSync] 百度网盘使用 details 构建新增文件列表: ${files.length} 个文件`, 'info', 'detail')
      return files
    },
  }
}

/** The saved files of a run's details (folders it created left out), as the task log lists them. */
function savedFiles(details: Record<string, unknown>[] | undefined): { path: string; folder: string }[] {
  return (details ?? [])
    .filter((entry) => String(entry.isdir ?? '0') !== '1' && entry.to)
    .map((entry) => {
      const folder = String(entry.parent_path ?? '')
      const parent = folder.replace(/\/+$/, '')
      return { path: parent ? `${parent}/${String(entry.to)}` : String(entry.to), folder }
    })
}

type ShareListing = { ok: true; level: ShareFolderLevel } | { ok: false; message: string }

function levelOf(listing: ShareListing): ShareFolderLevel {
  if (!listing.ok) throw new Error(listing.message || '访问失败，可能链接已失效')
  return listing.level
}

/** The account's bdstoken for share listings; "" when it cannot be read (the listing goes on without). */
async function shareBdstoken(cookie: string | null | undefined): Promise<string> {
  if (!cookie) return ''
  try {
    return await fetchBdstoken(new NativeHttpClient({ Cookie: cookie }), ['bdstoken'])
  } catch (error) {
    console.warn('[AutoSync] 读取 bdstoken 失败:', messageOf(error))
    return ''
  }
}

/** One level of a share through the parser, with the slot's cookie, token and bdstoken (read once per browse). */
async function listShareLevel(query: ShareFolderQuery, carry: Record<string, unknown>): Promise<ShareListing> {
  const slot = getConfigService().getSlotCredentials('baidu', query.slotId)
  const signedIn = slot?.cookie && slot.isLoggedIn ? slot : null
  const bdstoken = typeof carry.bdstoken === 'string' ? carry.bdstoken : await shareBdstoken(signedIn?.cookie)
  const parser = new BaiduShareParser()
  parser.setBdstoken(bdstoken)
  const answer = await parser.listShareDir({
    shareUrl: query.link,
    extractCode: query.extractCode,
    dirPath: query.parent?.id ?? '',
    shareid: String(carry.shareid ?? '') || undefined,
    uk: String(carry.uk ?? '') || undefined,
    bdclndToken: String(carry.bdclndToken ?? '') || undefined,
    spwd: String(carry.spwd ?? '') || undefined,
    accessToken: baiduAccessToken(signedIn) || undefined,
    userCookie: signedIn?.cookie || undefined,
  })
  if (!answer.ok) return { ok: false, message: answer.message ?? '' }
  const base = query.parent?.path ?? ''
  return {
    ok: true,
    level: {
      folders: answer.items.filter((item) => item.isdir).map((item) => ({ name: item.name, path: `${base}/${item.name}`, id: item.path })),
      carry: { shareid: answer.shareid || carry.shareid, uk: answer.uk || carry.uk, bdclndToken: answer.bdclndToken, spwd: answer.spwd || carry.spwd, bdstoken },
    },
  }
}
