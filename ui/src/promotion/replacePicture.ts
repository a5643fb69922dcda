// "替换图片": the chosen picture is checked, written into the pictures folder
// of the application folder, and becomes the result's picture and path, so
// every platform publishes the picture the user sees.
import { command } from '../bridge/commands'
import { base64ToBytes, mkdir, writeFile } from '../bridge/fs'
import { join } from '../bridge/path'
import type { GenerationResult } from './workspace'

export const MAX_REPLACEMENT_BYTES = 5 * 1024 * 1024
export const PICTURE_FOLDER = 'generated_images'

const EXTENSIONS: Readonly<Record<string, string>> = {
  'image/png': 'png',
  'image/jpeg': 'jpg',
  'image/jpg': 'jpg',
  'image/gif': 'gif',
  'image/webp': 'webp',
  'image/bmp': 'bmp',
}

export interface ReplacementStore {
  appFolder(): Promise<string>
  join(...parts: string[]): Promise<string>
  mkdir(path: string): Promise<unknown>
  write(path: string, bytes: Uint8Array): Promise<unknown>
  now(): number
}

const nativeStore: ReplacementStore = {
  appFolder: () => command('get_app_data_dir'),
  join: (...parts) => join(...parts),
  mkdir: (path) => mkdir(path, { recursive: true }),
  write: (path, bytes) => writeFile(path, bytes),
  now: () => Date.now(),
}

/** Why a file cannot replace the picture, or nothing. */
export function replacementProblem(file: Pick<File, 'size' | 'type'>): string | undefined {
  if (file.size > MAX_REPLACEMENT_BYTES) return '图片文件大小不能超过 5MB'
  if (!file.type.startsWith('image/')) return '请选择有效的图片文件'
  return undefined
}

/** Reads a file as a data address. */
export function readDataAddress(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader()
    reader.onload = () => resolve(String(reader.result ?? ''))
    reader.onerror = () => reject(reader.error ?? new Error('读取图片失败'))
    reader.readAsDataURL(file)
  })
}

/** Writes the picture of a data address to a new file named `<prefix>_<ms>.<ext>`; answers its path. */
export async function storeReplacement(address: string, type: string, store: ReplacementStore = nativeStore, prefix = 'replaced'): Promise<string> {
  const comma = address.indexOf(',')
  const bytes = base64ToBytes(comma >= 0 ? address.slice(comma + 1) : address)
  const folder = await store.join(await store.appFolder(), PICTURE_FOLDER)
  await store.mkdir(folder)
  const path = await store.join(folder, `${prefix}_${store.now()}.${EXTENSIONS[type] ?? 'png'}`)
  await store.write(path, bytes)
  return path
}

const SIGNATURES: readonly [string, string][] = [
  ['/9j/', 'image/jpeg'],
  ['R0lGOD', 'image/gif'],
  ['UklGR', 'image/webp'],
  ['Qk', 'image/bmp'],
]

/** The picture type of Base64 bytes, read from their first bytes; PNG otherwise. */
export function pictureTypeOf(base64: string): string {
  return SIGNATURES.find(([start]) => base64.startsWith(start))?.[1] ?? 'image/png'
}

/** The result with the replacement's picture and path. */
export function withReplacement(result: GenerationResult, address: string, path: string): GenerationResult {
  const comma = address.indexOf(',')
  return { ...result, imageBase64: comma >= 0 ? address.slice(comma + 1) : address, imagePath: path }
}
