// Auto-sync on Xunlei: the core's share sync saves every share item whose
// id the task has not seen; the ids it reports become the next run's known
// ids. The service is made afresh for each run from the slot's credential.
import { command, type XunleiSyncShareReply } from './commands'
import { messageOf } from '../../bridge/errors'
import { getConfigService } from '../../config/access'
import { syncFailureText, type DriveAutoSync, type SyncEngineContext, type SyncEngineRequest, type SyncRunResult } from '../autoSync'
import type { LogFn } from '../contract'
import { xunleiWords } from './client'
import { parseXunleiCredential } from './credentialText'
import { XunleiGroupService } from './groupService'

const NOT_SIGNED_IN = '未登录迅雷云盘'

export interface XunleiSyncAnswer {
  success: boolean
  syncType: string
  newCount: number
  allSourceIds: string[]
  newFiles: { id: string; name: string }[]
  message: string
}

export interface XunleiShareFolder {
  files: { id: string; name: string; isDir: boolean }[]
  passCodeToken: string
  message?: string
  /** The core's note on a level it answered: the list was cut short. */
  notice?: string
}

function failure(message: string): XunleiSyncAnswer {
  return { success: false, syncType: 'error', newCount: 0, allSourceIds: [], newFiles: [], message }
}

export class XunleiSyncService {
  private readonly accessToken: string
  private readonly deviceId: string

  constructor(credential: string) {
    const parsed = parseXunleiCredential(credential)
    this.accessToken = parsed.accessToken
    this.deviceId = parsed.deviceId
  }

  async syncShare(request: {
    shareUrl: string
    passCode?: string
    targetPath: string
    knownIds: string[]
    sourceFolderId?: string
    onLog?: LogFn
  }): Promise<XunleiSyncAnswer> {
    const log = request.onLog ?? (() => {})
    if (!this.accessToken || !this.deviceId) {
      log(NOT_SIGNED_IN, 'error')
      return failure(NOT_SIGNED_IN)
    }
    log('检测分享更新...', 'info')
    let reply: XunleiSyncShareReply
    try {
      reply = await command('xunlei_sync_share', {
        accessToken: this.accessToken,
        deviceId: this.deviceId,
        shareUrl: request.shareUrl,
        passCode: request.passCode ?? '',
        parentId: request.targetPath,
        knownIds: request.knownIds,
        shareParentId: request.sourceFolderId ?? '',
      })
    } catch (error) {
      const message = xunleiWords(messageOf(error, '同步失败'))
      log(message, 'error')
      return failure(message)
    }
    const message = reply.message ?? ''
    if (reply.success && reply.sync_type === 'no_update') log('暂无更新', 'info')
    else if (reply.success) log(`检测到新增 ${reply.new_count} 个文件，已转存`, 'success')
    else log(message || '同步失败', 'error')
    return {
      success: reply.success === true,
      syncType: reply.sync_type,
      newCount: Number(reply.new_count) || 0,
      allSourceIds: Array.isArray(reply.all_source_ids) ? reply.all_source_ids : [],
      newFiles: Array.isArray(reply.new_files) ? reply.new_files : [],
      message,
    }
  }

  async browseShareFolder(shareUrl: string, passCode = '', parentId = '', passCodeToken = ''): Promise<XunleiShareFolder> {
    if (!this.accessToken || !this.deviceId) return { files: [], passCodeToken, message: NOT_SIGNED_IN }
    try {
      const reply = await command('xunlei_share_list', { accessToken: this.accessToken, deviceId: this.deviceId, shareUrl, passCode, parentId, passCodeToken })
      if (!reply.success) return { files: [], passCodeToken, message: reply.message || '浏览分享失败' }
      const files = (reply.files ?? []).map((entry) => {
        const file = entry as Record<string, unknown>
        return { id: String(file.id ?? ''), name: String(file.name ?? ''), isDir: file.is_dir === true }
      })
      const notice = typeof reply.message === 'string' ? reply.message.trim() : ''
      return { files, passCodeToken: reply.pass_code_token || passCodeToken, ...(notice ? { notice } : {}) }
    } catch (error) {
      return { files: [], passCodeToken, message: messageOf(error, '浏览分享失败') }
    }
  }
}

