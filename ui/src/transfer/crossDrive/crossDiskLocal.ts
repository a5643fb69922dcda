// The local disk of the cross-drive engine: free space through the core's
// commands, folders and removal through the fs plugin (a folder it makes
// stays removable below), the cache folder from the path service.
import { command } from '../../bridge/commands'
import { mkdir, remove } from '../../bridge/fs'
import { appCacheDir } from '../../bridge/path'
import type { LocalDisk } from './crossDiskTypes'

export function nativeLocalDisk(): LocalDisk {
  return {
    freeSpace: (path) => command('get_available_space', { path }),
    makeDir: async (path) => void (await mkdir(path, { recursive: true })),
    exists: (path) => command('file_exists', { path }),
    remove: (path, recursive = false) => remove(path, { recursive }),
    cacheDir: () => appCacheDir(),
  }
}
