// The per-feature settings under `featureSettings`, typed per feature, and
// the search mode under `userPreferences`. Changes go into the document
// only; autosave writes them.
import type { DiskType } from './driveIds'
import type { JsonObject } from './defaults'
import { deepCopy, isPlainObject, normalizeAiMaterial } from './merge'

type Settings = Record<string, unknown>

export interface RenameSettings extends Settings {
  recursive: boolean
  includeFolders: boolean
  defaultFolderPath: string
  operationDelayMin: number
  operationDelayMax: number
}

export interface AdCleanerSettings extends Settings {
  recursive: boolean
  defaultFolderPath: string
  enableDuplicateRetention: boolean
  duplicateDetectionMode: string
  retentionStrategy: string
  enableSmallFileCleanup: boolean
  enableDuplicatePrefixCleanup: boolean
  enableLongNameCleanup: boolean
  fileSize?: number
  fileSizeUnit: string
  fileType: string
}

export interface FileTransferSettings extends Settings {
  skipExisting: boolean
  enableRename: boolean
  enableCleanAds: boolean
  defaultTargetPath: string
  operationDelayMin: number
  operationDelayMax: number
}

export interface AutoSyncSettings extends Settings {
  skipExisting: boolean
  cleanAds: boolean
  defaultTargetPath: string
}

export interface BatchShareSettings extends Settings {
  needPasscode: boolean
  useCustomExpiry: boolean
  expiredType: number
  recursive: boolean
}

export type LinkConvertSettings = Settings

export interface AiMaterialSettings extends Settings {
  enableWatermark: boolean
  selectedModel: string
  apiKeys: Record<string, string>
  activeTemplateId: string
}

export interface AdInsertSettings extends Settings {
  insertMode: string
  randomMode: string
  multiFileStrategy: string
  targetedKeywords: string[]
  insertCount: number
  insertInterval: number
  insertDensity: number
}

/** Each feature's entry of `featureSettings`. Per-drive paths are `<drive>FolderPath` / `<drive>TargetPath`. */
export interface FeatureSettingsMap {
  rename: RenameSettings
  adCleaner: AdCleanerSettings
  fileTransfer: FileTransferSettings
  autoSync: AutoSyncSettings
  batchShare: BatchShareSettings
  linkConvert: LinkConvertSettings
  aiMaterial: AiMaterialSettings
  adInsert: AdInsertSettings
}

export type FeatureName = keyof FeatureSettingsMap

export type SearchMode = string

export function featureSettingsOf(doc: JsonObject): JsonObject {
  if (!isPlainObject(doc.featureSettings)) doc.featureSettings = {}
  return doc.featureSettings as JsonObject
}

export function aiMaterialOf(doc: JsonObject): JsonObject {
  const features = featureSettingsOf(doc)
  if (!isPlainObject(features.aiMaterial)) features.aiMaterial = {}
  return features.aiMaterial as JsonObject
}

export function wordpressOf(material: JsonObject): JsonObject {
  if (!isPlainObject(material.wordpressConfig)) material.wordpressConfig = {}
  return material.wordpressConfig as JsonObject
}

function userPreferencesOf(doc: JsonObject): JsonObject {
  if (!isPlainObject(doc.userPreferences)) doc.userPreferences = {}
  return doc.userPreferences as JsonObject
}

/** The settings of the document `document()` returns at each call. */
export class FeatureSettings {
  constructor(private readonly document: () => JsonObject) {}

  all(): JsonObject {
    return featureSettingsOf(this.document())
  }

  /** A feature's entry (an empty one when the document has none). */
  get<K extends FeatureName>(feature: K): Partial<FeatureSettingsMap[K]> {
    const entry = this.all()[feature]
    return (isPlainObject(entry) ? entry : {}) as Partial<FeatureSettingsMap[K]>
  }

  /** Shallow merge of `partial` into the feature's entry. */
  update<K extends FeatureName>(feature: K, partial: Partial<FeatureSettingsMap[K]>): void {
    const features = this.all()
    const current = isPlainObject(features[feature]) ? (features[feature] as JsonObject) : {}
    features[feature] = { ...current, ...(deepCopy(partial) as JsonObject) }
    if (feature === 'aiMaterial') normalizeAiMaterial(aiMaterialOf(this.document()))
  }

  userPreferences(): JsonObject {
    return userPreferencesOf(this.document())
  }

  /** Sets the drive's search mode; the caller saves. */
  setSearchMode(disk: DiskType, mode: SearchMode, initial: () => Record<string, SearchMode>): void {
    const prefs = this.userPreferences()
    if (!isPlainObject(prefs.searchMode)) prefs.searchMode = initial()
    ;(prefs.searchMode as JsonObject)[disk] = mode
  }

  getSearchMode(disk: DiskType): SearchMode {
    const modes = this.userPreferences().searchMode
    const mode = isPlainObject(modes) ? modes[disk] : undefined
    return typeof mode === 'string' ? mode : 'current'
  }
}