/** The engine; `build` makes a run's service from the slot's credential. */
export function xunleiSyncEngine(build: (credential: string) => XunleiSyncService = (credential) => new XunleiSyncService(credential)): DriveAutoSync {
  const credentialOf = (slotId: number): string | null => {
    const slot = getConfigService().getSlotCredentials('xunlei', slotId)
    return slot?.cookie && slot.isLoggedIn ? slot.cookie : null
  }
  return {
    validatesLinkBeforeRun: false,
    codeInLink: true,

    async prepare(slotId) {
      return credentialOf(slotId) ? null : `请先登录迅雷云盘（槽位 ${slotId} 未登录）`
    },

    forget() {},

    run: (request, context) => syncOne(request, context, request.extractCode),

    stateKeys: ['xunleiFolderId', 'xunleiSyncedIds'],
    shareFolderKey: 'xunleiFolderId',
    groupFolderKeys: ['xunleiFolderId'],

    async shareFolders(query) {
      const credential = credentialOf(query.slotId)
      if (!credential) throw new Error('请先登录迅雷云盘账号')
      const level = await build(credential).browseShareFolder(query.link, query.extractCode, query.parent?.id ?? '', String(query.carry.passCodeToken ?? ''))
      if (level.message) throw new Error(level.message)
      const base = query.parent?.path ?? ''
      return {
        folders: level.files.filter((file) => file.isDir).map((file) => ({ name: file.name, path: `${base}/${file.name}`, id: file.id })),
        carry: { passCodeToken: level.passCodeToken },
        ...(level.notice ? { notice: level.notice } : {}),
      }
    },

    groupHead: '迅雷群组（点群选整群）',

    // A whole share keeps its file id when the share is a folder.
    async groupFolders(slotId, gid) {
      const credential = credentialOf(slotId)
      if (!credential) throw new Error('请先登录迅雷网盘账号')
      const shares = await new XunleiGroupService(credential).listGroupShares(gid)
      return shares.map((share) => ({
        name: share.title,
        config: { shareUrl: share.shareUrl },
        state: { xunleiFolderId: share.isFolder ? share.fileId : '' },
        open: { shareUrl: share.shareUrl, parentId: '', passCodeToken: '' },
      }))
    },

    // A share opens at its root, a folder inside it by its id; the pass-code token is carried on.
    async groupFolderChildren(slotId, _gid, folder) {
      const credential = credentialOf(slotId)
      if (!credential) throw new Error('请先登录迅雷网盘账号')
      const open = folder.open ?? {}
      const shareUrl = String(open.shareUrl ?? '')
      const level = await build(credential).browseShareFolder(shareUrl, '', String(open.parentId ?? ''), String(open.passCodeToken ?? ''))
      if (level.message) throw new Error(level.message)
      return level.files
        .filter((file) => file.isDir)
        .map((file) => ({
          name: file.name,
          config: { shareUrl },
          state: { xunleiFolderId: file.id },
          open: { shareUrl, parentId: file.id, passCodeToken: level.passCodeToken },
        }))
    },

    // A group task follows the chosen group share, read without pass code.
    async runGroup(request, context) {
      if (!credentialOf(context.slotId)) throw new Error('迅雷同步服务未初始化')
      if (!request.shareUrl.trim()) return { success: true, syncType: 'no_update', syncedFiles: 0, transferredFiles: 0, message: '未选择群文件夹' }
      return syncOne(request, context, '')
    },
  }

  async function syncOne(request: SyncEngineRequest, context: SyncEngineContext, passCode: string): Promise<SyncRunResult> {
    const credential = credentialOf(context.slotId)
    if (!credential) throw new Error('迅雷同步服务未初始化')
    const known = Array.isArray(request.state?.xunleiSyncedIds) ? request.state?.xunleiSyncedIds.map(String) : []
    const answer = await build(credential).syncShare({
      shareUrl: request.shareUrl,
      passCode,
      targetPath: request.targetPath,
      knownIds: known,
      sourceFolderId: String(request.state?.xunleiFolderId ?? '') || undefined,
      onLog: (text, level) => {
        if (context.shouldCancel()) return
        context.log(text, level)
        context.show(text)
      },
    })
    const message = answer.success
      ? answer.message || (answer.syncType === 'no_update' ? '暂无更新' : `本轮新增 ${answer.newCount} 个`)
      : syncFailureText([answer.message], answer.newCount, '同步失败')
    const result: SyncRunResult = {
      success: answer.success,
      syncType: answer.syncType,
      syncedFiles: answer.newCount,
      transferredFiles: answer.newCount,
      message,
      newFileList: answer.newFiles.map((file) => ({ fileName: file.name, fid: file.id })),
      store: { xunleiSyncedIds: answer.allSourceIds },
    }
    if (!answer.success) result.error = message
    // A failed run still answers every id it handled, those of its saves among them.
    if (!answer.success && answer.newCount > 0 && answer.allSourceIds.length > 0) result.storeAfterFailure = { xunleiSyncedIds: answer.allSourceIds }
    return result
  }
}
