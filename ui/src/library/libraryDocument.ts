// Reading and writing the library's stored document.
import type { LibraryDocument } from './types'
import { isPlainObject } from '../bridge/json'

export const LIBRARY_STORAGE_KEY = 'lumdra:library'
export const CORRUPT_BACKUP_PREFIX = LIBRARY_STORAGE_KEY + '.corrupt-'

export function emptyDocument(): LibraryDocument {
  return { categories: [], selectionSets: [], fileCategoryMap: {} }
}

export interface LoadedDocument {
  document: LibraryDocument
  /**
   * Set when stored text could not be read as a library (not JSON, not an
   * object, or a member of the wrong kind): that text, to keep aside.
   */
  unreadable?: string
}

/**
 * Parses stored text. Absent or null members become empty; "null" and an
 * absent value give an empty library.
 */
export function parseDocument(text: string | null): LoadedDocument {
  const document = emptyDocument()
  if (text === null) return { document }
  let value: unknown
  try {
    value = JSON.parse(text)
  } catch {
    return { document, unreadable: text }
  }
  if (value === null) return { document }
  if (!isPlainObject(value)) return { document, unreadable: text }

  let damaged = false
  const { categories, selectionSets, fileCategoryMap } = value
  if (Array.isArray(categories)) document.categories = categories
  else if (categories != null) damaged = true
  if (Array.isArray(selectionSets)) document.selectionSets = selectionSets
  else if (selectionSets != null) damaged = true
  if (isPlainObject(fileCategoryMap)) document.fileCategoryMap = fileCategoryMap as LibraryDocument['fileCategoryMap']
  else if (fileCategoryMap != null) damaged = true
  return damaged ? { document, unreadable: text } : { document }
}

/** The compact JSON of exactly the three members, in this order. */
export function serializeDocument(document: LibraryDocument): string {
  return JSON.stringify({
    categories: document.categories,
    selectionSets: document.selectionSets,
    fileCategoryMap: document.fileCategoryMap,
  })
}
