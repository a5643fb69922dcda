// config.json on disk: where it lives, reading it (an unreadable file is
// kept aside under its own name and the backup is tried), and writing it
// with the previous version rotated into config.backup.json and a read-back
// check.
import { rename } from '../bridge/fs'
import type { JsonObject } from './defaults'
import { createDirAll, fileExists, getAppDirectory, joinPath, readJsonFile, readTextFile, writeTextFile, writeWithBackup } from './files'
import { isPlainObject } from './merge'
import { messageOf } from '../bridge/errors'

export const CONFIG_FOLDER = 'config'
export const CONFIG_FILE = 'config.json'
export const BACKUP_FILE = 'config.backup.json'

/** A load error without the file's text (parsers quote a piece of it). */
export function describeLoadError(error: unknown): string {
  if (error instanceof SyntaxError) {
    const at = /position (\d+)/.exec(error.message)
    return at ? `JSON 格式错误 (位置 ${at[1]})` : 'JSON 格式错误'
  }
  return messageOf(error) || String(error)
}

/** What reading the document found. */
export type DocumentRead =
  | { kind: 'absent' }
  /** Neither the file nor its backup could be used. */
  | { kind: 'unusable' }
  | { kind: 'loaded'; document: JsonObject; fromBackup: boolean }

export class DocumentFile {
  directory = ''
  file = ''
  backupFile = ''
  /** The text of an unreadable config.json still to be kept aside. */
  private setAside: { path: string; text: string | null } | null = null
  /** False while config.json is not worth rotating into the backup. */
  private rotateBackup = true

  /** Finds the folder under the application folder and creates it. */
  async locate(): Promise<void> {
    const appDir = await getAppDirectory()
    this.directory = await joinPath(appDir, CONFIG_FOLDER)
    this.file = await joinPath(this.directory, CONFIG_FILE)
    this.backupFile = await joinPath(this.directory, BACKUP_FILE)
    try {
      await createDirAll(this.directory)
    } catch (error) {
      console.error('创建配置目录失败:', error)
      throw error
    }
    console.log('配置目录:', this.directory)
  }

  /** The document; an unreadable one is kept aside and the backup taken instead. */
  async read(): Promise<DocumentRead> {
    try {
      const document = await this.readMain()
      return document === null ? { kind: 'absent' } : { kind: 'loaded', document, fromBackup: false }
    } catch (error) {
      console.error('[ConfigService] failed to load config file:', describeLoadError(error))
      await this.keepAsideQuietly()
      const backup = await this.readBackupQuietly()
      if (backup === null) return { kind: 'unusable' }
      console.warn('[ConfigService] 已从备份恢复配置')
      return { kind: 'loaded', document: backup, fromBackup: true }
    }
  }

  /** The backup document, or null when there is none; throws when it cannot be used. */
  async readBackup(): Promise<JsonObject | null> {
    const value = await readJsonFile(this.backupFile)
    if (value === null) return null
    if (!isPlainObject(value)) throw new Error('备份配置不是 JSON 对象')
    return value
  }

  /**
   * Replaces config.json with `content`, its previous text going to the
   * backup (unless that text was unreadable), then reads it back.
   */
  async write(content: string): Promise<void> {
    if (!this.file) throw new Error('配置目录不可用')
    await this.keepAside()
    await writeWithBackup({ configFile: this.file, backupFile: this.backupFile, content, rotate: this.rotateBackup })
    this.rotateBackup = true
    const written = await readTextFile(this.file)
    if (written !== content) console.warn('[ConfigService] config verification mismatch after write')
  }

  /** The document of config.json or null; throws, remembering it for setting aside, when unreadable. */
  private async readMain(): Promise<JsonObject | null> {
    let text: string | null = null
    try {
      if (!(await fileExists(this.file))) return null
      text = await readTextFile(this.file)
      const value: unknown = JSON.parse(text)
      if (!isPlainObject(value)) throw new SyntaxError('配置文件不是 JSON 对象')
      return value
    } catch (error) {
      this.setAside = { path: `${this.file}.corrupt-${Date.now()}`, text }
      this.rotateBackup = false
      throw error
    }
  }

  private async readBackupQuietly(): Promise<JsonObject | null> {
    try {
      return await this.readBackup()
    } catch (error) {
      console.warn('[ConfigService] 备份配置不可用:', describeLoadError(error))
      return null
    }
  }

  /** Keeps an unreadable config.json under its own name; tried again before each write. */
  private async keepAside(): Promise<void> {
    const pending = this.setAside
    if (!pending) return
    if (pending.text !== null) await writeTextFile(pending.path, pending.text)
    else await rename(this.file, pending.path)
    console.warn('[ConfigService] 无法读取的配置文件已另存为:', pending.path)
    this.setAside = null
  }

  private async keepAsideQuietly(): Promise<void> {
    try {
      await this.keepAside()
    } catch (error) {
      console.error('[ConfigService] 另存无法读取的配置文件失败:', error)
    }
  }
}
