// The engine's local working folders. Each is made by the page (a folder the
// page makes stays reachable below, however deep, where a picked folder
// admits only its children), so every copy in it can be deleted; and each is
// noted in the page's storage while it exists, so one an interrupted run left
// (a reload, a closed window) is removed when the next run opens its own.
import { readStoredText, storeText } from '../../bridge/storage'
import { messageOf } from '../../bridge/errors'
import type { LocalDisk } from './crossDiskTypes'

export const WORKING_FOLDERS_KEY = 'lumdra.crossDisk.workingFolders'

/** Where the open working folders are noted. */
export interface FolderNotes {
  read(): string[]
  write(paths: readonly string[]): void
}

export function storedFolderNotes(storage?: Pick<Storage, 'getItem' | 'setItem'> | null): FolderNotes {
  return {
    read() {
      try {
        const list: unknown = JSON.parse(readStoredText(WORKING_FOLDERS_KEY, storage) ?? '[]')
        return Array.isArray(list) ? list.filter((path): path is string => typeof path === 'string') : []
      } catch {
        return []
      }
    },
    write(paths) {
      storeText(WORKING_FOLDERS_KEY, JSON.stringify(paths), storage)
    },
  }
}

// Folders opened by runs of this page, which a sweep leaves alone.
const live = new Set<string>()

export class WorkingFolders {
  constructor(
    private readonly disk: LocalDisk,
    private readonly notes: FolderNotes = storedFolderNotes(),
  ) {}

  /** Removes what earlier runs left, then makes a fresh folder `name` (or `name_2` …) inside `base`. */
  async open(base: string, name: string): Promise<string> {
    await this.sweep()
    let path = `${base}/${name}`
    for (let k = 2; await this.disk.exists(path); k++) path = `${base}/${name}_${k}`
    // Noted before it exists, so a reload between the two still finds it.
    this.note(path)
    live.add(path)
    try {
      await this.disk.makeDir(path)
    } catch (error) {
      live.delete(path)
      this.forget(path)
      throw error
    }
    return path
  }

  /** Removes the folder with its contents; it stays noted when that fails. */
  async close(path: string): Promise<void> {
    live.delete(path)
    await this.disk.remove(path, true)
    this.forget(path)
  }

  /** Removes every noted folder no run of this page holds; one that cannot be removed yet stays noted. */
  async sweep(): Promise<void> {
    for (const path of this.notes.read()) {
      if (live.has(path)) continue
      try {
        if (await this.disk.exists(path)) await this.disk.remove(path, true)
        this.forget(path)
      } catch (error) {
        console.warn('[crossDisk] 清理上次留下的临时目录失败:', path, messageOf(error))
      }
    }
  }

  private note(path: string): void {
    const paths = this.notes.read()
    if (!paths.includes(path)) this.notes.write([...paths, path])
  }

  private forget(path: string): void {
    this.notes.write(this.notes.read().filter((noted) => noted !== path))
  }
}
