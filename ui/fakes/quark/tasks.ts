// Server-side tasks of the fake Quark-protocol drive: saves and incremental
// saves of shares, share creation, copies, moves, deletes and folder
// exports, each answered "running" for `taskPolls` polls before it ends.
import type { FakeReply } from '../common/wire'
import { json, ok, refuse } from './wire'
import type { FakeTask } from './records'
import { FakeQuarkShares } from './shares'

export class FakeQuarkTasks extends FakeQuarkShares {
  protected readonly tasks = new Map<string, FakeTask>()
  /** Largest number of files one save task takes; beyond it the task fails with 41014. */
  saveLimit = Number.POSITIVE_INFINITY
  /** Largest number of entries one share may hold; beyond it the share task fails with 41002. */
  shareLimit = Number.POSITIVE_INFINITY
  /** Polls a task answers "running" before it ends. */
  taskPolls = 0
  /** The `tq_gap` hint of running tasks, in ms. */
  tqGap = 5
  /** How a folder export answers: a JSON list with links, or the text form "/<folder>:<fid>,<fid>;…". */
  exportFormat: 'json' | 'text' = 'json'
  protected readonly folderTasks = new Map<string, string>()

  protected task(user: string, finish: FakeTask['finish']): string {
    const id = this.id()
    this.tasks.set(id, { id, user, pollsLeft: this.taskPolls, finish })
    return id
  }

  /** Finishes every running task now, as a drive does in the background; its polls keep answering "running" while they last. */
  settleTasks(): number {
    let settled = 0
    for (const task of this.tasks.values()) {
      if (task.result) continue
      task.result = task.finish()
      settled++
    }
    return settled
  }

  protected exportFolder(taskId: string, user: string): FakeReply {
    const folder = this.folderTasks.get(taskId)
    const task = this.tasks.get(taskId)
    if (!folder || !task || task.user !== user) return refuse(404, 32003, 'task not found')
    const files = this.descendants(folder).filter((node) => !node.dir)
    if (this.exportFormat === 'json') {
      return ok(
        files.map((node) => ({
          fid: node.fid,
          file_name: node.file_name,
          size: node.size,
          path: this.relativeFolder(folder, node),
          download_url: this.downloadUrl(node.fid),
        })),
      )
    }
    const byFolder = new Map<string, string[]>()
    for (const node of files) {
      const path = `/${this.relativeFolder(folder, node)}`
      byFolder.set(path, [...(byFolder.get(path) ?? []), node.fid])
    }
    const body = [...byFolder].map(([path, fids]) => `${path}:${fids.join(',')}`).join(';')
    return { status: 200, headers: { 'content-type': 'text/plain;charset=UTF-8' }, body, set_cookies: [] }
  }

  protected save(user: string, body: Record<string, unknown>): FakeReply {
    const share = this.shareOf(String(body.pwd_id), String(body.stoken))
    const fids = ((body.fid_list as string[]) ?? []).map(String)
    const tokens = ((body.fid_token_list as string[]) ?? []).map(String)
    if (fids.length === 0 || fids.some((fid, index) => !this.inShare(share, fid) || tokens[index] !== `tok-${fid}`)) {
      return refuse(400, 41009, '分享文件不存在或令牌无效')
    }
    const target = this.ownFolder(user, String(body.to_pdir_fid ?? '0'))
    const count = this.fileCount(fids)
    const taskId = this.task(user, () => {
      if (count > this.saveLimit) return { reply: refuse(404, 41014, '分享的文件数超出单次转存上限') }
      const copies = fids.map((fid) => this.copyInto(user, fid, target))
      share.savedBy.add(user)
      const saved = share.incSaved.get(user) ?? new Set()
      for (const fid of share.updates) saved.add(fid)
      share.incSaved.set(user, saved)
      return {
        status: 2,
        save_as: {
          save_as_top_fids: copies,
          to_pdir_fid: target,
          to_pdir_name: this.nodes.get(target)?.file_name ?? '',
          save_as_sum_num: count,
        },
      }
    })
    return ok({ task_id: taskId })
  }

  protected incrementalSave(user: string, body: Record<string, unknown>): FakeReply {
    const share = this.shareOf(String(body.pwd_id), String(body.stoken))
    if (!share.savedBy.has(user)) return refuse(400, 41043, '用户未转存过此分享')
    const wanted = new Set(((body.fid_token_list as string[]) ?? []).map(String))
    const items = this.pending(share, user).filter((node) => wanted.has(`tok-${node.fid}`))
    if (items.length === 0) return refuse(400, 41040, '没有新增文件')
    const target = this.ownFolder(user, String(body.to_pdir_fid ?? '0'))
    const taskId = this.task(user, () => {
      if (share.fail41013 > 0) {
        share.fail41013--
        return { status: -1, save_as: { error_message: '转存失败 [41013] 请稍后重试' } }
      }
      const copies = items.map((node) => this.copyInto(user, node.fid, target))
      const saved = share.incSaved.get(user) ?? new Set()
      for (const node of items) saved.add(node.fid)
      share.incSaved.set(user, saved)
      return {
        status: 2,
        save_as: { save_as_top_fids: copies, to_pdir_fid: target, to_pdir_name: this.nodes.get(target)?.file_name ?? '', save_as_sum_num: items.length },
      }
    })
    return ok({ task_id: taskId })
  }

