// The local file commands the store works through, and the two shared
// helpers other stores with files of their own use as well.
import { invoke } from '../bridge/core'
import { join } from '../bridge/path'

export const fileExists = async (path: string): Promise<boolean> => (await invoke<unknown>('file_exists', { path })) === true

export async function readTextFile(path: string): Promise<string> {
  const text = await invoke<unknown>('read_text_file', { path })
  if (typeof text !== 'string') throw new Error('读取文件失败: 无效的返回值')
  return text
}

/** Replaces the file at once (the core writes a temporary file and renames it). */
export async function writeTextFile(path: string, content: string): Promise<void> {
  await invoke('write_text_file', { path, content })
}

export async function createDirAll(path: string): Promise<void> {
  await invoke('create_dir_all', { path })
}

export async function getAppDirectory(): Promise<string> {
  const dir = await invoke<unknown>('get_app_directory')
  if (typeof dir !== 'string' || dir === '') throw new Error('获取应用数据目录失败: 无效的返回值')
  return dir
}

export async function seal(plaintext: string): Promise<string> {
  const sealed = await invoke<unknown>('dpapi_encrypt', { plaintext })
  if (typeof sealed !== 'string' || sealed === '') throw new Error('CryptProtectData 调用失败')
  return sealed
}

export async function unseal(ciphertext: string): Promise<string> {
  const text = await invoke<unknown>('dpapi_decrypt', { ciphertext })
  if (typeof text !== 'string') throw new Error('CryptUnprotectData 调用失败')
  return text
}

/** Joins with the separator the folder already uses. */
export function joinLocal(dir: string, name: string): string {
  const sep = dir.includes('\\') && !dir.includes('/') ? '\\' : '/'
  return dir.endsWith(sep) ? dir + name : dir + sep + name
}

/** The shell's path join; the local join when the shell has none (the command host). */
export async function joinPath(dir: string, name: string): Promise<string> {
  try {
    const joined = await join(dir, name)
    if (typeof joined === 'string' && joined !== '') return joined
  } catch {
    // falls through
  }
  return joinLocal(dir, name)
}

/** The parsed file, or null when it does not exist; a parse error propagates. */
export async function readJsonFile(path: string): Promise<unknown> {
  if (!(await fileExists(path))) return null
  return JSON.parse(await readTextFile(path))
}

export interface WriteWithBackup {
  configFile: string
  backupFile: string
  content: string
  /** False keeps the backup as it is (the current file is not worth keeping). */
  rotate?: boolean
}

/** Copies the file's current text to the backup (when it exists), then writes the content. */
export async function writeWithBackup({ configFile, backupFile, content, rotate = true }: WriteWithBackup): Promise<void> {
  if (rotate && (await fileExists(configFile))) {
    await writeTextFile(backupFile, await readTextFile(configFile))
  }
  await writeTextFile(configFile, content)
}
