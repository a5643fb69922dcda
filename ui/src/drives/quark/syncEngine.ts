// Auto-sync on Quark: the slot's sync service (one per slot, rebuilt when
// the slot's cookie changes) saves what is new in the share; group tasks
// save a chosen collection, or every new share of the conversation.
import { getConfigService } from '../../config/access'
import type { DriveAutoSync, SyncEngineContext, SyncRunResult } from '../autoSync'
import { UNKNOWN_SHARE } from '../autoSync'
import type { IncrementalSyncService } from '../contract'
import { QuarkTransferService } from './client'
import { QuarkGroupService } from './groupService'
import { QuarkSyncService } from './incrementalSync'

const INIT_STARTED = '正在进行该分享链接初始化'
const INIT_FAILED = '初始化失败'
const SAVED_PREFIX = '📫 '

/** What group tasks need of the slot's group service. */
export type QuarkGroupShares = Pick<QuarkGroupService, 'collectNewShares'>

interface Cached {
  cookie: string
  service: IncrementalSyncService
  groups: QuarkGroupShares
}

function signedInCookie(slotId: number): string {
  const slot = getConfigService().getSlotCredentials('quark', slotId)
  if (!slot?.cookie || !slot.isLoggedIn) throw new Error('请先登录夸克网盘账号')
  return slot.cookie
}

