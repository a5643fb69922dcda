// What a feature adds to the rows of the standard run. The binding itself
// knows no feature: a page passes its hooks, often one of the sets below.
import type { BatchProcessor, ResultStreamItem, TargetItem } from '../processors/types'
import type { TaskInput, TaskItem } from '../types'
import { asString } from '../../bridge/json'

export interface RowHooks {
  /** Fields every row made by `createTaskFromFile` starts with (the caller's extras still win). */
  rowDefaults?(file: TargetItem): TaskInput
  /** Fields one result adds to its row's update, after status, result and error. */
  resultFields?(entry: ResultStreamItem, row: TaskItem, processor: BatchProcessor): TaskInput
  /**
   * Fields of every row once the processor's plan is ready (processors with
   * `generateCompleteInsertPlan`); `itemKey` is the row's item part.
   */
  planFields?(row: TaskItem, itemKey: string, processor: BatchProcessor): TaskInput
}

/** Drops the fields a row locks (`_lockFields`) from a hook's changes. */
export function withoutLocked(row: TaskItem, changes: TaskInput): TaskInput {
  const locked = row._lockFields ?? []
  if (locked.length === 0) return changes
  return Object.fromEntries(Object.entries(changes).filter(([field]) => !locked.includes(field)))
}

/**
 * The link of a share record (`shareUrl`, else `link`, else `shorturl`) as the
 * new name and its code (`sharePassword`, else `pwd`) as third column and
 * passcode; "-" as third column without a code when asked.
 */
export function shareLinkFields(record: unknown, dashWithoutCode = false): TaskInput {
  if (record === null || typeof record !== 'object') return {}
  const share = record as Record<string, unknown>
  const fields: TaskInput = {}
  const link = asString(share.shareUrl) || asString(share.link) || asString(share.shorturl) || undefined
  const code = asString(share.sharePassword) || asString(share.pwd) || undefined
  if (link) fields.newName = link
  if (code) {
    fields.thirdColumn = code
    fields.passcode = code
  } else if (dashWithoutCode) fields.thirdColumn = '-'
  return fields
}

/** Batch share: an empty code column from the start, the link and code of each success. */
export const shareRowHooks: RowHooks = {
  rowDefaults: () => ({ thirdColumn: '' }),
  resultFields: (entry) => (entry.success ? shareLinkFields(entry.result) : {}),
}

/** Link conversion: the link and code of the new share, "-" without a code, and the result's note (a save found on the drive). */
export const linkConvertRowHooks: RowHooks = {
  resultFields: (entry) => {
    if (!entry.success) return {}
    const note = asString(entry.result?.note)
    return { ...shareLinkFields(entry.result?.shareResult, true), ...(note ? { subStatus: note } : {}) }
  },
}

/** Rename: a renamed row shows the name the drive took, not the preview. */
export const renameRowHooks: RowHooks = {
  resultFields: (entry) => {
    const taken = entry.success ? asString(entry.result?.data?.newName) || undefined : undefined
    return taken ? { newName: taken } : {}
  },
}

const PLAN_PLACEHOLDERS = ['计算中...', '等待计划生成...']

/** Insertion: each folder's plan text and statistics; a result shows its folder's plan text. */
export const insertPlanRowHooks: RowHooks = {
  planFields: (_row, itemKey, processor) => ({
    newName: processor.getDisplayInfo?.(itemKey) || '计算中...',
    thirdColumn: processor.getStatsInfo?.(itemKey) ?? '',
  }),
  resultFields: (entry, _row, processor) => {
    const display = processor.getDisplayInfo?.(entry.fileId)
    return display && !PLAN_PLACEHOLDERS.includes(display) ? { newName: display } : {}
  },
}
