// Merging a loaded document over the defaults, and the AI material's
// normalisation.
import { SITE_BLOCKS, VALID_CONTENT_BLOCKS, type Json, type JsonObject } from './defaults'
import { isPlainObject as isRecord } from '../bridge/json'

/** The shared plain-object check, narrowing to the document's JSON object. */
export const isPlainObject = (value: unknown): value is JsonObject => isRecord(value)

/** A deep copy through JSON (undefined members drop out). */
export function deepCopy<T>(value: T): T {
  return value === undefined ? value : (JSON.parse(JSON.stringify(value)) as T)
}

function mergeInto(target: JsonObject, loaded: JsonObject): void {
  for (const [key, value] of Object.entries(loaded)) {
    const current = target[key]
    if (isPlainObject(current) && isPlainObject(value)) mergeInto(current, value)
    else target[key] = deepCopy(value)
  }
}

/**
 * The defaults with every loaded key laid over them: objects merge key by
 * key, anything else (lists, scalars, null) replaces. A loaded value that is
 * no object gives the defaults.
 */
export function mergeOverDefaults(defaults: JsonObject, loaded: unknown): JsonObject {
  const result = deepCopy(defaults)
  if (!isPlainObject(loaded)) return result
  mergeInto(result, loaded)
  return result
}

const SITES = ['twitterConfig', 'xiaohongshuConfig', 'weiboConfig', 'tiebaConfig', 'bilibiliConfig'] as const

const nonBlank = (value: unknown): value is string => typeof value === 'string' && value.trim() !== ''

function contentBlocks(old: unknown, site: string): Json[] {
  const valid = Array.isArray(old) ? old.filter((b) => typeof b === 'string' && VALID_CONTENT_BLOCKS.includes(b)) : []
  return valid.length > 0 ? (valid as Json[]) : [...SITE_BLOCKS[site]]
}

/** Fills the browser settings from older per-site records and rebuilds the site records. */
export function normalizeAiMaterial(material: JsonObject): void {
  if (!isPlainObject(material.browserAutomation)) {
    material.browserAutomation = { edgeExecutablePath: '', userDataDir: '', profile: 'Default', windowVisible: false }
  }
  const browser = material.browserAutomation as JsonObject
  const needPath = !nonBlank(browser.edgeExecutablePath)
  const needDir = !nonBlank(browser.userDataDir)
  if (needPath || needDir) {
    for (const site of SITES) {
      const record = material[site]
      if (!isPlainObject(record)) continue
      if (needPath && nonBlank(record.edgeExecutablePath)) browser.edgeExecutablePath = record.edgeExecutablePath
      if (needDir && nonBlank(record.userDataDir)) browser.userDataDir = record.userDataDir
      if (nonBlank(record.profile)) browser.profile = record.profile
      if (typeof record.windowVisible === 'boolean') browser.windowVisible = record.windowVisible
    }
  }
  for (const site of SITES) {
    const old = isPlainObject(material[site]) ? (material[site] as JsonObject) : {}
    const next: JsonObject = { enablePublish: Boolean(old.enablePublish), contentBlocks: contentBlocks(old.contentBlocks, site) }
    if (site === 'tiebaConfig') next.forumName = typeof old.forumName === 'string' ? old.forumName : ''
    if (site === 'bilibiliConfig') next.tags = Array.isArray(old.tags) ? old.tags.filter((t) => typeof t === 'string') : []
    material[site] = next
  }
}
