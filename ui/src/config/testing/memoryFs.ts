// An in-memory stand-in for the core's file and sealing commands, answered
// through the recording IPC double:
//
//   const ipc = installRecordingIpc()
//   const fs = installMemoryFs(ipc)      // app folder /app, empty disk
//   fs.files.set('/app/config/config.json', '{...}')
//
// Sealing is reversible only with the fake's own key: a blob from `sealAs`
// with another key fails to open like one from another user.
import { base64ToBytes, bytesToBase64 } from '../../bridge/fs'
import type { RecordingIpc } from '../../bridge/testing'

export const APP_DIR = '/app'
export const CONFIG_PATH = '/app/config/config.json'
export const BACKUP_PATH = '/app/config/config.backup.json'

export interface MemoryFs {
  readonly files: Map<string, string>
  readonly dirs: Set<string>
  /** Writes that went to each path, in order. */
  readonly writes: { path: string; content: string }[]
  /** A blob as this user's sealing would produce it. */
  seal(plaintext: string): string
  /** A blob sealed under another key: it never opens here. */
  sealAs(key: string, plaintext: string): string
  /** Lets blobs sealed under `key` open from now on (the other user's key came back). */
  acceptKey(key: string): void
  /** Makes the next writes of the path fail (count, or always). */
  failWrites(path: string, times?: number): void
  /** Makes sealing fail until called with false. */
  failSealing(on?: boolean): void
  text(path: string): string | undefined
  json(path: string): Record<string, unknown>
}

const utf8 = (text: string) => new TextEncoder().encode(text)
const fromUtf8 = (bytes: Uint8Array) => new TextDecoder().decode(bytes)

// The key mixes the bytes, so the plain text is not found in the blob.
function scramble(bytes: Uint8Array, key: string): Uint8Array {
  const out = Uint8Array.from(bytes)
  const k = utf8(key)
  for (let i = 0; i < out.length; i++) out[i] ^= k[i % k.length] ^ 0x5a
  return out
}

export function installMemoryFs(ipc: RecordingIpc, appDir = APP_DIR): MemoryFs {
  const USER_KEY = 'this-user'
  const files = new Map<string, string>()
  const dirs = new Set<string>()
  const writes: { path: string; content: string }[] = []
  const failing = new Map<string, number>()
  let sealingFails = false
  const accepted = new Set([USER_KEY])

  const sealWith = (key: string, plaintext: string) =>
    bytesToBase64(utf8(`v1:${key}:`)) + '.' + bytesToBase64(scramble(utf8(plaintext), key))

  const fs: MemoryFs = {
    files,
    dirs,
    writes,
    seal: (plaintext) => sealWith(USER_KEY, plaintext),
    sealAs: (key, plaintext) => sealWith(key, plaintext),
    acceptKey(key) {
      accepted.add(key)
    },
    failWrites(path, times = Infinity) {
      failing.set(path, times)
    },
    failSealing(on = true) {
      sealingFails = on
    },
    text: (path) => files.get(path),
    json: (path) => JSON.parse(files.get(path) ?? 'null'),
  }

  const pathArg = (args: Record<string, unknown>) => {
    if (typeof args.path !== 'string') throw 'missing path'
    return args.path
  }

  ipc
    .reply('get_app_directory', () => appDir)
    .reply('plugin:path|join', ({ paths }) => (paths as string[]).join('/'))
    .reply('create_dir_all', (args) => {
      dirs.add(pathArg(args))
      return null
    })
    .reply('file_exists', (args) => files.has(pathArg(args)) || dirs.has(pathArg(args)))
    .reply('read_text_file', (args) => {
      const path = pathArg(args)
      const text = files.get(path)
      if (text === undefined) throw `读取文件失败: No such file or directory (os error 2)`
      return text
    })
    .reply('write_text_file', (args) => {
      const path = pathArg(args)
      const left = failing.get(path) ?? 0
      if (left > 0) {
        failing.set(path, left - 1)
        throw '写入文件失败: No space left on device (os error 28)'
      }
      const content = String(args.content)
      files.set(path, content)
      writes.push({ path, content })
      return null
    })
    .reply('plugin:fs|rename', ({ oldPath, newPath }) => {
      const text = files.get(String(oldPath))
      if (text === undefined) throw 'rename failed'
      files.delete(String(oldPath))
      files.set(String(newPath), text)
      return null
    })
    .reply('dpapi_encrypt', ({ plaintext }) => {
      if (sealingFails) throw 'CryptProtectData 调用失败'
      return fs.seal(String(plaintext))
    })
    .reply('dpapi_decrypt', ({ ciphertext }) => {
      const [head, body] = String(ciphertext).split('.')
      const key = body === undefined ? null : /^v1:(.*):$/.exec(fromUtf8(base64ToBytes(head)))?.[1]
      if (!key || !accepted.has(key)) throw 'CryptUnprotectData 调用失败'
      return fromUtf8(scramble(base64ToBytes(body), key))
    })
  return fs
}
