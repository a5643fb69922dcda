// One run of the file transfer page: the rows grouped by drive, each group
// saved into its drive's target folder one link at a time with the random
// delay between links, then tidied.
import type { RecordShareInfo, ShareInfo, ShareRecordTransferService, TransferResult } from '../../drives/contract'
import { formatFileSize } from '../../drives/common/format'
import { isDiskType, type DiskType } from '../../config/driveIds'
import type { TaskRunState } from '../../tasks/taskRunState'
import type { TaskSession } from '../../tasks/taskSession'
import { SENT_UNKNOWN_TEXT, STOPPED_TEXT, VERIFIED_ON_DRIVE_TEXT, type TaskInput, type TaskItem } from '../../tasks/types'
import { driveModule, driveModulesBy, hasCapability } from '../../drives/registry'
import type { DriveModule } from '../../drives/types'
import { shareLinkDrive } from '../../transfer/linkConvert/linkForms'
import type { PostProcessingPort } from '../../transfer/workflowPorts'
import { messageOf } from '../../bridge/errors'

/** The save service of a drive saving by folder id. */
export interface FidSaveService {
  validateShareUrl(url: string): { valid: boolean; error?: string }
  getShareInfo(url: string, pwd?: string): Promise<ShareInfo>
  transferFile(info: ShareInfo, targetFid?: string, signal?: AbortSignal): Promise<TransferResult>
  createFolderPath(path: string): Promise<string>
}

/** The save service of a drive keeping its own share records. */
export type RecordSaveService = ShareRecordTransferService

/** What a drive whose credential is a token record is sent to save one link. */
export type TokenTransferArgs = {
  accessToken: string
  deviceId: string
  shareUrl: string
  passCode: string
  parentId: string
}

/** How the run reaches the drives and the account store. */
export interface TransferDrives {
  signedIn(drive: DiskType): boolean
  /** The account slot of the drive the run keeps; the drive's active slot when absent. */
  slot?(drive: DiskType): number
  cookie(drive: DiskType): string | null
  fidService(drive: DiskType): Promise<FidSaveService | null>
  /** The save service of a drive keeping its own share records. */
  recordService(drive: DiskType): Promise<RecordSaveService | null>
  /** The folder id of a path on a drive saving by folder id; throws when it does not exist. */
  folderId(drive: DiskType, path: string): Promise<string>
  /** The names in a folder (its id on a drive saving by id, else its path); throws when it cannot be read. */
  folderNames(drive: DiskType, folder: string): Promise<string[]>
  /** Asks for the sign-in of a drive that prompts for one; whether it can be used. */
  ensureSignedIn(reason: string, drive: DiskType): Promise<boolean>
  /** Saves one link on a drive whose credential is a token record, through the core. */
  tokenTransfer(args: TokenTransferArgs, drive: DiskType): Promise<Record<string, unknown>>
}

export type LogFn = (message: string, level?: string, context?: Record<string, unknown>) => void

export interface TransferRunContext {
  session: TaskSession
  state: TaskRunState
  drives: TransferDrives
  log: LogFn
  warn(message: string): void
  /** Milliseconds of the next delay between two links. */
  nextDelayMs(): number
  postProcessing: PostProcessingPort | null
}

/** Each drive's target: a path, or a folder id ("" the root) on a drive saving by id. */
export type TransferTargets = Record<DiskType, string>

export interface TransferRunOptions {
  targets: TransferTargets
  enableRename: boolean
  enableCleanAds: boolean
  /** The rows to run (a retry of the failed ones); every row not yet saved when absent. */
  only?: ReadonlySet<string>
}

interface Counts {
  success: number
  failed: number
  skipped: number
}

const label = (drive: DiskType) => driveModule(drive).catalogue.shortName
/** The drive's full name ("夸克网盘", "迅雷云盘"). */
const fullName = (drive: DiskType) => driveModule(drive).catalogue.name

function joinPath(base: string, name: string): string {
  const root = base === '/' || base === '' ? '' : `/${base}`.replace(/\/+/g, '/').replace(/\/$/, '')
  const tail = name.replace(/^\/+|\/+$/g, '')
  return tail ? `${root}/${tail}` : root || '/'
}

/** The group a row runs in: its drive, else the drive its link names. */
export function transferGroupOf(row: Pick<TaskItem, '_diskType' | 'name'>): DiskType | null {
  if (isDiskType(row._diskType)) return row._diskType
  return shareLinkDrive(row.name)
}

