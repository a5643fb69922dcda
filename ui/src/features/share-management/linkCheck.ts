// Checking share links without signing in (Xunlei excepted): valid, needs a
// code, dead, or unknown. The drive whose link it is checks it (its module's
// `linkCheck`); the rows and the result table are made here.
import { findDriveModule } from '../../drives/registry'
import type { CheckState, LinkCheckDeps, LinkToCheck, LinkVerdict } from '../../drives/common/linkCheck'
import type { FoundLink } from './linkCheckLinks'
import { BOM, quotedField } from '../../exchange/csv'
import type { TaskInput, TaskItem } from '../../tasks'
import { messageOf } from '../../bridge/errors'

export type { CheckState, LinkToCheck } from '../../drives/common/linkCheck'

export interface CheckResult {
  state: CheckState
  message: string
  title?: string
  fileCount?: number
  checkedAt: number
}

export interface CheckDeps extends LinkCheckDeps {
  now(): number
}

type Verdict = LinkVerdict

/** Checks one link; never throws. */
export async function checkShareLink(link: LinkToCheck, deps: CheckDeps): Promise<CheckResult> {
  let verdict: Verdict
  try {
    const check = findDriveModule(link.diskType)?.linkCheck
    verdict = check ? await check(link, deps) : { state: 'unknown', message: '不支持的网盘' }
  } catch (error) {
    verdict = { state: 'unknown', message: messageOf(error, '') || '检测失败' }
  }
  return { ...verdict, checkedAt: deps.now() }
}

/**
 * Checks `links` with up to `concurrency` at once, each worker taking the
 * next unchecked link in order until none is left or `shouldStop` says so.
 */
export async function checkLinks<T extends LinkToCheck>(
  links: readonly T[],
  deps: CheckDeps,
  options: {
    concurrency?: number
    shouldStop?: () => boolean
    onStart?: (link: T) => void
    onResult?: (link: T, result: CheckResult, done: number, total: number) => void
  } = {},
): Promise<void> {
  const total = links.length
  const workers = Math.max(1, Math.min(options.concurrency ?? 5, total))
  let next = 0
  let done = 0
  const work = async () => {
    while (next < total && !options.shouldStop?.()) {
      const link = links[next++]
      options.onStart?.(link)
      const result = await checkShareLink(link, deps)
      done++
      options.onResult?.(link, result, done, total)
    }
  }
  await Promise.all(Array.from({ length: workers }, work))
}

// ---- rows of the task list ------------------------------------------------

/** The drive's short name, or the id itself for an unknown drive. */
export const driveLabel = (drive: string): string => findDriveModule(drive)?.catalogue.shortName ?? drive

export const STATE_LABELS: Readonly<Record<string, string>> = Object.freeze({ valid: '有效', invalid: '失效', need_pwd: '需提取码', unknown: '未知' })

/** What a check row adds to the task row: where the check left the link. */
export interface LinkCheckFields {
  _state?: 'pending' | CheckResult['state']
}

export type LinkCheckRow = TaskItem<LinkCheckFields>

export function rowOfLink(link: FoundLink): TaskInput<LinkCheckFields> {
  return {
    name: link.url,
    _fullUrl: link.url,
    thirdColumn: driveLabel(link.diskType),
    passcode: link.password,
    _diskType: link.diskType,
    _state: 'pending',
    status: 'pending',
  }
}

/** The row's changes for a result. */
export function rowUpdate(result: CheckResult): TaskInput<LinkCheckFields> {
  switch (result.state) {
    case 'valid':
      return { _state: 'valid', status: 'success', customStatus: '有效', newName: result.title ?? '', error: undefined }
    case 'invalid':
      return { _state: 'invalid', status: 'error', customStatus: '失效', error: result.message }
    case 'need_pwd':
      return { _state: 'need_pwd', status: 'warning', customStatus: '需提取码', newName: result.title ?? '', error: undefined }
    default:
      return { _state: 'unknown', status: 'warning', customStatus: result.message || '未知' }
  }
}

export interface CheckRow {
  name?: string
  _fullUrl?: string
  passcode?: string
  thirdColumn?: string
  newName?: string
  _state?: unknown
}

/** "<link> 提取码: <code>", or the link alone. */
export function rowCopyText(row: CheckRow): string {
  const link = String(row._fullUrl ?? row.name ?? '')
  return row.passcode ? `${link} 提取码: ${row.passcode}` : link
}

/** The CSV of the checked rows: every field quoted, lines joined by CR LF, after a byte-order mark. */
export function checkResultsCsv(rows: readonly CheckRow[]): string {
  const lines = [['链接', '提取码', '网盘', '状态', '资源标题']]
  for (const row of rows) {
    lines.push([
      String(row._fullUrl ?? row.name ?? ''),
      String(row.passcode ?? ''),
      String(row.thirdColumn ?? ''),
      STATE_LABELS[String(row._state)] ?? '未检测',
      String(row.newName ?? ''),
    ])
  }
  return BOM + lines.map((line) => line.map(quotedField).join(',')).join('\r\n')
}
