// The share options of one drive's run, from the page's choices, and what
// the page's items are: identity, folder flag, drive group.
import { DEFAULT_DISK, type DiskType } from '../../config/driveIds'
import { driveModule, driveModulesBy } from '../../drives/registry'

/** 1 "永久有效", 2 "1天有效", 3 "7天有效", 4 "30天有效". */
export type Validity = 1 | 2 | 3 | 4

export const VALIDITY_CHOICES: readonly { value: Validity; label: string }[] = [
  { value: 1, label: '永久有效' },
  { value: 2, label: '1天有效' },
  { value: 3, label: '7天有效' },
  { value: 4, label: '30天有效' },
]

/** Days of each validity, for drives that take days (0: permanent). */
const VALIDITY_DAYS: Record<Validity, number> = { 1: 0, 2: 1, 3: 7, 4: 30 }

export interface ShareChoices {
  /** "设置提取码" */
  passcodeOn: boolean
  /** The code typed, else the stored one. */
  code: string
  /** "设置有效期" */
  validityOn: boolean
  validity: Validity
  /** "递归分享" */
  recursive: boolean
}

export interface ShareRunOptions {
  passcodeMode: 'none' | 'random' | 'custom'
  password?: string
  period: number
  /** Xunlei's own expiration: "-1" permanent, else the days as text. */
  expirationDays?: string
  recursive: boolean
  failFastOnFolderError: true
}

/** Whether the drive's code box is forced on (its module says so). */
export function codeForcedOn(disk: DiskType): boolean {
  return driveModule(disk).shareRules.forcedCode
}

export function validCode(code: string): string | undefined {
  return typeof code === 'string' && code.length === 4 ? code : undefined
}

export function shareOptionsFor(disk: DiskType, choices: ShareChoices): ShareRunOptions {
  const rules = driveModule(disk).shareRules
  const passcodeOn = choices.passcodeOn || rules.forcedCode
  const code = validCode(choices.code)
  const byChoice = rules.validityAsChoice
  const options: ShareRunOptions = {
    passcodeMode: passcodeOn ? (code ? 'custom' : 'random') : rules.alwaysCoded ? 'custom' : 'none',
    period: choices.validityOn ? (byChoice ? choices.validity : VALIDITY_DAYS[choices.validity]) : byChoice ? 1 : 0,
    recursive: choices.recursive,
    failFastOnFolderError: true,
  }
  if (passcodeOn && code) options.password = code
  if (rules.expirationDays) options.expirationDays = rules.expirationDays(options.period)
  return options
}

// ---- items -------------------------------------------------------------------

export type SelectedItem = Record<string, unknown> & { _diskType: DiskType }

/** The first present of fid, fs_id, file_id, id, path, as text. */
export function itemIdentity(item: Record<string, unknown>): string {
  for (const key of ['fid', 'fs_id', 'file_id', 'id', 'path']) {
    const value = item[key]
    if (value !== undefined && value !== null && value !== '') return String(value)
  }
  return ''
}

const FOLDER_MARKS: [key: string, values: unknown[]][] = [
  ['dir', [true, 1, '1']],
  ['isdir', [1, '1']],
  ['isDirectory', [true]],
  ['category', [6, '6']],
]

export function isFolderItem(item: Record<string, unknown>): boolean {
  return FOLDER_MARKS.some(([key, values]) => values.includes(item[key]))
}

export function hasFolderFlag(item: Record<string, unknown>): boolean {
  return ['dir', 'isdir', 'isDirectory', 'category'].some((key) => item[key] !== undefined && item[key] !== null)
}

/** Adds the items not yet selected (by identity); answers how many were added. */
export function addUnique(selection: SelectedItem[], items: SelectedItem[]): number {
  const seen = new Set(selection.map(itemIdentity))
  let added = 0
  for (const item of items) {
    const id = itemIdentity(item)
    if (seen.has(id)) continue
    seen.add(id)
    selection.push(item)
    added++
  }
  return added
}

/** The order drives run in. */
export function runOrder(): DiskType[] {
  return driveModulesBy('links').map((module) => module.id)
}

/** Items by the group they run in (unknown drives go with the default drive). */
export function groupByDrive(items: SelectedItem[]): Map<DiskType, SelectedItem[]> {
  const order = runOrder()
  const groups = new Map<DiskType, SelectedItem[]>(order.map((disk) => [disk, []]))
  for (const item of items) {
    const disk = order.includes(item._diskType) ? item._diskType : DEFAULT_DISK
    groups.get(disk)!.push(item)
  }
  return groups
}

/** The root a folder runs from when shared child by child, or '' when it has none. */
export function folderRoot(disk: DiskType, item: Record<string, unknown>): string {
  for (const key of driveModule(disk).shareRules.folderRootKeys) {
    const value = item[key]
    if (value === undefined || value === null) continue
    const root = String(value)
    if (root !== '' && root !== 'undefined' && root !== 'null') return root
  }
  return ''
}

/** The log line as a drive's group of `count` items starts. */
export const groupLog = (drive: DiskType, count: number): string => driveModule(drive).notices.shareGroupStart(count)