export async function runFileTransfer(context: TransferRunContext, options: TransferRunOptions): Promise<Counts> {
  const { session, state, log } = context
  const update = (id: string, changes: TaskInput) => {
    session.updateTask(id, changes)
    session.flushTaskUpdates()
  }
  const totals: Counts = { success: 0, failed: 0, skipped: 0 }
  // A link sent before its run was cut, its answer never seen, is looked for in its target folder first.
  const rows = session.tasks.filter((row) => row.status !== 'success' && (!options.only || options.only.has(row.id)))
  const unknown = new Set(rows.filter((row) => row._sentUnknown === true).map((row) => row.id))
  const checked: SentCheck = { unknown, sent: (id) => session.markSent(id) }
  if (rows.length === 0) {
    context.warn('没有可执行的任务')
    state.finishTask()
    return totals
  }
  const order = driveModulesBy('groups')
  const groups = new Map<DiskType, TaskItem[]>(order.map((module) => [module.id, []]))
  for (const row of rows) {
    const group = transferGroupOf(row)
    if (group) groups.get(group)!.push(row)
    else update(row.id, { status: 'error', error: '无法识别链接类型' })
  }
  log('开始执行转存', 'info', { isTaskStart: true, showTime: true })
  for (const [drive, members] of groups) if (members.length > 0) log(`${fullName(drive)}链接: ${members.length} 个`, 'info')

  const add = (counts: Counts) => {
    totals.success += counts.success
    totals.failed += counts.failed
    totals.skipped += counts.skipped
  }
  const { targets } = options
  for (const module of order) {
    const members = groups.get(module.id)!
    if (members.length === 0) continue
    if (stopped(context)) break
    if (module.tokenSession) {
      add(await runTokenGroup(context, module, members, targets[module.id] ?? '', update, checked))
      continue
    }
    if (!context.drives.signedIn(module.id) && module.signIn?.ensureSignedIn) await context.drives.ensureSignedIn('转存', module.id)
    add(await runPathGroup(context, options, module.id, members, targets[module.id] || '/', update, checked))
  }

  // A stop leaves the rows it caught "已停止" and the rest "未执行".
  if (stopped(context)) session.settleStopped()
  log('', 'info')
  log(
    totals.skipped > 0
      ? `转存完成! 成功: ${totals.success} 个，跳过: ${totals.skipped} 个，失败: ${totals.failed} 个`
      : `转存完成! 成功: ${totals.success} 个，失败: ${totals.failed} 个`,
    'success',
    { showTime: true, isTaskEnd: true },
  )
  state.finishTask()
  return totals
}

type Update = (id: string, changes: TaskInput) => void

/** The rows a cut run left sent with their answer unknown, and the mark of a save that leaves now. */
interface SentCheck {
  unknown: ReadonlySet<string>
  sent(id: string): void
}

/** Stays sent with its answer unknown: the drive cannot tell, the user's retry sends it again. */
const STILL_UNKNOWN: TaskInput = { status: 'cancelled', error: SENT_UNKNOWN_TEXT, _sentUnknown: true, _sent: true }

async function runPathGroup(
  context: TransferRunContext,
  options: TransferRunOptions,
  drive: DiskType,
  rows: TaskItem[],
  target: string,
  update: Update,
  checked: SentCheck,
): Promise<Counts> {
  const short = label(drive)
  const failAll = (error: string): Counts => {
    for (const row of rows) update(row.id, { status: 'error', error })
    return { success: 0, failed: rows.length, skipped: 0 }
  }
  if (!context.drives.signedIn(drive)) {
    context.log(`⚠️ 未登录${fullName(drive)}，跳过${short}链接`, 'warning')
    return failAll(`未登录${fullName(drive)}`)
  }
  context.log(`📁 ${short}链接转存到${fullName(drive)}: ${target}`, 'info')
  if (!context.drives.cookie(drive)) {
    context.log(`未找到${fullName(drive)}Cookie信息，请重新登录`, 'error')
    context.log('任务终止', 'error')
    return failAll(`未找到${fullName(drive)}Cookie信息，请重新登录`)
  }
  const outcome = hasCapability(drive, 'ownShareRecords')
    ? await saveRecordGroup(context, drive, rows, target, update, checked)
    : await saveFidGroup(context, drive, rows, target, update, checked)
  await tidyGroup(context, options, drive, rows, outcome)
  return outcome
}

interface GroupOutcome extends Counts {
  paths: string[]
}

