// The advertising keywords (one list for every drive, `cleanKeywords` of the
// configuration) and the test of whether a file is an advertising file,
// which the cleaner processors and post-processing ask.
import { shallowRef } from 'vue'
import { newTaskId } from '../../config/scheduledTaskService'
import { getConfigService } from '../../config/access'
import { type ConfigDocument } from '../../config/types'

export type SizeUnit = 'KB' | 'MB' | 'GB'

export interface CleanKeyword {
  id: string
  keyword: string
  enabled: boolean
  description?: string
  fileSize?: number
  /** "MB" when missing. */
  fileSizeUnit?: SizeUnit | (string & {})
  /** An extension, without its dot. */
  fileType?: string
  createdAt: string
  updatedAt: string
}

export type KeywordInput = Omit<CleanKeyword, 'id' | 'createdAt' | 'updatedAt' | 'enabled'> & { enabled?: boolean }

export interface AdMatch {
  isAd: boolean
  matchedKeywords: CleanKeyword[]
}

/** Where the keywords live: the configuration store, or a test's stand-in. */
export interface KeywordStore {
  getConfig(): ConfigDocument
  saveConfig?(): Promise<void>
}

export const KEYWORD_EXISTS = '关键词已存在'
const FORBIDDEN = ['<', '>', ':', '"', '/', '\\', '|', '?', '*']
const UNITS: Record<string, number> = { KB: 1024, MB: 1024 ** 2, GB: 1024 ** 3 }

/** `size` in bytes for a size and unit; another unit leaves the number as it is. */
export function sizeInBytes(size: number, unit: string | undefined): number {
  return size * (UNITS[unit ?? ''] ?? 1)
}

/** The text after the last "." in lower case ("" without a dot). */
export function extensionOf(name: string): string {
  const dot = name.lastIndexOf('.')
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase()
}

const bare = (extension: string) => extension.toLowerCase().replace(/^\./, '')

/**
 * Which enabled keywords call a name advertising: the name contains the
 * keyword ignoring case; a keyword's size (when the file's is known) is a
 * lower bound; its type (when the file's is known) must equal the extension.
 */
export function matchAdKeywords(keywords: readonly CleanKeyword[], name: string, size?: number, extension?: string): AdMatch {
  const lower = name.toLowerCase()
  const matchedKeywords = keywords.filter((entry) => {
    if (!entry.enabled || !lower.includes(entry.keyword.toLowerCase())) return false
    if (typeof entry.fileSize === 'number' && typeof size === 'number') {
      if (size < sizeInBytes(entry.fileSize, entry.fileSizeUnit ?? 'MB')) return false
    }
    if (entry.fileType && extension !== undefined && bare(entry.fileType) !== bare(extension)) return false
    return true
  })
  return { isAd: matchedKeywords.length > 0, matchedKeywords }
}

export class CleanKeywordsService {
  private static instance: CleanKeywordsService | null = null

  static getInstance(): CleanKeywordsService {
    return (CleanKeywordsService.instance ??= new CleanKeywordsService())
  }

  // Bumped on every change, so the lists read in a computed follow edits with any store.
  private readonly version = shallowRef(0)

  constructor(private readonly store: () => KeywordStore = getConfigService) {}

  private list(): CleanKeyword[] {
    void this.version.value
    const doc = this.store().getConfig() as Record<string, unknown>
    if (!Array.isArray(doc.cleanKeywords)) doc.cleanKeywords = []
    return doc.cleanKeywords as CleanKeyword[]
  }

  private async changed(): Promise<void> {
    this.version.value++
    await this.store().saveConfig?.()
  }

  getKeywords(): CleanKeyword[] {
    return this.list()
  }

  getEnabledKeywords(): CleanKeyword[] {
    return this.list().filter((entry) => entry.enabled)
  }

  getEnabledKeywordStrings(): string[] {
    return this.getEnabledKeywords().map((entry) => entry.keyword)
  }

  async addKeyword(input: KeywordInput): Promise<CleanKeyword> {
    const list = this.list()
    if (list.some((entry) => entry.keyword === input.keyword)) throw new Error(KEYWORD_EXISTS)
    const now = new Date().toISOString()
    const record: CleanKeyword = { enabled: true, ...input, id: newTaskId('keyword'), createdAt: now, updatedAt: now }
    list.push(record)
    await this.changed()
    return record
  }

  async updateKeyword(id: string, changes: Partial<CleanKeyword>): Promise<boolean> {
    const list = this.list()
    const index = list.findIndex((entry) => entry.id === id)
    if (index < 0) return false
    if (changes.keyword !== undefined && list.some((entry) => entry.id !== id && entry.keyword === changes.keyword)) {
      throw new Error(KEYWORD_EXISTS)
    }
    list[index] = { ...list[index], ...changes, id, updatedAt: new Date().toISOString() }
    await this.changed()
    return true
  }

  async deleteKeyword(id: string): Promise<boolean> {
    return (await this.deleteKeywords([id])) === 1
  }

  async deleteKeywords(ids: readonly string[]): Promise<number> {
    const list = this.list()
    const keep = list.filter((entry) => !ids.includes(entry.id))
    const removed = list.length - keep.length
    if (removed === 0) return 0
    list.splice(0, list.length, ...keep)
    await this.changed()
    return removed
  }

  async toggleKeyword(id: string): Promise<boolean> {
    const entry = this.list().find((candidate) => candidate.id === id)
    return entry ? this.updateKeyword(id, { enabled: !entry.enabled }) : false
  }

  /** Adds each trimmed, non-blank text enabled with `description`; duplicates are skipped. */
  async addKeywords(texts: readonly string[], description = ''): Promise<number> {
    let added = 0
    for (const raw of texts) {
      const keyword = raw.trim()
      if (!keyword) continue
      if (this.list().some((entry) => entry.keyword === keyword)) {
        console.log(`跳过重复关键词: ${keyword}`)
        continue
      }
      await this.addKeyword({ keyword, description, enabled: true })
      added++
    }
    return added
  }

  isAdFile(name: string, size?: number, extension?: string): AdMatch {
    return matchAdKeywords(this.list(), name, size, extension)
  }

  validateKeyword(text: string): { valid: boolean; errors: string[] } {
    const errors: string[] = []
    if (!text || text.trim() === '') errors.push('关键词不能为空')
    if (text.length > 100) errors.push('关键词长度不能超过100个字符')
    if (FORBIDDEN.some((char) => text.includes(char))) errors.push(`关键词不能包含特殊字符 ${FORBIDDEN.join(' ')}`)
    return { valid: errors.length === 0, errors }
  }

  getStats(): { total: number; enabled: number; disabled: number; averageLength: number } {
    const list = this.list()
    const enabled = list.filter((entry) => entry.enabled).length
    const averageLength = list.length === 0 ? 0 : Math.round(list.reduce((sum, entry) => sum + entry.keyword.length, 0) / list.length)
    return { total: list.length, enabled, disabled: list.length - enabled, averageLength }
  }
}

export function getCleanKeywordsService(): CleanKeywordsService {
  return CleanKeywordsService.getInstance()
}
