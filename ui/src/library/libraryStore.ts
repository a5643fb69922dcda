// The resource library: categories (two levels), selection sets and the
// file-to-category map, kept whole in local storage. Every change writes the
// whole document at once.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { messageService } from '../kit/notices/messageService'
import { pageStorage, readStoredText, storeText } from '../bridge/storage'
import {
  CORRUPT_BACKUP_PREFIX,
  LIBRARY_STORAGE_KEY,
  parseDocument,
  serializeDocument,
} from './libraryDocument'
import type {
  FileCategoryMap,
  LibraryCategory,
  LibraryFile,
  LibraryScope,
  RestoreCheck,
  RestoreObject,
  SavedSelection,
  SaveSelectionOptions,
  SelectionItem,
  SelectionSet,
} from './types'

export const MAX_SELECTION_SETS = 50
export const MAX_SELECTION_ITEMS = 1000
export const MAX_CATEGORY_NAME = 10

/** A random UUID where the web view offers one, else time and random digits in base 36. */
export function makeLibraryId(): string {
  const cryptoApi = globalThis.crypto as Crypto | undefined
  if (cryptoApi && typeof cryptoApi.randomUUID === 'function') return cryptoApi.randomUUID()
  return Date.now().toString(36) + '-' + Math.random().toString(36).slice(2, 10)
}

/** The notice text for a save that kept fewer files than it was given, or null. */
export function truncationNotice(saved: SavedSelection): string | null {
  if (saved.dropped <= 0) return null
  return `选集最多保存 ${MAX_SELECTION_ITEMS} 项：已保存前 ${saved.kept} 项，其余 ${saved.dropped} 项未保存`
}

function nowIso(): string {
  return new Date().toISOString()
}

function present(value: unknown): string {
  return value === undefined || value === null ? '' : String(value)
}

function signatureOf(file: Pick<LibraryFile, 'name' | 'size' | 'parentId'>): string {
  return present(file.name) + '|' + present(file.size) + '|' + present(file.parentId)
}

function fileKey(disk: unknown, id: unknown): string {
  return present(disk) + ':' + present(id)
}

function byOrder(list: LibraryCategory[]): LibraryCategory[] {
  // Array sorting is stable: equal orders keep creation order.
  return [...list].sort((a, b) => a.order - b.order)
}

function toItem(file: LibraryFile): SelectionItem {
  return {
    refId: present(file.id),
    name: present(file.name),
    ...(file.drive !== undefined ? { diskType: file.drive } : {}),
    ...(file.parentId !== undefined && file.parentId !== null ? { parentId: String(file.parentId) } : {}),
    ...(typeof file.isFolder === 'boolean' ? { isFolder: file.isFolder } : {}),
    signature: signatureOf(file),
  }
}