const stopped = (context: TransferRunContext) => context.state.getAbortSignal()?.aborted === true || !context.state.isRunning

/**
 * What a save that failed or was stopped left on the drive: the target
 * folder's names are read when the group starts and again after such a
 * save; a new name among the share's top entries means it landed after all.
 */
class LandingCheck {
  private known: Set<string> | null = null

  constructor(
    private readonly list: () => Promise<string[]>,
  ) {}

  private async read(): Promise<Set<string> | null> {
    try {
      return new Set(await this.list())
    } catch {
      return null
    }
  }

  async begin(): Promise<void> {
    this.known = await this.read()
  }

  /** True when the folder held one of `names` as the group started; null when it could not be read. */
  holds(names: readonly string[]): boolean | null {
    return this.known ? names.some((name) => name !== '' && this.known!.has(name)) : null
  }

  /** Names a save is known to have put there. */
  saw(names: readonly string[]): void {
    for (const name of names) this.known?.add(name)
  }

  /** True when one of `names` is new in the folder; null when that cannot be told. */
  async landed(names: readonly string[]): Promise<boolean | null> {
    const before = this.known
    const now = await this.read()
    if (now) this.known = now
    if (!before || !now) return null
    return names.some((name) => name !== '' && now.has(name) && !before.has(name))
  }
}

/** A save that did not report success: the share's top names, and the path it lands at. */
interface Unsaved {
  names: readonly string[]
  path: string
  error: string
}

/**
 * The row of a save that did not report success: saved after all when the
 * drive holds it (counted, its path noted), "已停止" when the run was
 * stopped, else failed with the save's error.
 */
async function settleUnsaved(context: TransferRunContext, check: LandingCheck, row: TaskItem, unsaved: Unsaved, outcome: GroupOutcome, update: Update): Promise<void> {
  const landed = await check.landed(unsaved.names)
  if (landed === true) {
    context.log(`核对网盘：${row.name} 已转存`, 'info')
    update(row.id, { status: 'success', error: undefined, subStatus: VERIFIED_ON_DRIVE_TEXT })
    outcome.success++
    outcome.paths.push(unsaved.path)
  } else if (stopped(context)) {
    update(row.id, { status: 'cancelled', error: landed === null ? `${STOPPED_TEXT}（未能核对网盘）` : STOPPED_TEXT })
  } else {
    outcome.failed++
    update(row.id, { status: 'error', error: unsaved.error })
  }
}

/**
 * A row a cut run left sent with its answer unknown: saved when its target
 * folder holds the share's names, sent again when it does not, left unknown
 * when the folder could not be read. True when the save is to be sent.
 */
function settleSentUnknown(context: TransferRunContext, check: LandingCheck, row: TaskItem, names: readonly string[], path: string, outcome: GroupOutcome, update: Update): boolean {
  const held = check.holds(names)
  if (held === false) return true
  if (held === true) {
    context.log(`核对网盘：${row.name} 已转存`, 'info')
    update(row.id, { status: 'success', error: undefined, subStatus: VERIFIED_ON_DRIVE_TEXT })
    outcome.success++
    outcome.paths.push(path)
  } else update(row.id, STILL_UNKNOWN)
  return false
}

/** Waits the delay between two links; false when the run was stopped meanwhile. */
async function pause(context: TransferRunContext): Promise<boolean> {
  const ms = context.nextDelayMs()
  context.log(`🔒 安全延迟 ${(ms / 1000).toFixed(1)} 秒`, 'info', { isSubTask: true })
  await context.state.interruptibleDelay(ms)
  return !context.state.getAbortSignal()?.aborted && context.state.isRunning
}

async function eachRow(
  context: TransferRunContext,
  rows: TaskItem[],
  outcome: GroupOutcome,
  update: Update,
  save: (row: TaskItem, signal: AbortSignal | undefined) => Promise<void>,
): Promise<void> {
  for (let index = 0; index < rows.length; index++) {
    await context.state.checkPausePoint()
    const signal = context.state.getAbortSignal() ?? undefined
    if (signal?.aborted || !context.state.isRunning) {
      context.log('任务已取消', 'warning')
      return
    }
    const row = rows[index]
    update(row.id, { status: 'processing', error: undefined })
    try {
      await save(row, signal)
    } catch (error) {
      if (stopped(context)) update(row.id, { status: 'cancelled', error: STOPPED_TEXT })
      else {
        outcome.failed++
        update(row.id, { status: 'error', error: messageOf(error, '未知错误') })
      }
    }
    if (index < rows.length - 1 && !(await pause(context))) {
      context.log('任务已取消', 'warning')
      return
    }
  }
}

