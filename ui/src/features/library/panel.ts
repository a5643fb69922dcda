export {
  useLibraryStore,
  makeLibraryId,
  truncationNotice,
  MAX_SELECTION_SETS,
  MAX_SELECTION_ITEMS,
  MAX_CATEGORY_NAME,
} from './libraryStore'
export { LIBRARY_STORAGE_KEY, CORRUPT_BACKUP_PREFIX } from './libraryDocument'
export type * from './types'
export { default as LibraryPanel } from './LibraryPanel.vue'
