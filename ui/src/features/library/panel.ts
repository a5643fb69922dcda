export {
  useLibraryStore,
  makeLibraryId,
  truncationNotice,
  MAX_SELECTION_SETS,
  MAX_SELECTION_ITEMS,
  MAX_CATEGORY_NAME,
} from '../../library/libraryStore'
export { LIBRARY_STORAGE_KEY, CORRUPT_BACKUP_PREFIX } from '../../library/libraryDocument'
export type * from '../../library/types'
export { default as LibraryPanel } from './LibraryPanel.vue'
