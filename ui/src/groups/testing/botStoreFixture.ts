// A bot data store over an in-memory folder behind the recording core, with
// a hand-driven clock, randomness and save timer.
import { installRecordingIpc, type RecordingIpc } from '../../bridge/testing'
import { BotDataStore, type StoreEnv } from '../botDataStore'

export const APP_DIR = '/home/u/.local/share/com.lumdra.app'
export const DATA_PATH = `${APP_DIR}/config/bot-data.json`
export const BACKUP_PATH = `${APP_DIR}/config/bot-data.backup.json`

export interface StoreFixture {
  ipc: RecordingIpc
  files: Map<string, string>
  store: BotDataStore
  clock: { now: number }
  /** Runs the pending save, as the 400 ms timer would. */
  flush(): Promise<void>
  pendingSaves(): number
}

export function storeFixture(files: Record<string, string> = {}, start = Date.UTC(2025, 0, 31, 10)): StoreFixture {
  const ipc = installRecordingIpc()
  const disk = new Map(Object.entries(files))
  ipc.reply('get_app_directory', () => APP_DIR)
  ipc.reply('create_dir_all', () => null)
  ipc.reply('file_exists', (args) => disk.has(String(args.path)))
  ipc.reply('read_text_file', (args) => {
    const text = disk.get(String(args.path))
    if (text === undefined) throw '读取文件失败: No such file'
    return text
  })
  ipc.reply('write_text_file', (args) => {
    disk.set(String(args.path), String(args.content))
    return null
  })
  const clock = { now: start }
  let pending: (() => void) | null = null
  let seed = 0
  const env: StoreEnv = {
    now: () => clock.now,
    random: () => ((seed = (seed * 9301 + 49297) % 233280) / 233280),
    setTimer: (callback) => {
      pending = callback
      return 1
    },
    clearTimer: () => {
      pending = null
    },
  }
  const store = new BotDataStore(env)
  return {
    ipc,
    files: disk,
    store,
    clock,
    async flush() {
      const run = pending
      pending = null
      run?.()
      await new Promise((done) => setTimeout(done, 0))
    },
    pendingSaves: () => (pending ? 1 : 0),
  }
}