async function saveFidGroup(context: TransferRunContext, drive: DiskType, rows: TaskItem[], target: string, update: Update, checked: SentCheck): Promise<GroupOutcome> {
  const outcome: GroupOutcome = { success: 0, failed: 0, skipped: 0, paths: [] }
  const service = await context.drives.fidService(drive)
  if (!service) {
    for (const row of rows) update(row.id, { status: 'error', error: '转存服务初始化失败' })
    return { ...outcome, failed: rows.length }
  }
  let folder = '0'
  if (target !== '/') {
    try {
      folder = await context.drives.folderId(drive, target)
    } catch {
      context.log('目标文件夹不存在，尝试创建...', 'info')
      try {
        folder = await service.createFolderPath(target)
        context.log('文件夹创建成功', 'success')
      } catch (error) {
        const message = messageOf(error)
        context.log(`文件夹创建失败: ${message}`, 'error')
        for (const row of rows) update(row.id, { status: 'error', error: `文件夹创建失败: ${message}` })
        return { ...outcome, failed: rows.length }
      }
    }
  }
  const items = driveModule(drive).items
  const landing = new LandingCheck(() => context.drives.folderNames(drive, folder))
  await landing.begin()
  await eachRow(context, rows, outcome, update, async (row, signal) => {
    const link = row.name
    const check = service.validateShareUrl(link)
    if (!check.valid) {
      outcome.failed++
      update(row.id, { status: 'error', error: check.error })
      return
    }
    let info: ShareInfo
    try {
      info = await service.getShareInfo(link)
    } catch (error) {
      outcome.failed++
      update(row.id, { status: 'error', error: messageOf(error, '获取分享信息失败') })
      return
    }
    const names = [info.title, ...info.fileList.map((entry) => items.itemName(entry))]
    if (checked.unknown.has(row.id) && !settleSentUnknown(context, landing, row, names, joinPath(target, info.title), outcome, update)) return
    if (signal?.aborted) return update(row.id, { status: 'cancelled', error: STOPPED_TEXT })
    checked.sent(row.id)
    const saved = await service.transferFile(info, folder, signal)
    if (!saved.success) {
      return settleUnsaved(context, landing, row, { names, path: joinPath(target, info.title), error: saved.error }, outcome, update)
    }
    outcome.success++
    if (saved.reusedExisting) outcome.skipped++
    update(row.id, { status: 'success', thirdColumn: formatFileSize(info.size), error: undefined, ...(saved.note ? { subStatus: saved.note } : {}) })
    const savedNames = saved.transferredFiles.map((file) => items.itemName(file)).filter(Boolean)
    landing.saw([info.title, ...savedNames])
    for (const name of savedNames.length > 0 ? savedNames : [info.title]) outcome.paths.push(joinPath(target, name))
    if (info.fileList.some((entry) => !items.isDirectory(entry))) outcome.paths.push(target)
  })
  return outcome
}

async function saveRecordGroup(context: TransferRunContext, drive: DiskType, rows: TaskItem[], target: string, update: Update, checked: SentCheck): Promise<GroupOutcome> {
  const outcome: GroupOutcome = { success: 0, failed: 0, skipped: 0, paths: [] }
  const service = await context.drives.recordService(drive)
  if (!service) {
    for (const row of rows) update(row.id, { status: 'error', error: '转存服务初始化失败' })
    return { ...outcome, failed: rows.length }
  }
  const items = driveModule(drive).items
  const landing = new LandingCheck(() => context.drives.folderNames(drive, target))
  await landing.begin()
  await eachRow(context, rows, outcome, update, async (row, signal) => {
    const [link] = service.parseShareLinks(row.name)
    if (!link || !link.isValid) {
      outcome.failed++
      update(row.id, { status: 'error', error: link?.error || `无效的${driveModule(drive).catalogue.name}链接` })
      return
    }
    let info: RecordShareInfo
    try {
      info = await service.verifyShareLink(link.url, link.password || undefined, 0, signal)
    } catch (error) {
      outcome.failed++
      update(row.id, { status: 'error', error: messageOf(error, '分享链接验证失败') })
      return
    }
    const names = [info.filename, ...info.fileList.map((entry) => items.itemName(entry))]
    if (checked.unknown.has(row.id) && !settleSentUnknown(context, landing, row, names, joinPath(target, info.filename), outcome, update)) return
    if (signal?.aborted) return update(row.id, { status: 'cancelled', error: STOPPED_TEXT })
    checked.sent(row.id)
    const saved = await service.transferFiles(info, target, signal)
    if (!saved.success) {
      return settleUnsaved(context, landing, row, { names, path: joinPath(target, info.filename), error: saved.error }, outcome, update)
    }
    outcome.success++
    update(row.id, { status: 'success', thirdColumn: '-', error: undefined })
    outcome.paths.push(joinPath(target, info.filename))
    landing.saw([info.filename])
    if (info.fileList.some((entry) => !items.isDirectory(entry))) outcome.paths.push(target)
  })
  return outcome
}

