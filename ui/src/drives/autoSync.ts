// Auto-sync on one drive: each drive module that keeps folders in step with
// its shares declares a `DriveAutoSync`. The scheduler (ui/src/sync) hands
// it the task's link, target and cursors for the slot the task is bound to,
// and handles the `SyncRunResult` the same way for every drive.
import type { LogKind } from '../tasks/runReports'
import type { LogLevel } from './contract'

/** What one engine run found and did; fields are absent when the engine has nothing to say. */
export interface SyncRunResult {
  success: boolean
  syncType: string
  /** Files saved this run (every engine fills it). */
  syncedFiles: number
  transferredFiles?: number
  failedFiles?: number
  skippedFiles?: number
  newFoldersCreated?: number
  message?: string
  error?: string
  errors?: string[]
  /** One entry per saved file and created folder: `to` (name), `parent_path`, `isdir` ("1" for folders). */
  details?: Record<string, unknown>[]
  newFileList?: Record<string, unknown>[]
  syncedFileList?: Record<string, unknown>[]
  /** The files saved this run as the task log lists them: each file's path and the folder it went into. */
  savedFiles?: { path: string; folder: string }[]
  targetFolderFid?: string
  shareTitle?: string
  /** Group tasks: the group's new watermark (stored only after a run that succeeded). */
  newMaxId?: number
  newFsIds?: string[]
  /**
   * Fields of the drive's task state to store once the run has succeeded
   * (the next run's known ids, cursors and baselines); nothing of it is
   * stored for a failed run.
   */
  store?: Record<string, unknown>
  /**
   * A failed run that saved files: the fields that record what it saved, so
   * no later run saves those again (not even once they are renamed). They
   * are stored, and the saved files are post-processed, as after a success.
   */
  storeAfterFailure?: Record<string, unknown>
}

/** The task as an engine sees it. */
export interface SyncEngineRequest {
  taskId: string
  shareUrl: string
  /** The target folder: a path, or a folder id on drives that address folders by id; "" for the root. */
  targetPath: string
  /** The target as the task stores it ("根目录" for the root). */
  storedTarget: string
  extractCode: string
  sourceSharePath: string
  /** Group tasks: the group id (Quark conversation, Baidu or Xunlei group); "" for share tasks. */
  groupId: string
  /** Group tasks: the highest message position or id already handled; 0 when none. */
  groupCursor: number
  /** The task's stored config (its shared fields). */
  config: Readonly<Record<string, unknown>>
  /** The drive's own state of the task (cursors, known ids, sub-folder ids), as its engine stored it; absent: none. */
  state?: Readonly<Record<string, unknown>>
}

/** What a run lends the engine. */
export interface SyncEngineContext {
  readonly slotId: number
  /** A line of the task's log; "detail" lines are the run's inner workings, left out of the log a user reads. */
  log(text: string, level?: LogLevel, kind?: LogKind): void
  /** Shows a short status text in the task's row. */
  show(text: string): void
  /** A saved file's name, for the row's list of updated files. */
  noteUpdatedFile(name: string): void
  /** True once the user stopped the task. */
  shouldCancel(): boolean
  readonly signal: AbortSignal
  /** Asks the user for a captcha code; nothing when declined. */
  readonly captchaHandler?: (request: { captchaImgUrl: string }) => Promise<string | null | undefined>
}

/** A folder of a share, as the sub-folder picker lists it. */
export interface ShareFolder {
  name: string
  /** "/" and the names from the share's root, joined by "/". */
  path: string
  /** What the drive lists the folder by (an id, or the sharer's path). */
  id: string
}

export interface ShareFolderQuery {
  link: string
  extractCode: string
  slotId: number
  /** The folder to list; null for the share's root. */
  parent: ShareFolder | null
  /** What the previous listing learnt (tokens, the share's identity). */
  carry: Record<string, unknown>
}

export interface ShareFolderLevel {
  folders: ShareFolder[]
  carry: Record<string, unknown>
  /** What the drive said about a level it answered, such as that it was cut short. */
  notice?: string
}

/** A shared folder of a group, offered when a group task is made. */
export interface GroupFolderChoice {
  name: string
  /** The shared task fields that make the group task follow this folder (`sourceSharePath`, `shareUrl`). */
  config: Record<string, unknown>
  /** The fields of the drive's task state that make the group task follow this folder; absent: none. */
  state?: Record<string, unknown>
  /** What the drive needs to list the folder's sub-folders; absent: it does not open. */
  open?: Record<string, unknown>
}

