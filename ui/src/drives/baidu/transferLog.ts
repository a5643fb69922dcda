// What the Baidu incremental sync has saved, one JSON record a line in
// `config/transfer-log.jsonl`. Appends run one at a time; a log that cannot
// be read is never rewritten (the append is abandoned), the file is
// replaced atomically by the core, and trimming keeps each task's most
// recent records.
import { createDirAll, fileExists, getAppDirectory, joinLocal, readTextFile, writeTextFile } from '../../config/files'

export interface TransferLogRecord {
  taskId: string
  fsId: string
  path: string
  mtime: number
  source: 'imbox' | 'server_mtime'
  ts: number
}

export const TRANSFER_LOG_MAX = 20000
export const TRANSFER_LOG_KEEP_PER_TASK = 1000

export interface TransferLogFiles {
  file(): Promise<string>
  exists(path: string): Promise<boolean>
  read(path: string): Promise<string>
  write(path: string, text: string): Promise<void>
}

export const defaultTransferLogFiles: TransferLogFiles = {
  async file() {
    const folder = joinLocal(await getAppDirectory(), 'config')
    await createDirAll(folder)
    return joinLocal(folder, 'transfer-log.jsonl')
  },
  exists: fileExists,
  read: readTextFile,
  write: writeTextFile,
}

function parseLines(text: string): TransferLogRecord[] {
  const records: TransferLogRecord[] = []
  for (const line of text.split('\n')) {
    if (!line.trim()) continue
    try {
      const record = JSON.parse(line) as TransferLogRecord
      if (record && typeof record === 'object' && record.taskId && record.path) records.push(record)
    } catch {
      // a damaged line is skipped
    }
  }
  return records
}

/** Keeps the last `keep` records of each task when there are more than `max` in all. */
export function trimTransferLog(records: TransferLogRecord[], max = TRANSFER_LOG_MAX, keep = TRANSFER_LOG_KEEP_PER_TASK): TransferLogRecord[] {
  if (records.length <= max) return records
  const byTask = new Map<string, TransferLogRecord[]>()
  for (const record of records) {
    const list = byTask.get(record.taskId) ?? []
    list.push(record)
    byTask.set(record.taskId, list)
  }
  return [...byTask.values()].flatMap((list) => list.slice(-keep))
}

export class TransferLog {
  private chain: Promise<void> = Promise.resolve()

  constructor(private readonly files: TransferLogFiles = defaultTransferLogFiles) {}

  /** Every record; a missing file has none. A read failure throws. */
  private async readStrict(): Promise<TransferLogRecord[]> {
    const file = await this.files.file()
    if (!(await this.files.exists(file))) return []
    return parseLines(await this.files.read(file))
  }

  /** Every record, or none when the log cannot be read. */
  async read(): Promise<TransferLogRecord[]> {
    try {
      return await this.readStrict()
    } catch {
      return []
    }
  }

  /** Share path → the largest mtime logged for it by the task (0 for a mtime that is no positive number). */
  async mtimeByPath(taskId: string): Promise<Map<string, number>> {
    const map = new Map<string, number>()
    for (const record of await this.read()) {
      if (record.taskId !== taskId) continue
      const mtime = typeof record.mtime === 'number' && record.mtime > 0 ? record.mtime : 0
      map.set(record.path, Math.max(map.get(record.path) ?? 0, mtime))
    }
    return map
  }

  /** Adds the records after the earlier appends; rejects (writing nothing) when the log cannot be read. */
  append(records: TransferLogRecord[]): Promise<void> {
    if (records.length === 0) return Promise.resolve()
    const run = this.chain.then(async () => {
      const all = trimTransferLog([...(await this.readStrict()), ...records])
      const text = all.length === 0 ? '' : `${all.map((record) => JSON.stringify(record)).join('\n')}\n`
      await this.files.write(await this.files.file(), text)
    })
    this.chain = run.catch(() => {})
    return run
  }
}