  protected createShare(user: string, body: Record<string, unknown>): FakeReply {
    const fids = ((body.fid_list as string[]) ?? []).map(String)
    if (fids.length === 0 || fids.some((fid) => this.nodes.get(fid)?.owner !== user)) return refuse(400, 41001, 'file not found')
    const make = (): Record<string, unknown> => {
      if (fids.length > this.shareLimit) return { status: 3, error_code: 41002, error_msg: '文件个数超出限制' }
      const share = this.makeShare(user, String(body.title ?? ''), fids, typeof body.passcode === 'string' ? body.passcode : '')
      return { status: 2, share_id: share.share_id }
    }
    if (this.config.syncShareCreation) {
      const made = make()
      const task_resp =
        made.status === 2
          ? { code: 0, data: { share_id: made.share_id } }
          : { code: made.error_code, message: made.error_msg, data: { creation_snapshot: { invalid_reason: made.error_msg } } }
      return ok({ task_sync: true, task_resp })
    }
    return ok({ task_id: this.task(user, make) })
  }

  protected pollTask(taskId: string, user: string): FakeReply {
    const task = this.tasks.get(taskId)
    if (!task || task.user !== user) return refuse(404, 32003, 'task not found')
    if (task.pollsLeft > 0) {
      task.pollsLeft--
      return ok({ task_id: taskId, status: 1 }, { tq_gap: this.tqGap })
    }
    task.result ??= task.finish()
    if ('reply' in task.result) return task.result.reply as FakeReply
    const refused = task.result.error_code
    if (this.config.name === 'uc' && refused !== undefined) {
      // The UC drive answers a refused task with its code and the reason.
      const reason = task.result.error_msg
      return json(200, { status: 200, code: refused, message: reason, data: { creation_snapshot: { invalid_reason: reason } } })
    }
    return ok({ task_id: taskId, ...task.result }, { tq_gap: this.tqGap })
  }

  /** The calls this part answers; null for any other. */
  protected taskRoute(method: string, path: string, query: Record<string, string>, body: Record<string, unknown>, user: string): FakeReply | null {
    switch (`${method} ${path}`) {
      case 'POST /1/clouddrive/download/list': {
        const folder = this.ownFolder(user, String(((body.include_fids as string[]) ?? [])[0] ?? ''))
        const taskId = this.task(user, () => ({ status: 2 }))
        this.folderTasks.set(taskId, folder)
        return ok({ task_id: taskId })
      }
      case 'GET /1/clouddrive/download/list':
        return this.pollTask(query.task_id, user)
      case 'GET /1/clouddrive/download/list/export':
        return this.exportFolder(query.task_id, user)
      case 'POST /1/clouddrive/file/delete': {
        for (const fid of (body.filelist as string[]) ?? []) if (this.nodes.get(fid)?.owner === user) this.remove(fid)
        return ok({ task_id: this.task(user, () => ({ status: 2 })), finish: true })
      }
      case 'POST /1/clouddrive/file/move': {
        const target = this.ownFolder(user, String(body.to_pdir_fid))
        for (const fid of (body.filelist as string[]) ?? []) {
          const node = this.nodes.get(fid)
          if (node?.owner === user) node.pdir_fid = target
        }
        return ok({ task_id: this.task(user, () => ({ status: 2 })), finish: true })
      }
      case 'POST /1/clouddrive/file/copy': {
        const target = this.ownFolder(user, String(body.to_pdir_fid))
        const fids = ((body.filelist as string[]) ?? []).map(String)
        if (fids.length === 0 || fids.some((fid) => this.nodes.get(fid)?.owner !== user)) return refuse(400, 41001, 'file not found')
        return ok({ task_id: this.task(user, () => ({ status: 2, copied: fids.map((fid) => this.copyInto(user, fid, target)) })) })
      }
      case 'GET /1/clouddrive/task':
        return this.pollTask(query.task_id, user)
      case 'POST /1/clouddrive/share':
        return this.createShare(user, body)
      case 'POST /1/clouddrive/share/sharepage/save':
        return query.entry === 'update_share' ? this.incrementalSave(user, body) : this.save(user, body)
      default:
        return null
    }
  }
}
