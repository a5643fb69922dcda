// Saving shared files on the fake Baidu drive: the server-side save tasks
// (their polls and how they end), saves answered at once, and the save of a
// subscribed share's update.
import { json, type FakeReply, type FakeRequest } from './wire'
import { asList, normalise, type BaiduNode, type FakeTask, type TaskOutcome } from './records'
import { FakeBaiduShares } from './shares'

export class FakeBaiduTasks extends FakeBaiduShares {
  protected readonly tasks = new Map<number, FakeTask>()
  /** Largest number of files one save request takes; beyond it the drive answers errno 12. */
  saveLimit = Number.POSITIVE_INFINITY
  /** Polls a save task answers "running" before it ends. */
  taskPolls = 0
  taskOutcome: TaskOutcome = 'success'
  /** True: a save is done at once and answered without a task. */
  syncSaves = false

  protected transfer(request: FakeRequest, query: Record<string, string>, form: Record<string, string>): FakeReply {
    const user = this.webUser(request, query)
    if (!user) return json(200, { errno: -6 })
    const share = [...this.shares.values()].find((candidate) => String(candidate.shareid) === query.shareid && String(candidate.uk) === query.from)
    if (!share || share.state !== 'ok') return json(200, { errno: -21 })
    if (!this.unlocked(share, request, query)) return json(200, { errno: -9 })
    const ids = (JSON.parse(form.fsidlist ?? '[]') as unknown[]).map(Number)
    const sources = ids.map((id) => this.nodes.get(id))
    if (ids.length === 0 || sources.some((node) => !node || !this.inShare(share, node))) return json(200, { errno: 2, show_msg: '' })
    const target = normalise(form.path ?? '/')
    if (target !== '/' && !this.find(user.uk, target)?.isdir) return json(200, { errno: 2, show_msg: '' })
    if (this.fileCount(sources as BaiduNode[]) > this.saveLimit) return json(200, { errno: 12, show_msg: '' })
    const run = () => {
      for (const source of sources as BaiduNode[]) this.copyInto(user.uk, source, target, this.freeName(user.uk, target, source.server_filename))
    }
    if (this.syncSaves) {
      run()
      return json(200, { errno: 0, extra: { list: [] } })
    }
    const task: FakeTask = { id: this.id(), pollsLeft: this.taskPolls, run, done: false }
    this.tasks.set(task.id, task)
    return json(200, { errno: 0, task_id: task.id })
  }

  protected taskQuery(request: FakeRequest, query: Record<string, string>): FakeReply {
    if (!this.webUser(request, query)) return json(200, { errno: -6 })
    const task = this.tasks.get(Number(query.taskid))
    if (!task) return json(200, { errno: 2 })
    if (task.pollsLeft > 0 || this.taskOutcome === 'stuck') {
      task.pollsLeft--
      return json(200, { errno: 0, status: 'running', progress: 50 })
    }
    if (this.taskOutcome === 'failed') return json(200, { errno: 0, status: 'failed', error_msg: '转存失败' })
    if (this.taskOutcome === 'unknown') return json(200, { errno: 0, status: 'pending_review' })
    if (!task.done) {
      task.done = true
      task.run()
    }
    return json(200, { errno: 0, status: 'success' })
  }

  protected updateTransfer(request: FakeRequest, form: Record<string, string>): FakeReply {
    const user = this.cookieUser(request)
    if (!user) return json(200, { errno: -6, show_msg: '请先登录' })
    const share = [...this.shares.values()].find((candidate) => String(candidate.shareid) === form.shareid && String(candidate.uk) === form.shareuk)
    if (!share || share.state !== 'ok') return json(200, { errno: -21, show_msg: '分享已失效' })
    if (share.pwd && form.pwd !== share.pwd) return json(200, { errno: -9, show_msg: '提取码错误' })
    const ids = asList(form.fsids).map(Number)
    const sources = ids.map((id) => this.nodes.get(id)).filter((node): node is BaiduNode => !!node && this.inShare(share, node))
    const target = this.ensureFolder(user.uk, normalise(form.to_path ?? '/我的资源'))
    const list = sources.map((source) => {
      const copy = this.copyInto(user.uk, source, target, this.freeName(user.uk, target, source.server_filename))
      return { to: copy.server_filename, parent_path: target, from_fs_id: source.fs_id }
    })
    return json(200, { errno: 0, data: { extra: { list } } })
  }

  /** The calls this part answers; null for any other. */
  protected taskRoute(request: FakeRequest, path: string, query: Record<string, string>, form: Record<string, string>): FakeReply | null {
    switch (`${request.method} ${path}`) {
      case 'POST /share/transfer':
        return this.transfer(request, query, form)
      case 'GET /share/taskquery':
        return this.taskQuery(request, query)
      case 'POST /update/v2/updatetransfer':
        return this.updateTransfer(request, form)
      default:
        return null
    }
  }
}