/** Whether the share changed since the last successful run, asked before the run; `baseline` goes into the drive's task state. */
export type SyncPrecheck = { unchanged: true } | { unchanged: false; baseline?: Record<string, unknown> }

export interface DriveAutoSync {
  /**
   * Readies the slot's services; null when the slot can run, else the
   * reason it cannot. With `prompt`, a missing sign-in may be asked for.
   */
  prepare(slotId: number, options: { prompt: boolean }): Promise<string | null>
  /** Drops what was cached for a slot (its account signed out). */
  forget(slotId: number): void
  /** The share link is validated before each run (a dead link stops the task). */
  readonly validatesLinkBeforeRun: boolean
  /** The extract code travels in the link as "pwd=". */
  readonly codeInLink: boolean
  /** A link of the drive without extract code cannot become a task; the text says why. */
  missingCodeText?(link: string): string
  /** Skips a run when the share is known not to have changed. */
  precheck?(request: SyncEngineRequest, context: SyncEngineContext): Promise<SyncPrecheck>
  run(request: SyncEngineRequest, context: SyncEngineContext): Promise<SyncRunResult>
  /** The sub-folders of one folder of a share; throws with the reason. Absent: no sub-folder can be picked. */
  shareFolders?(query: ShareFolderQuery): Promise<ShareFolderLevel>
  /**
   * The keys of the drive's task state. Tasks saved before the state had a
   * field of its own kept them at the top of the config; they load from there.
   */
  readonly stateKeys?: readonly string[]
  /** The task-state key the picked share folder's id is kept under; absent: only its path is kept. */
  readonly shareFolderKey?: string
  /** The task-state keys a group task keeps for the folder picked in the drive's group picker; absent: none. */
  readonly groupFolderKeys?: readonly string[]
  /** Runs a group task (new shares of the group); absent: the drive has no group tasks. */
  runGroup?(request: SyncEngineRequest, context: SyncEngineContext): Promise<SyncRunResult>
  /** The picker's head line over the drive's groups. */
  readonly groupHead?: string
  /** The shared folders of a group (its shares or shared entries), newest first; throws with the reason. */
  groupFolders?(slotId: number, gid: string): Promise<GroupFolderChoice[]>
  /** The sub-folders of a group folder that opens, each with the task fields it sets; throws with the reason. */
  groupFolderChildren?(slotId: number, gid: string, folder: GroupFolderChoice): Promise<GroupFolderChoice[]>
  /** The group's current watermark, so a new task follows only shares posted later; 0 when none. */
  groupWatermark?(slotId: number, gid: string): Promise<number>
  /** The share's title for post-processing; "未知分享" when unknown. */
  shareTitle?(result: SyncRunResult, request: SyncEngineRequest, slotId: number): Promise<string>
  /** The new files post-processing takes from a result; absent: `syncedFileList`, else `newFileList`. */
  newFiles?(result: SyncRunResult, log: SyncEngineContext['log']): Record<string, unknown>[]
}

export const UNKNOWN_SHARE = '未知分享'

/** A failed run's text: what the drive answered, and how many files were saved all the same. */
export function syncFailureText(errors: readonly string[] | undefined, saved: number, fallback?: string): string {
  const said = (errors ?? []).filter((text) => text && text.trim())
  if (said.length === 0) return fallback || '未知错误'
  const head = said.length > 3 ? `${said.slice(0, 3).join('；')} 等 ${said.length} 处失败` : said.join('；')
  return saved > 0 ? `${head}；本轮已新增 ${saved} 个文件` : head
}

/** The extract code of a task: its own up to "|", else "pwd=" of the link up to "&" or "|". */
export function taskExtractCode(extractCode: unknown, link: string): string {
  const own = typeof extractCode === 'string' ? extractCode.split('|')[0].trim() : ''
  if (own) return own
  return linkPassCode(link)
}

/** The value of "pwd=" in a link, up to "&", "|" or "#"; "" when none. */
export function linkPassCode(link: string): string {
  const match = /[?&]pwd=([^&|#]*)/.exec(link)
  return match ? match[1].trim() : ''
}
