// The share options of one drive's run, from the page's choices, and what
// the page's items are: the picked entry kept, identity, drive group.
import { DEFAULT_DISK, type DiskType } from '../../config/driveIds'
import type { ShareSource } from '../../drives/common/shareDrive'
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

/** A selected item: the common fields, the drive's own record and the drive it is on. */
export interface SelectedItem extends ShareSource {
  drive: DiskType
}

/** A picked file browser entry as a selected item of `drive`; fields the entry leaves out stay absent. */
export function pickedItem(entry: ShareSource, drive: DiskType): SelectedItem {
  const { id, name, isDirectory, size, path, original } = entry
  const item: SelectedItem = { id, name, drive }
  if (isDirectory !== undefined) item.isDirectory = isDirectory
  if (size !== undefined) item.size = size
  if (path !== undefined) item.path = path
  if (original !== undefined) item.original = original
  return item
}

/** Adds the items not yet selected (by id); answers how many were added. */
export function addUnique(selection: SelectedItem[], items: SelectedItem[]): number {
  const seen = new Set(selection.map((item) => item.id))
  let added = 0
  for (const item of items) {
    if (seen.has(item.id)) continue
    seen.add(item.id)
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
    const disk = order.includes(item.drive) ? item.drive : DEFAULT_DISK
    groups.get(disk)!.push(item)
  }
  return groups
}

/** The root a folder runs from when shared child by child, or '' when it has none (its drive says). */
export function folderRoot(disk: DiskType, item: SelectedItem): string {
  return driveModule(disk).share?.folderRoot(item) ?? ''
}

/** The log line as a drive's group of `count` items starts. */
export const groupLog = (drive: DiskType, count: number): string => driveModule(drive).notices.shareGroupStart(count)
