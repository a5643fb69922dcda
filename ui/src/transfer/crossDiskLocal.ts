// The local disk of the cross-drive engine: free space and folders through
// the core's commands, removal through the fs plugin, the cache folder from
// the path service.
import { command } from '../bridge/commands'
import { remove } from '../bridge/fs'
import { appCacheDir } from '../bridge/path'
import type { LocalDisk } from './crossDiskTypes'

export function nativeLocalDisk(): LocalDisk {
  return {
    freeSpace: (path) => command('get_available_space', { path }),
    makeDir: async (path) => void (await command('create_dir_all', { path })),
    exists: (path) => command('file_exists', { path }),
    remove: (path, recursive = false) => remove(path, { recursive }),
    cacheDir: () => appCacheDir(),
  }
}
