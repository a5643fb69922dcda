// Base folders and path arithmetic, done by the core so that the page
// follows the platform's rules.
import { invoke } from './core'

export type BaseDirectory =
  | 'AppData'
  | 'AppLocalData'
  | 'AppCache'
  | 'AppConfig'
  | 'Home'
  | 'Document'
  | 'Download'
  | 'Desktop'
  | 'Temp'

const call = <T>(command: string, args: Record<string, unknown>) =>
  invoke<T>(`plugin:path|${command}`, args)

/** The absolute path of `directory`, joined with `path` when given. */
export function resolveDirectory(directory: BaseDirectory, path?: string): Promise<string> {
  return call<string>('resolve_directory', path === undefined ? { directory } : { directory, path })
}

export const appDataDir = () => resolveDirectory('AppData')
export const appLocalDataDir = () => resolveDirectory('AppLocalData')
export const appCacheDir = () => resolveDirectory('AppCache')
export const appConfigDir = () => resolveDirectory('AppConfig')
export const homeDir = () => resolveDirectory('Home')
export const documentDir = () => resolveDirectory('Document')
export const downloadDir = () => resolveDirectory('Download')
export const desktopDir = () => resolveDirectory('Desktop')
export const tempDir = () => resolveDirectory('Temp')

export const join = (...paths: string[]) => call<string>('join', { paths })
/** The last component, without `ext` when given. */
export const basename = (path: string, ext?: string) =>
  call<string>('basename', ext === undefined ? { path } : { path, ext })
export const dirname = (path: string) => call<string>('dirname', { path })
export const extname = (path: string) => call<string>('extname', { path })
export const isAbsolute = (path: string) => call<boolean>('is_absolute', { path })
export const normalize = (path: string) => call<string>('normalize', { path })
export const resolve = (...paths: string[]) => call<string>('resolve', { paths })