export const useLibraryStore = defineStore('library', () => {
  const loaded = readStored()
  const categories = ref<LibraryCategory[]>(loaded.document.categories)
  const selectionSets = ref<SelectionSet[]>(loaded.document.selectionSets)
  const fileCategoryMap = ref<FileCategoryMap>(loaded.document.fileCategoryMap)
  // Off only when a damaged document could not be kept aside: it must not be overwritten.
  let writable = true
  if (loaded.unreadable !== undefined) writable = keepUnreadable(loaded.unreadable)

  function readStored() {
    return parseDocument(readStoredText(LIBRARY_STORAGE_KEY))
  }

  /** Keeps an unreadable document under a backup key, once: a backup of the same text is reused. */
  function keepUnreadable(text: string): boolean {
    const storage = pageStorage()
    let backupKey = storage ? existingBackup(storage, text) : null
    if (backupKey === null) {
      backupKey = CORRUPT_BACKUP_PREFIX + Date.now()
      if (!storeText(backupKey, text)) {
        console.warn('[library] stored library is unreadable and could not be backed up')
        messageService.showWhenReady({ type: 'warning', text: '资源分类数据无法读取，也无法备份；为保护原数据，本次运行的更改不会保存' })
        return false
      }
    }
    console.warn('[library] stored library is unreadable; kept under', backupKey)
    messageService.showWhenReady({ type: 'warning', text: `资源分类数据无法读取，已备份为 ${backupKey}，现以空的资源分类开始` })
    return true
  }

  function existingBackup(storage: Storage, text: string): string | null {
    try {
      for (let i = 0; i < storage.length; i++) {
        const key = storage.key(i)
        if (key?.startsWith(CORRUPT_BACKUP_PREFIX) && storage.getItem(key) === text) return key
      }
    } catch {
      // Unreadable storage: nothing to reuse.
    }
    return null
  }

  function write(): void {
    if (!writable) return
    const text = serializeDocument({
      categories: categories.value,
      selectionSets: selectionSets.value,
      fileCategoryMap: fileCategoryMap.value,
    })
    // Storage full or unavailable: the change lives on in memory.
    storeText(LIBRARY_STORAGE_KEY, text)
  }

  const categoryCount = computed(() => categories.value.length)
  const selectionSetCount = computed(() => selectionSets.value.length)

  function categoriesByScope(scope: LibraryScope): LibraryCategory[] {
    return byOrder(categories.value.filter((c) => c.scope === scope))
  }

  function topCategories(scope: LibraryScope): LibraryCategory[] {
    return categoriesByScope(scope).filter((c) => c.parentId === null)
  }

  function childCategories(parentId: string): LibraryCategory[] {
    return byOrder(categories.value.filter((c) => c.parentId === parentId))
  }

  function cutName(name: string): string {
    return present(name).trim().slice(0, MAX_CATEGORY_NAME)
  }

  function addCategory(name: string, scope: LibraryScope, parentId: string | null = null): LibraryCategory {
    const siblings =
      parentId !== null
        ? categories.value.filter((c) => c.parentId === parentId)
        : categories.value.filter((c) => c.parentId === null && c.scope === scope)
    const category: LibraryCategory = {
      id: makeLibraryId(),
      name: cutName(name),
      parentId,
      scope,
      order: siblings.length,
      createdAt: nowIso(),
    }
    categories.value.push(category)
    write()
    return categories.value[categories.value.length - 1]
  }

  function renameCategory(id: string, name: string): void {
    const category = categories.value.find((c) => c.id === id)
    if (!category) return
    category.name = cutName(name)
    write()
  }

  function canDeleteCategory(id: string): boolean {
    return !categories.value.some((c) => c.parentId === id)
  }

  /** False (nothing changed) while the category has sub-categories. */
  function deleteCategory(id: string): boolean {
    if (!canDeleteCategory(id)) return false
    categories.value = categories.value.filter((c) => c.id !== id)
    for (const list of Object.values(fileCategoryMap.value)) {
      const index = list.indexOf(id)
      if (index >= 0) list.splice(index, 1)
    }
    for (const set of selectionSets.value) if (set.categoryId === id) delete set.categoryId
    write()
    return true
  }

  function assignCategory(disk: string, fileId: string, categoryId: string): void {
    const key = fileKey(disk, fileId)
    const list = fileCategoryMap.value[key]
    if (list?.includes(categoryId)) return
    if (list) list.push(categoryId)
    else fileCategoryMap.value[key] = [categoryId]
    write()
  }

  function unassignCategory(disk: string, fileId: string, categoryId: string): void {
    const list = fileCategoryMap.value[fileKey(disk, fileId)]
    if (!list) return
    const index = list.indexOf(categoryId)
    if (index >= 0) list.splice(index, 1)
    write()
  }

  function getCategoriesForFile(disk: string, fileId: string): string[] {
    return fileCategoryMap.value[fileKey(disk, fileId)] ?? []
  }

  function getFilesByCategory(categoryId: string): string[] {
    return Object.entries(fileCategoryMap.value)
      .filter(([, list]) => list.includes(categoryId))
      .map(([key]) => key)
  }

  /**
   * Saves the files as a new set and returns it (the stored set itself).
   * Null, with nothing changed, when 50 sets exist. Only the first 1000 files
   * are kept; the returned set carries how many were kept and dropped, as
   * fields that are never stored, so the caller can tell the user.
   */
  function saveSelection(
    name: string | undefined,
    files: readonly LibraryFile[],
    scope: LibraryScope = 'file',
    options: SaveSelectionOptions = {},
  ): SavedSelection | null {
    if (selectionSets.value.length >= MAX_SELECTION_SETS) return null
    const items = files.slice(0, MAX_SELECTION_ITEMS).map(toItem)
    const now = nowIso()
    const set: SelectionSet = {
      id: makeLibraryId(),
      name: present(name).trim() || '选集 ' + (selectionSets.value.length + 1),
      scope,
      items,
      source: options.source ?? 'manual',
      createdAt: now,
      updatedAt: now,
    }
    if (options.categoryId !== undefined) set.categoryId = options.categoryId
    // Not enumerable: they never reach the stored document.
    Object.defineProperties(set, {
      kept: { value: items.length, configurable: true },
      dropped: { value: files.length - items.length, configurable: true },
    })
    selectionSets.value.push(set)
    write()
    return selectionSets.value[selectionSets.value.length - 1] as SavedSelection
  }

  /** A set of the given files that are filed under the category; null as `saveSelection`, or for an unknown category. */
  function generateFromCategory(
    categoryId: string,
    files: readonly LibraryFile[],
    name?: string,
  ): SavedSelection | null {
    const category = categories.value.find((c) => c.id === categoryId)
    if (!category) return null
    const keys = new Set(getFilesByCategory(categoryId))
    const chosen = files.filter((f) => keys.has(fileKey(f.drive, f.id)))
    return saveSelection(present(name).trim() || category.name + ' 选集', chosen, category.scope, {
      categoryId,
      source: 'from-category',
    })
  }

  function renameSelection(id: string, name: string): void {
    const set = selectionSets.value.find((s) => s.id === id)
    if (!set) return
    const trimmed = present(name).trim()
    if (trimmed) set.name = trimmed
    set.updatedAt = nowIso()
    write()
  }

  function deleteSelection(id: string): void {
    selectionSets.value = selectionSets.value.filter((s) => s.id !== id)
    write()
  }

  /** Which of the set's items still match a current file (same id and signature). */
  function restoreSelection(id: string, currentFiles: readonly LibraryFile[]): RestoreCheck | null {
    const set = selectionSets.value.find((s) => s.id === id)
    if (!set) return null
    const signatures = new Map<string, string>()
    for (const file of currentFiles) signatures.set(present(file.id), signatureOf(file))
    const validIds: string[] = []
    const staleIds: string[] = []
    for (const item of set.items) {
      if (signatures.get(item.refId) === item.signature) validIds.push(item.refId)
      else staleIds.push(item.refId)
    }
    return { items: set.items, validIds, staleIds }
  }

  function getRestoreObjects(id: string): { files: RestoreObject[]; invalid: number } | null {
    const set = selectionSets.value.find((s) => s.id === id)
    if (!set) return null
    const files = set.items.map((item) => ({
      id: item.refId,
      name: item.name,
      path: item.parentId ?? '',
      drive: item.diskType,
      isDirectory: item.isFolder,
    }))
    return { files, invalid: 0 }
  }

  function setSelectionItemFolderFlags(id: string, flags: Readonly<Record<string, boolean>>): void {
    const set = selectionSets.value.find((s) => s.id === id)
    if (!set) return
    let changed = false
    for (const item of set.items) {
      if (!Object.prototype.hasOwnProperty.call(flags, item.refId)) continue
      const flag = flags[item.refId]
      if (item.isFolder !== flag) {
        item.isFolder = flag
        changed = true
      }
    }
    if (!changed) return
    set.updatedAt = nowIso()
    write()
  }

  return {
    categories,
    selectionSets,
    fileCategoryMap,
    categoryCount,
    selectionSetCount,
    categoriesByScope,
    topCategories,
    childCategories,
    addCategory,
    renameCategory,
    canDeleteCategory,
    deleteCategory,
    assignCategory,
    unassignCategory,
    getCategoriesForFile,
    getFilesByCategory,
    saveSelection,
    generateFromCategory,
    renameSelection,
    deleteSelection,
    restoreSelection,
    getRestoreObjects,
    setSelectionItemFolderFlags,
  }
})
