import type { DiskType } from '../config/driveIds'

export type LibraryScope = 'file' | 'share'

export interface LibraryCategory {
  id: string
  /** Trimmed, at most 10 characters. */
  name: string
  /** Null for a top-level category. */
  parentId: string | null
  scope: LibraryScope
  /** Number of siblings when it was created; never renumbered. */
  order: number
  createdAt: string
}

/** A copy of a file as it was when its set was saved. */
export interface SelectionItem {
  refId: string
  name: string
  diskType?: DiskType
  parentId?: string
  isFolder?: boolean
  /** name "|" size "|" parent reference, empty parts for missing values. */
  signature: string
}

export type SelectionSource = 'manual' | 'from-category'

export interface SelectionSet {
  id: string
  name: string
  scope: LibraryScope
  items: SelectionItem[]
  categoryId?: string
  source: SelectionSource
  createdAt: string
  updatedAt: string
}

/** A file as a page hands it to the library. */
export interface LibraryFile {
  id: string | number
  name: string
  drive?: DiskType
  /** Where the page places the file (kept as the item's `parentId`). */
  parentId?: string | null
  isFolder?: boolean
  size?: number | string | null
}

/** Drive key "<drive>:<file id>" → category ids. */
export type FileCategoryMap = Record<string, string[]>

export interface LibraryDocument {
  categories: LibraryCategory[]
  selectionSets: SelectionSet[]
  fileCategoryMap: FileCategoryMap
}

export interface SaveSelectionOptions {
  categoryId?: string
  source?: SelectionSource
}

/**
 * What `saveSelection` returns: the saved set, with how many of the given
 * files it kept and how many lay beyond the per-set limit (never stored).
 */
export type SavedSelection = SelectionSet & {
  /** Files kept as items (at most the per-set limit). */
  readonly kept: number
  /** Files beyond the per-set limit, not saved. */
  readonly dropped: number
}

export interface RestoreCheck {
  items: SelectionItem[]
  validIds: string[]
  staleIds: string[]
}

/** A set's item as a page takes it back; its drive reads the id and path as its own. */
export interface RestoreObject {
  id: string
  name: string
  /** The item's `parentId`, '' when it has none. */
  path: string
  drive: DiskType | undefined
  /** Undefined while the set does not know. */
  isDirectory: boolean | undefined
}
