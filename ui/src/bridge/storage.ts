// The page's local storage, reached safely: a web view can switch storage
// off, and then even looking at `localStorage` throws.

/** The page's local storage, or null where there is none or it may not be used. */
export function pageStorage(): Storage | null {
  try {
    return globalThis.localStorage ?? null
  } catch {
    return null
  }
}

/** The text stored under `key`; null when absent or when storage cannot be read. */
export function readStoredText(key: string, storage: Pick<Storage, 'getItem'> | null = pageStorage()): string | null {
  try {
    return storage?.getItem(key) ?? null
  } catch {
    return null
  }
}

/** Stores `text` under `key`; false when storage is missing or refuses it (full, switched off). */
export function storeText(key: string, text: string, storage: Pick<Storage, 'setItem'> | null = pageStorage()): boolean {
  if (!storage) return false
  try {
    storage.setItem(key, text)
    return true
  } catch {
    return false
  }
}