async function tidyGroup(context: TransferRunContext, options: TransferRunOptions, drive: DiskType, rows: TaskItem[], outcome: GroupOutcome): Promise<void> {
  const short = label(drive)
  context.log(`🔍 ${short}转存结果: 成功${outcome.success}个, 跳过${outcome.skipped}个, 失败${outcome.failed}个`, 'info')
  if (outcome.success === 0) {
    context.log('⏭️ 没有成功转存的文件，跳过整理', 'warning')
    return
  }
  if (!options.enableRename && !options.enableCleanAds) {
    context.log('⏭️ 未启用整理选项，跳过整理', 'info')
    return
  }
  const port = context.postProcessing
  if (!port) {
    console.warn('[批量转存] 后处理尚未接入，跳过整理')
    return
  }
  const done = rows.filter((row) => context.session.getTask(row.id)?.status === 'success')
  for (const row of done) context.session.updateTask(row.id, { status: 'post-processing' })
  context.session.flushTaskUpdates()
  const paths = [...new Set(outcome.paths)]
  context.log(`开始整理${fullName(drive)}新转存的文件 (${paths.length}个路径)...`, 'info')
  const flags = { enableRename: options.enableRename, enableCleanAds: options.enableCleanAds, enableAdInsertion: false }
  const stats = await port.runPostProcessingWithStats(paths, drive, {
    ...flags,
    adInsertionMode: 'random',
    addLog: context.log,
    checkPausePoint: () => context.state.checkPausePoint(),
    slotId: context.drives.slot?.(drive),
  })
  const summary = port.buildPostProcessingSummary(stats, flags)
  for (const row of done) context.session.updateTask(row.id, { status: 'success', subStatus: summary })
  context.session.flushTaskUpdates()
}

async function runTokenGroup(context: TransferRunContext, module: DriveModule, rows: TaskItem[], folderId: string, update: Update, checked: SentCheck): Promise<Counts> {
  const counts: Counts = { success: 0, failed: 0, skipped: 0 }
  const { name, shortName } = module.catalogue
  const { accessToken, deviceId } = module.tokenSession?.(context.drives.cookie(module.id) ?? '') ?? { accessToken: '', deviceId: '' }
  if (!accessToken || !deviceId) {
    context.log(`⚠️ 未登录${name}，跳过${shortName}链接`, 'warning')
    for (const row of rows) update(row.id, { status: 'error', error: `未登录${name}` })
    return { ...counts, failed: rows.length }
  }
  const parentId = folderId === '/' ? '' : folderId || ''
  context.log(`📁 ${shortName}链接转存到${name}: ${parentId || '根目录'}`, 'info')
  for (const row of rows) {
    await context.state.checkPausePoint()
    if (context.state.getAbortSignal()?.aborted || !context.state.isRunning) {
      context.log('任务已取消', 'warning')
      break
    }
    // The save is one call that reads and writes: its target cannot be checked first.
    if (checked.unknown.has(row.id)) {
      update(row.id, STILL_UNKNOWN)
      continue
    }
    update(row.id, { status: 'processing', error: undefined })
    checked.sent(row.id)
    try {
      const reply = await context.drives.tokenTransfer({ accessToken, deviceId, shareUrl: row.name, passCode: '', parentId }, module.id)
      if (reply?.success === true) {
        counts.success++
        update(row.id, { status: 'success' })
      } else {
        counts.failed++
        update(row.id, { status: 'error', error: (typeof reply?.message === 'string' && reply.message) || '转存失败' })
      }
    } catch (error) {
      counts.failed++
      update(row.id, { status: 'error', error: messageOf(error, '转存失败') })
    }
  }
  return counts
}
