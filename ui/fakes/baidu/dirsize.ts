// Folder statistics of the fake Baidu drive. POST /api/dirsize with the form
// "async=2&list=[{"path": FOLDER}]" starts a task ("task-<n>"); POST
// /api/taskquery?taskid= answers "running" `polls` times, then "success"
// with the folder's file count, folder count and byte size, counted from
// the tree below it or, when `figures` is set, those for any folder. A
// folder the user does not hold ends its task "failed" with task_errno -9.
import type { BaiduNode, FakeUser } from './records'
import { json, type FakeReply } from './wire'

export interface DirsizeFigures {
  filenum: number
  dirnum: number
  size: number
}

/** What the statistics reach of the drive's tree. */
export interface DirsizeTree {
  /** The folder at `path` of `owner`; "/" is always there. */
  holds(owner: number, path: string): boolean
  /** Everything below the folder `path` of `owner`. */
  below(owner: number, path: string): BaiduNode[]
}

interface DirsizeTask {
  owner: number
  path: string
  pollsLeft: number
}

export class FakeBaiduDirsize {
  /** Queries a task answers "running" before it ends. */
  polls = 0
  /** Figures every task ends with instead of counting the folder. */
  figures: DirsizeFigures | null = null
  private readonly tasks = new Map<string, DirsizeTask>()
  private counter = 0

  constructor(private readonly tree: DirsizeTree) {}

  start(user: FakeUser | undefined, form: Record<string, string>): FakeReply {
    if (!user) return json(200, { errno: -6 })
    if (form.async !== '2') return json(200, { errno: 2 })
    let list: unknown
    try {
      list = JSON.parse(form.list ?? '')
    } catch {
      list = null
    }
    const path = Array.isArray(list) && list.length === 1 ? (list[0] as { path?: unknown } | null)?.path : undefined
    if (typeof path !== 'string') return json(200, { errno: 2, errmsg: 'bad list' })
    const taskid = `task-${++this.counter}`
    this.tasks.set(taskid, { owner: user.uk, path, pollsLeft: this.polls })
    return json(200, { errno: 0, taskid })
  }

  query(user: FakeUser | undefined, query: Record<string, string>): FakeReply {
    if (!user) return json(200, { errno: -6 })
    const task = this.tasks.get(query.taskid ?? '')
    if (!task || task.owner !== user.uk) return json(200, { errno: 2, errmsg: 'no such task' })
    if (task.pollsLeft > 0) {
      task.pollsLeft--
      return json(200, { errno: 0, status: 'running' })
    }
    const figures = this.figures ?? this.count(task)
    if (!figures) return json(200, { errno: 0, status: 'failed', task_errno: -9 })
    return json(200, { errno: 0, status: 'success', list: [{ path: task.path, ...figures }] })
  }

  private count(task: DirsizeTask): DirsizeFigures | null {
    if (!this.tree.holds(task.owner, task.path)) return null
    const below = this.tree.below(task.owner, task.path)
    const files = below.filter((node) => !node.isdir)
    return { filenum: files.length, dirnum: below.length - files.length, size: files.reduce((sum, node) => sum + node.size, 0) }
  }

  /** Forgets the tasks; numbering starts again at "task-1". */
  reset(): void {
    this.tasks.clear()
    this.counter = 0
  }
}
