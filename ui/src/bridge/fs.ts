// Files and folders through the fs plugin. Paths outside the granted
// folders and the dialog picks reject with "forbidden path: <path>".
import { invoke } from './core'

export interface DirEntry {
  name: string
  isDirectory: boolean
  isFile: boolean
  isSymlink: boolean
}

const call = <T = void>(command: string, args: Record<string, unknown>) =>
  invoke<T>(`plugin:fs|${command}`, args)

// Bytes cross the bridge as base64 text. Chunks keep the argument lists of
// String.fromCharCode short for multi-megabyte files.
const CHUNK = 0x8000

export function bytesToBase64(bytes: Uint8Array): string {
  let binary = ''
  for (let at = 0; at < bytes.length; at += CHUNK) {
    binary += String.fromCharCode(...bytes.subarray(at, at + CHUNK))
  }
  return btoa(binary)
}

export function base64ToBytes(text: string): Uint8Array {
  const binary = atob(text)
  const bytes = new Uint8Array(binary.length)
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i)
  return bytes
}

export const readTextFile = (path: string) => call<string>('read_text_file', { path })

export const writeTextFile = (path: string, contents: string) =>
  call('write_text_file', { path, contents })

export async function readFile(path: string): Promise<Uint8Array> {
  return base64ToBytes(await call<string>('read_file', { path }))
}

export const writeFile = (path: string, data: Uint8Array) =>
  call('write_file', { path, data: bytesToBase64(data) })

export const exists = (path: string) => call<boolean>('exists', { path })

export const mkdir = (path: string, options: { recursive?: boolean } = {}) =>
  call('mkdir', { path, ...options })

export const remove = (path: string, options: { recursive?: boolean } = {}) =>
  call('remove', { path, ...options })

export const rename = (oldPath: string, newPath: string) => call('rename', { oldPath, newPath })

export const copyFile = (fromPath: string, toPath: string) =>
  call('copy_file', { fromPath, toPath })

/** Creates an empty file. */
export const create = (path: string) => call('create', { path })

/** Cuts the file to `len` bytes; without it the plugin's default applies. */
export const truncate = (path: string, len?: number) =>
  call('truncate', len === undefined ? { path } : { path, len })

export const readDir = (path: string) => call<DirEntry[]>('read_dir', { path })