/** The engine over `build` (the slot's cookie → its sync service) and `buildGroups` (→ its group service). */
export function quarkSyncEngine(
  build: (cookie: string) => IncrementalSyncService = (cookie) => new QuarkSyncService(cookie),
  buildGroups: (cookie: string) => QuarkGroupShares = (cookie) => new QuarkGroupService(cookie),
): DriveAutoSync {
  const services = new Map<number, Cached>()

  const serviceOf = (slotId: number): IncrementalSyncService | null => services.get(slotId)?.service ?? null

  const indented = (context: SyncEngineContext) => (text: string) => context.log(`  ${String(text ?? '')}`, 'info')

  return {
    validatesLinkBeforeRun: true,
    codeInLink: false,

    async prepare(slotId) {
      const slot = getConfigService().getSlotCredentials('quark', slotId)
      if (!slot?.cookie || !slot.isLoggedIn) return `请先登录夸克网盘（槽位 ${slotId} 未登录或 Cookie 为空）`
      if (services.get(slotId)?.cookie !== slot.cookie) {
        try {
          services.set(slotId, { cookie: slot.cookie, service: build(slot.cookie), groups: buildGroups(slot.cookie) })
        } catch {
          return `夸克同步服务创建失败（槽位 ${slotId}）`
        }
      }
      return null
    },

    forget(slotId) {
      services.delete(slotId)
    },

    async run(request, context) {
      const service = serviceOf(context.slotId)
      if (!service) throw new Error('夸克同步服务未初始化')
      const result = await service.syncFolderSimple(
        request.shareUrl,
        request.targetPath,
        (text, kind) => {
          const trimmed = String(text ?? '').trim()
          if (trimmed) context.show(trimmed)
          if (kind === 'success' && trimmed.startsWith(SAVED_PREFIX.trim())) context.noteUpdatedFile(trimmed.slice(SAVED_PREFIX.trim().length).trim())
          if (kind === 'success') context.log(`转存成功: ${trimmed}`, 'success')
          else if (kind === 'skipped') context.log(`跳过重复: ${trimmed}`, 'warning')
          else if (kind === 'failed') context.log(`转存失败: ${trimmed}`, 'error')
        },
        (text, level) => {
          const line = String(text ?? '')
          if (line.includes(INIT_STARTED)) {
            context.log('正在建立目录索引...', 'info')
            context.log('    🔎 扫描目录结构', 'info')
            context.log('    📁 记录文件路径', 'info')
          } else if (line.includes(INIT_FAILED)) {
            context.log('目录索引建立失败', 'error')
            context.log('不影响同步功能，可继续使用', 'warning')
          } else {
            context.log(`  ${line}`, level ?? 'info')
          }
          if (line.trim()) context.show(line.trim())
        },
        { shouldCancel: context.shouldCancel, sourceFolderFid: String(request.state?.quarkFolderFid ?? '') || undefined },
      )
      const answer: SyncRunResult = { ...result, syncedFiles: Number(result.syncedFiles) || 0 }
      return answer
    },

    stateKeys: ['quarkFolderFid', 'quarkShareUrl'],
    shareFolderKey: 'quarkFolderFid',
    groupFolderKeys: ['quarkShareUrl', 'quarkFolderFid'],

    async shareFolders(query) {
      const slot = getConfigService().getSlotCredentials('quark', query.slotId)
      if (!slot?.cookie || !slot.isLoggedIn) throw new Error('请先登录夸克网盘账号')
      const transfer = new QuarkTransferService(slot.cookie)
      const info = query.parent
        ? await transfer.getShareFolderChildren({ pwd_id: String(query.carry.pwd_id ?? ''), stoken: String(query.carry.stoken ?? '') }, query.parent.id)
        : await transfer.getShareInfo(query.link)
      const base = query.parent?.path ?? ''
      return {
        folders: info.fileList.filter((entry) => entry.dir).map((entry) => ({ name: entry.file_name, path: `${base}/${entry.file_name}`, id: entry.fid })),
        carry: { pwd_id: info.pwd_id, stoken: info.stoken },
      }
    },

    async runGroup(request, context) {
      const cached = services.get(context.slotId)
      if (!cached) throw new Error('夸克群组同步服务未初始化')
      const { service, groups } = cached
      const chosen = String(request.state?.quarkShareUrl ?? '').trim()
      if (chosen) {
        const result = await service.syncFolderSimple(
          chosen,
          request.targetPath,
          (text, kind) => {
            const trimmed = String(text ?? '').trim()
            if (!trimmed) return
            context.show(trimmed)
            context.log(kind === 'success' ? `转存成功: ${trimmed}` : `正在转存: ${trimmed}`, kind === 'success' ? 'success' : 'info')
          },
          indented(context),
          { shouldCancel: context.shouldCancel, sourceFolderFid: String(request.state?.quarkFolderFid ?? '') || undefined },
        )
        const saved = Number(result.syncedFiles) || 0
        return {
          success: result.success,
          syncType: result.syncType || 'group_incremental',
          transferredFiles: saved,
          syncedFiles: saved,
          message: result.message,
          newFileList: result.newFileList,
          targetFolderFid: result.targetFolderFid,
          shareTitle: result.shareTitle,
        }
      }
      const collected = await groups.collectNewShares({
        conversationId: request.groupId,
        lastMaxPos: request.groupCursor,
        signal: context.signal,
        onLog: (text) => {
          if (context.shouldCancel()) return
          context.log(text, 'info')
          context.show(text)
        },
      })
      if (collected.newShares.length === 0) {
        return { success: true, syncType: 'no_update', syncedFiles: 0, transferredFiles: 0, message: '暂无新增合集', newMaxId: collected.newMaxPos }
      }
      const base = request.targetPath.replace(/\/+$/, '')
      let saved = 0
      let failed = 0
      let done = 0
      for (const share of collected.newShares) {
        if (context.shouldCancel()) break
        const destination = base ? `${base}/${share.title}` : share.title
        const result = await service.syncFolderSimple(
          share.shareUrl,
          destination,
          (text, kind) => {
            const trimmed = String(text ?? '').trim()
            if (trimmed) context.show(trimmed)
            if (kind === 'success') context.log(`转存成功: ${share.title}/${trimmed}`, 'success')
          },
          indented(context),
          { shouldCancel: context.shouldCancel },
        )
        if (result.success) saved += Number(result.syncedFiles) || 0
        else {
          failed++
          context.log(`合集转存失败: ${share.title}`, 'error')
        }
        done++
        context.show(`群分享 ${done}/${collected.newShares.length}`)
      }
      return {
        success: failed === 0,
        syncType: 'group_incremental',
        syncedFiles: saved,
        transferredFiles: saved,
        message: `本轮新增 ${collected.newShares.length} 个合集`,
        newMaxId: collected.newMaxPos,
      }
    },

    groupHead: '夸克群组（点群进合集）',

    // Each share of the conversation is a collection; a whole collection keeps no folder id.
    async groupFolders(slotId, gid) {
      const { items } = await new QuarkGroupService(signedInCookie(slotId)).listGroupShares(gid)
      return items.map((share) => ({ name: share.title, config: {}, state: { quarkShareUrl: share.shareUrl }, open: { shareUrl: share.shareUrl, path: `/${share.title}` } }))
    },

    // A collection is read from its link, a folder inside it by its id with the share's tokens.
    async groupFolderChildren(slotId, _gid, folder) {
      const open = folder.open ?? {}
      const shareUrl = String(open.shareUrl ?? '')
      const transfer = new QuarkTransferService(signedInCookie(slotId))
      const info = open.fid
        ? await transfer.getShareFolderChildren({ pwd_id: String(open.pwd_id ?? ''), stoken: String(open.stoken ?? '') }, String(open.fid))
        : await transfer.getShareInfo(shareUrl)
      const pwdId = open.fid ? String(open.pwd_id ?? '') : info.pwd_id
      const stoken = open.fid ? String(open.stoken ?? '') : info.stoken
      return info.fileList
        .filter((entry) => entry.dir)
        .map((entry) => {
          const path = `${String(open.path ?? '')}/${entry.file_name}`
          return {
            name: entry.file_name,
            config: { sourceSharePath: path },
            state: { quarkShareUrl: shareUrl, quarkFolderFid: entry.fid },
            open: { shareUrl, pwd_id: pwdId, stoken, fid: entry.fid, path },
          }
        })
    },

    async groupWatermark(slotId, gid) {
      const { items } = await new QuarkGroupService(signedInCookie(slotId)).listGroupShares(gid)
      return items.reduce((most, share) => Math.max(most, Number(share.msgPos) || 0), 0)
    },

    async shareTitle(result, request, slotId) {
      if (result.shareTitle) return result.shareTitle
      const service = serviceOf(slotId)
      if (!service || !request.shareUrl) return UNKNOWN_SHARE
      try {
        return (await service.getShareBasicInfo(request.shareUrl)).title || UNKNOWN_SHARE
      } catch {
        return UNKNOWN_SHARE
      }
    },

    newFiles(result, log) {
      const files = result.syncedFileList ?? result.newFileList ?? []
      if (!result.targetFolderFid) return files
      log(`[AutoSync] 附加目标文件夹 ID 到文件列表: ${result.targetFolderFid}`, 'info', 'detail')
      return files.map((file) => ({ ...file, _targetFolderFid: result.targetFolderFid }))
    },
  }
}
