// The UI's one owner of config.json: it loads the file over the defaults,
// opens the sealed section, keeps the document observable, writes it back
// one save at a time, and owns the account slots of the four drives.
//
// Secrets live only in the snapshot `sensitive` (written sealed, as
// `sensitiveDataEnc`). A sealed section that cannot be opened is carried
// along unchanged until it opens again or `discardUnopenedSecrets` drops it.
import { ref, toRaw, watch, type Ref, type WatchStopHandle } from 'vue'
import { invoke } from '../shell/core'
import { rename } from '../shell/fs'
import { setCookieRenewalHandler } from '../shell/http'
import type { ConfigDocument, ConfigServiceLike } from '../shell/neighbours/config'
import {
  DISK_TYPES,
  isDiskType,
  type AccountSlot,
  type AccountUserInfo,
  type AddAccountResult,
  type DiskType,
} from '../shell/services'
import {
  SLOT_COUNT,
  baiduLoginCookie,
  cookieValue,
  emptyMultiAccounts,
  emptySlot,
  holdsSecrets,
  mergeRecovered,
  parseXunleiCredential,
  repairDiskAccounts,
  type ConfigAccountSlot,
  type DiskAccounts,
  type DiskCredential,
  type MultiAccounts,
  type SensitiveData,
  type SlotTokens,
} from './accountSlots'
import { createDefaultConfig, type JsonObject } from './defaults'
import {
  createDirAll,
  fileExists,
  getAppDirectory,
  joinPath,
  readJsonFile,
  readTextFile,
  seal,
  unseal,
  writeTextFile,
  writeWithBackup,
} from './files'
import { deepCopy, isPlainObject, mergeOverDefaults, normalizeAiMaterial } from './merge'
import { lookUpUser, lookupKindOf } from './userLookup'

export const SELECTED_DISK_KEY = 'selectedDisk'
export const CONFIG_FOLDER = 'config'
export const CONFIG_FILE = 'config.json'
export const BACKUP_FILE = 'config.backup.json'
/** Where sealed sections that could not be opened wait beside a new one. */
export const HELD_SEALED_KEY = 'sensitiveDataEncHeld'
export const AUTOSAVE_DELAY_MS = 1000

export type ConfigEventListener = (payload: unknown) => void
export type SearchMode = string

/** The credential view of a drive's active slot. */
export interface DiskStateView {
  isLoggedIn: boolean
  userInfo: AccountUserInfo | null
  cookie: string | null
  lastLoginTime: string | undefined
}

export interface DiskStats {
  loggedIn: boolean
  slotCount: number
  activeSlotId: number
}

type Storage = Pick<globalThis.Storage, 'getItem' | 'setItem'>

export interface ConfigServiceOptions {
  /** Where the current drive is remembered; the page's localStorage by default. */
  storage?: Storage | null
}

function defaultStorage(): Storage | null {
  try {
    return globalThis.localStorage ?? null
  } catch {
    return null
  }
}

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message
  return typeof error === 'string' ? error : ''
}

/** A parse error without the file's text (engines quote a piece of it). */
function describeLoadError(error: unknown): string {
  if (error instanceof SyntaxError) {
    const at = /position (\d+)/.exec(error.message)
    return at ? `JSON 格式错误 (位置 ${at[1]})` : 'JSON 格式错误'
  }
  return messageOf(error) || String(error)
}

const BDUSS_MARK = 'BDUSS='

/** After "BDUSS=" up to the next ";". */
function bdussValue(cookie: string): string {
  const start = cookie.indexOf(BDUSS_MARK)
  if (start < 0) return ''
  const rest = cookie.slice(start + BDUSS_MARK.length)
  const end = rest.indexOf(';')
  return end < 0 ? rest : rest.slice(0, end)
}

function hasPlainSecrets(loaded: JsonObject): boolean {
  if (isPlainObject(loaded.sensitiveData) && Object.keys(loaded.sensitiveData).length > 0) return true
  const material = isPlainObject(loaded.featureSettings) ? loaded.featureSettings.aiMaterial : undefined
  if (!isPlainObject(material)) return false
  if (isPlainObject(material.apiKeys) && Object.keys(material.apiKeys).length > 0) return true
  const wp = material.wordpressConfig
  return isPlainObject(wp) && typeof wp.appPassword === 'string' && wp.appPassword !== ''
}

function validDiskEntry(value: unknown): value is DiskAccounts {
  if (!isPlainObject(value) || !Array.isArray(value.slots) || value.slots.length !== SLOT_COUNT) return false
  const active = value.activeSlotId
  if (typeof active !== 'number' || !Number.isInteger(active) || active < 1 || active > SLOT_COUNT) return false
  return (value.slots as unknown[]).every((slot, i) => isPlainObject(slot) && slot.slotId === i + 1)
}

/** How an adopted document treats the secrets it does not carry itself. */
interface AdoptOptions {
  /** True: a document without a sealed section keeps the current secrets. */
  keepSecretsWhenAbsent: boolean
}

export class ConfigService implements ConfigServiceLike {
  private static instance: ConfigService | null = null

  /** The one store of the page; creating it starts initialisation. */
  static getInstance(): ConfigService {
    return (ConfigService.instance ??= new ConfigService())
  }

  /** Forgets the page's store; for tests. */
  static resetInstanceForTests(): void {
    ConfigService.instance?.dispose()
    ConfigService.instance = null
  }

  private readonly configRef: Ref<JsonObject> = ref(createDefaultConfig())
  private sensitive: SensitiveData = {}
  /** Sealed sections that could not be opened, oldest first. */
  private heldSealed: string[] = []
  /** The text of an unreadable config.json still to be kept aside. */
  private setAside: { path: string; text: string | null } | null = null
  /** False while config.json is not worth rotating into the backup. */
  private rotateBackup = true

  private configDir = ''
  private configFile = ''
  private backupFile = ''

  private readonly storage: Storage | null
  private readonly currentDisk = ref<DiskType>('quark')
  /** Raised on every account change; reading slots registers on it. */
  readonly accountStateVersion = ref(0)
  private readonly listeners = new Map<string, ConfigEventListener[]>()
  private readonly changeListeners = new Set<() => void>()

  private saveTimeout: ReturnType<typeof setTimeout> | null = null
  private savePromise: Promise<void> | null = null
  private savePending = false
  private suppressAutoSave = false
  private stopAutoSave: WatchStopHandle | null = null
  isInitialized = false
  private readonly initPromise: Promise<void>

  constructor(options: ConfigServiceOptions = {}) {
    this.storage = options.storage === undefined ? defaultStorage() : options.storage
    this.initPromise = this.runInitialization()
  }

  // ---- initialisation -------------------------------------------------

  /** Settles once the first load has finished, well or not; never rejects. */
  waitForInitialization(): Promise<void> {
    return this.initPromise
  }

  initialize(): Promise<void> {
    return this.initPromise
  }

  private async runInitialization(): Promise<void> {
    try {
      const appDir = await getAppDirectory()
      this.configDir = await joinPath(appDir, CONFIG_FOLDER)
      this.configFile = await joinPath(this.configDir, CONFIG_FILE)
      this.backupFile = await joinPath(this.configDir, BACKUP_FILE)
      try {
        await createDirAll(this.configDir)
      } catch (error) {
        console.error('创建配置目录失败:', error)
        throw error
      }
      console.log('配置目录:', this.configDir)
      await this.load()
      this.setupAutoSave()
      setCookieRenewalHandler((cookie) => void this.absorbRefreshedCookie(cookie))
    } catch (error) {
      console.error('[ConfigService] initialization failed:', error)
      this.withoutAutoSave(() => (this.configRef.value = createDefaultConfig()))
    } finally {
      this.isInitialized = true
    }
  }

  /** Stops autosave and drops the renewal handler; the page itself never does. */
  dispose(): void {
    this.stopAutoSave?.()
    this.stopAutoSave = null
    this.clearAutoSaveTimer()
    setCookieRenewalHandler(null)
  }

  // ---- load -----------------------------------------------------------

  private async load(): Promise<void> {
    let loaded: unknown = null
    try {
      loaded = await this.readDocument(this.configFile)
    } catch (error) {
      console.error('[ConfigService] failed to load config file:', describeLoadError(error))
      await this.keepAsideQuietly()
      loaded = await this.readBackupDocument()
      if (loaded === null) {
        this.withoutAutoSave(() => (this.configRef.value = createDefaultConfig()))
        return
      }
      console.warn('[ConfigService] 已从备份恢复配置')
    }

    if (loaded === null) {
      console.log('[ConfigService] config file not found, creating default config')
      this.withoutAutoSave(() => (this.configRef.value = createDefaultConfig()))
      this.sensitive = {}
      this.ensureAccounts()
      await this.saveQuietly()
      return
    }

    const plain = hasPlainSecrets(loaded as JsonObject)
    const migrated = await this.adopt(loaded as JsonObject, { keepSecretsWhenAbsent: false })
    if (plain) {
      // The first save seals the secrets and moves the plain file into the
      // backup; the second replaces that backup with the sealed version.
      if (await this.saveQuietly()) await this.saveQuietly()
    } else if (migrated) {
      await this.saveQuietly()
    }
  }

  /**
   * The document of `path`, or null when there is none; throws, after
   * remembering the file for setting aside, when it cannot be read or is no
   * JSON object.
   */
  private async readDocument(path: string): Promise<JsonObject | null> {
    let text: string | null = null
    try {
      if (!(await fileExists(path))) return null
      text = await readTextFile(path)
      const value: unknown = JSON.parse(text)
      if (!isPlainObject(value)) throw new SyntaxError('配置文件不是 JSON 对象')
      return value
    } catch (error) {
      this.setAside = { path: `${path}.corrupt-${Date.now()}`, text }
      this.rotateBackup = false
      throw error
    }
  }

  private async readBackupDocument(): Promise<JsonObject | null> {
    try {
      const value = await readJsonFile(this.backupFile)
      return isPlainObject(value) ? value : null
    } catch (error) {
      console.warn('[ConfigService] 备份配置不可用:', describeLoadError(error))
      return null
    }
  }

  /** Keeps an unreadable config.json under its own name; tried again before each save. */
  private async keepAside(): Promise<void> {
    const pending = this.setAside
    if (!pending) return
    if (pending.text !== null) await writeTextFile(pending.path, pending.text)
    else await rename(this.configFile, pending.path)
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

  /**
   * Takes a loaded document over: merged over the defaults, the AI material
   * normalised, the sealed section opened, the accounts migrated. Resolves
   * true when the account migration wants a save.
   */
  private async adopt(loaded: JsonObject, options: AdoptOptions): Promise<boolean> {
    const doc = mergeOverDefaults(createDefaultConfig(), loaded)
    const material = this.aiMaterialOf(doc)
    normalizeAiMaterial(material)

    const enc = doc.sensitiveDataEnc
    const held = doc[HELD_SEALED_KEY]
    delete doc.sensitiveDataEnc
    delete doc[HELD_SEALED_KEY]
    const carriesSecrets = (typeof enc === 'string' && enc !== '') || isPlainObject(doc.sensitiveData)

    const stillHeld: string[] = []
    let data: SensitiveData | null = null
    if (typeof enc === 'string' && enc !== '') {
      try {
        data = await this.open(enc)
      } catch (error) {
        console.warn('[ConfigService] DPAPI 解密失败，敏感数据按空处理（可能需要重新登录）:', messageOf(error) || error)
        stillHeld.push(enc)
      }
    } else if (isPlainObject(doc.sensitiveData)) {
      data = deepCopy(doc.sensitiveData) as SensitiveData
    }
    for (const blob of Array.isArray(held) ? held : []) {
      if (typeof blob !== 'string' || blob === '') continue
      try {
        data = mergeRecovered(data ?? {}, await this.open(blob))
        console.log('[ConfigService] 先前无法解密的敏感数据已恢复')
      } catch {
        stillHeld.unshift(blob)
      }
    }

    if (options.keepSecretsWhenAbsent && (!carriesSecrets || data === null)) {
      data = deepCopy(this.sensitive)
      stillHeld.unshift(...this.heldSealed)
    }
    this.heldSealed = stillHeld
    delete doc.sensitiveData
    this.sensitive = data ?? {}

    // Keys and the password: the sealed values win; plain ones move in.
    if (isPlainObject(this.sensitive.aiApiKeys)) {
      material.apiKeys = deepCopy(this.sensitive.aiApiKeys)
    } else if (isPlainObject(material.apiKeys) && Object.keys(material.apiKeys).length > 0) {
      this.sensitive.aiApiKeys = deepCopy(material.apiKeys) as Record<string, string>
    }
    const wp = this.wordpressOf(material)
    if (typeof this.sensitive.wordpressAppPassword === 'string') {
      wp.appPassword = this.sensitive.wordpressAppPassword
    } else if (typeof wp.appPassword === 'string' && wp.appPassword !== '') {
      this.sensitive.wordpressAppPassword = wp.appPassword
    }

    if (Object.keys(this.sensitive).length > 0) doc.sensitiveData = deepCopy(this.sensitive) as JsonObject
    this.withoutAutoSave(() => (this.configRef.value = doc))
    const migrated = this.migrateAccounts()
    this.bumpAccounts()
    return migrated
  }

  private async open(sealed: string): Promise<SensitiveData> {
    const value: unknown = JSON.parse(await unseal(sealed))
    if (!isPlainObject(value)) throw new Error('敏感数据格式无效')
    return value as SensitiveData
  }

  /** Fills slot 1 from the older one-account records when there are no slots yet. */
  private migrateAccounts(): boolean {
    if (this.sensitive.multiAccounts) {
      this.ensureAccounts()
      return false
    }
    const legacy = this.sensitive.diskCredentials ?? {}
    const accounts = this.ensureAccounts()
    let filled = false
    for (const disk of ['quark', 'baidu'] as const) {
      const record = legacy[disk]
      if (!isPlainObject(record)) continue
      const slot: ConfigAccountSlot = {
        slotId: 1,
        isLoggedIn: true,
        cookie: typeof record.cookie === 'string' ? record.cookie : null,
        userInfo: isPlainObject(record.userInfo) ? (record.userInfo as AccountUserInfo) : null,
        lastLoginTime: typeof record.lastLoginTime === 'string' ? record.lastLoginTime : new Date().toISOString(),
      }
      if (record.accessToken) slot.accessToken = record.accessToken
      if (record.refreshToken) slot.refreshToken = record.refreshToken
      accounts[disk].slots[0] = slot
      filled = true
    }
    if (filled) console.log('[ConfigService] legacy credential snapshot retained for rollback')
    return filled
  }

  // ---- the document ---------------------------------------------------

  getConfig(): ConfigDocument & JsonObject {
    return this.configRef.value as ConfigDocument & JsonObject
  }

  getConfigRef(): Ref<JsonObject> {
    return this.configRef
  }

  getConfigDirectory(): string {
    return this.configDir
  }

  getConfigFilePath(): string {
    return this.configFile
  }

  private withoutAutoSave(change: () => void): void {
    const before = this.suppressAutoSave
    this.suppressAutoSave = true
    try {
      change()
    } finally {
      this.suppressAutoSave = before
    }
  }

  private featureSettingsOf(doc: JsonObject = this.configRef.value): JsonObject {
    if (!isPlainObject(doc.featureSettings)) doc.featureSettings = {}
    return doc.featureSettings as JsonObject
  }

  private aiMaterialOf(doc: JsonObject = this.configRef.value): JsonObject {
    const features = this.featureSettingsOf(doc)
    if (!isPlainObject(features.aiMaterial)) features.aiMaterial = {}
    return features.aiMaterial as JsonObject
  }

  private wordpressOf(material: JsonObject): JsonObject {
    if (!isPlainObject(material.wordpressConfig)) material.wordpressConfig = {}
    return material.wordpressConfig as JsonObject
  }

  /** Puts the sealed keys and password back where the pages read them. */
  private showSecretsInDocument(): void {
    this.withoutAutoSave(() => {
      const material = this.aiMaterialOf()
      material.apiKeys = deepCopy(this.sensitive.aiApiKeys ?? {})
      this.wordpressOf(material).appPassword = this.sensitive.wordpressAppPassword ?? ''
    })
  }

  getFeatureSettings(): JsonObject {
    return this.featureSettingsOf()
  }

  /** Shallow merge of `partial` into the feature's entry; autosave writes it. */
  updateFeatureSettings(feature: string, partial: Record<string, unknown>): void {
    const features = this.featureSettingsOf()
    const current = isPlainObject(features[feature]) ? (features[feature] as JsonObject) : {}
    features[feature] = { ...current, ...(deepCopy(partial) as JsonObject) }
  }

  updateRenameSettings(partial: Record<string, unknown>): void {
    this.updateFeatureSettings('rename', partial)
  }
  updateAdCleanerSettings(partial: Record<string, unknown>): void {
    this.updateFeatureSettings('adCleaner', partial)
  }
  updateFileTransferSettings(partial: Record<string, unknown>): void {
    this.updateFeatureSettings('fileTransfer', partial)
  }
  updateAutoSyncSettings(partial: Record<string, unknown>): void {
    this.updateFeatureSettings('autoSync', partial)
  }
  updateAiMaterialSettings(partial: Record<string, unknown>): void {
    this.updateFeatureSettings('aiMaterial', partial)
    normalizeAiMaterial(this.aiMaterialOf())
  }
  updateAdInsertSettings(partial: Record<string, unknown>): void {
    this.updateFeatureSettings('adInsert', partial)
  }
  updateLinkConvertSettings(partial: Record<string, unknown>): void {
    this.updateFeatureSettings('linkConvert', partial)
  }
  updateBatchShareSettings(partial: Record<string, unknown>): void {
    this.updateFeatureSettings('batchShare', partial)
  }

  private userPreferences(): JsonObject {
    const doc = this.configRef.value
    if (!isPlainObject(doc.userPreferences)) doc.userPreferences = {}
    return doc.userPreferences as JsonObject
  }

  async setSearchMode(disk: DiskType, mode: SearchMode): Promise<void> {
    const prefs = this.userPreferences()
    if (!isPlainObject(prefs.searchMode)) prefs.searchMode = { quark: 'current', baidu: 'current' }
    ;(prefs.searchMode as JsonObject)[disk] = mode
    await this.saveConfig()
  }

  getSearchMode(disk: DiskType): SearchMode {
    const modes = this.userPreferences().searchMode
    const mode = isPlainObject(modes) ? modes[disk] : undefined
    return typeof mode === 'string' ? mode : 'current'
  }

  // ---- autosave and save ----------------------------------------------

  private setupAutoSave(): void {
    this.stopAutoSave?.()
    this.stopAutoSave = watch(
      this.configRef,
      () => {
        if (this.suppressAutoSave) return
        if (this.userPreferences().autoSave !== true) return
        this.clearAutoSaveTimer()
        this.saveTimeout = setTimeout(() => {
          this.saveTimeout = null
          this.saveConfig().catch((error) => console.error('自动保存失败:', messageOf(error)))
        }, AUTOSAVE_DELAY_MS)
      },
      { deep: true, flush: 'sync' },
    )
  }

  private clearAutoSaveTimer(): void {
    if (this.saveTimeout !== null) {
      clearTimeout(this.saveTimeout)
      this.saveTimeout = null
    }
  }

  /**
   * Writes the document. Resolves once a save that includes every change
   * made before the call is on disk; rejects with "配置保存失败".
   */
  saveConfig(): Promise<void> {
    if (this.savePromise) {
      this.savePending = true
      return this.savePromise
    }
    const loop = (async () => {
      try {
        do {
          this.savePending = false
          await this.saveOnce()
        } while (this.savePending)
      } finally {
        this.savePromise = null
      }
    })()
    this.savePromise = loop
    return loop
  }

  save(): Promise<void> {
    return this.saveConfig()
  }

  /** A save whose failure is only logged; true when it was written. */
  private async saveQuietly(): Promise<boolean> {
    try {
      await this.saveConfig()
      return true
    } catch {
      return false
    }
  }

  private async saveOnce(): Promise<void> {
    try {
      this.clearAutoSaveTimer()
      if (!this.configFile) throw new Error('配置目录不可用')
      const doc = this.configRef.value
      this.captureSecrets()

      const snapshotText = JSON.stringify(this.sensitive)
      if (JSON.stringify(doc.sensitiveData ?? {}) !== snapshotText) {
        this.withoutAutoSave(() => {
          if (Object.keys(this.sensitive).length === 0) delete doc.sensitiveData
          else doc.sensitiveData = JSON.parse(snapshotText) as JsonObject
        })
      }

      const persisted = deepCopy(toRaw(doc))
      delete persisted.sensitiveData
      delete persisted.sensitiveDataEnc
      delete persisted[HELD_SEALED_KEY]
      const persistedMaterial = this.aiMaterialOf(persisted)
      persistedMaterial.apiKeys = {}
      this.wordpressOf(persistedMaterial).appPassword = ''

      const held = [...this.heldSealed]
      if (held.length > 0 && !holdsSecrets(this.sensitive)) {
        // Nothing new to seal: the unopened section stays exactly as it was.
        persisted.sensitiveDataEnc = held.shift()!
      } else if (Object.keys(this.sensitive).length > 0) {
        try {
          persisted.sensitiveDataEnc = await seal(snapshotText)
        } catch (error) {
          console.error('[ConfigService] DPAPI 加密失败', messageOf(error) || error)
          throw error
        }
      }
      if (held.length > 0) persisted[HELD_SEALED_KEY] = held

      const content = JSON.stringify(persisted, null, 2)
      await this.keepAside()
      await writeWithBackup({
        configFile: this.configFile,
        backupFile: this.backupFile,
        content,
        rotate: this.rotateBackup,
      })
      this.rotateBackup = true
      const written = await readTextFile(this.configFile)
      if (written !== content) console.warn('[ConfigService] config verification mismatch after write')
    } catch (error) {
      console.error('[ConfigService] failed to save config:', messageOf(error) || error)
      throw new Error('配置保存失败')
    }
  }

  /** Copies the keys and the password the pages edit into the snapshot. */
  private captureSecrets(): void {
    const material = this.aiMaterialOf()
    this.sensitive.aiApiKeys = deepCopy(isPlainObject(material.apiKeys) ? (material.apiKeys as Record<string, string>) : {})
    const password = this.wordpressOf(material).appPassword
    this.sensitive.wordpressAppPassword = typeof password === 'string' ? password : ''
  }

  /** Back to the defaults, then saved; accounts and other sealed data stay. */
  async reset(): Promise<void> {
    this.captureSecrets()
    this.withoutAutoSave(() => (this.configRef.value = createDefaultConfig()))
    this.showSecretsInDocument()
    await this.saveConfig()
  }

  resetConfig(): Promise<void> {
    return this.reset()
  }

  /** The document as JSON text without any secret. */
  export(): string {
    const copy = deepCopy(toRaw(this.configRef.value))
    delete copy.sensitiveData
    delete copy.sensitiveDataEnc
    delete copy[HELD_SEALED_KEY]
    const material = this.aiMaterialOf(copy)
    material.apiKeys = {}
    this.wordpressOf(material).appPassword = ''
    return JSON.stringify(copy, null, 2)
  }

  exportConfig(): string {
    return this.export()
  }

  /**
   * Takes a document over and saves it. One without a sealed section (our
   * own export among them) keeps the current accounts and keys. Any failure
   * throws "配置格式无效".
   */
  async import(text: string): Promise<void> {
    try {
      const parsed: unknown = JSON.parse(text)
      if (!isPlainObject(parsed)) throw new Error('not an object')
      await this.adoptKeepingPlainSecrets(parsed)
      await this.saveConfig()
    } catch (error) {
      console.error('[ConfigService] 导入配置失败:', describeLoadError(error))
      throw new Error('配置格式无效')
    }
  }

  importConfig(text: string): Promise<void> {
    return this.import(text)
  }

  /** Loads config.backup.json; false when there is none or it cannot be used. */
  async restoreBackup(): Promise<boolean> {
    try {
      const value = await readJsonFile(this.backupFile)
      if (value === null) return false
      if (!isPlainObject(value)) throw new Error('备份配置不是 JSON 对象')
      await this.adoptKeepingPlainSecrets(value)
      await this.saveConfig()
      return true
    } catch (error) {
      console.error('[ConfigService] 恢复备份失败:', describeLoadError(error))
      return false
    }
  }

  /** Adopts a document; plain keys it brings win over the kept ones. */
  private async adoptKeepingPlainSecrets(loaded: JsonObject): Promise<void> {
    this.captureSecrets()
    const material = isPlainObject(loaded.featureSettings) ? loaded.featureSettings.aiMaterial : undefined
    const plainKeys = isPlainObject(material) && isPlainObject(material.apiKeys) ? material.apiKeys : {}
    const wp = isPlainObject(material) ? material.wordpressConfig : undefined
    const plainPassword = isPlainObject(wp) && typeof wp.appPassword === 'string' ? wp.appPassword : ''
    await this.adopt(loaded, { keepSecretsWhenAbsent: true })
    const keys = { ...(this.sensitive.aiApiKeys ?? {}) }
    for (const [model, key] of Object.entries(plainKeys)) if (typeof key === 'string' && key) keys[model] = key
    this.sensitive.aiApiKeys = keys
    if (plainPassword) this.sensitive.wordpressAppPassword = plainPassword
    this.showSecretsInDocument()
  }

  exportSensitiveData(): SensitiveData {
    return deepCopy(this.sensitive)
  }

  /** Shallow merge into the snapshot; the caller saves. */
  importSensitiveData(data: SensitiveData): void {
    Object.assign(this.sensitive, deepCopy(data))
    this.withoutAutoSave(() => (this.configRef.value.sensitiveData = deepCopy(this.sensitive) as JsonObject))
    this.showSecretsInDocument()
    this.bumpAccounts()
  }

  /** Whether a sealed section waits that this user cannot open. */
  hasUnopenedSecrets(): boolean {
    return this.heldSealed.length > 0
  }

  /** Drops the sealed sections that cannot be opened, then saves. */
  async discardUnopenedSecrets(): Promise<void> {
    this.heldSealed = []
    await this.saveConfig()
  }

  // ---- events and the current drive -----------------------------------

  on(event: string, listener: ConfigEventListener): void {
    const list = this.listeners.get(event) ?? []
    list.push(listener)
    this.listeners.set(event, list)
  }

  off(event: string, listener: ConfigEventListener): void {
    const list = this.listeners.get(event)
    const index = list?.indexOf(listener) ?? -1
    if (list && index >= 0) list.splice(index, 1)
  }

  emit(event: string, payload: unknown): void {
    for (const listener of [...(this.listeners.get(event) ?? [])]) {
      try {
        listener(payload)
      } catch (error) {
        console.error('[ConfigService] event listener failed: ' + event, error)
      }
    }
  }

  /** Calls the listener after every account or current-drive change. */
  subscribe(listener: () => void): () => void {
    this.changeListeners.add(listener)
    return () => this.changeListeners.delete(listener)
  }

  private notifyChange(): void {
    for (const listener of [...this.changeListeners]) {
      try {
        listener()
      } catch (error) {
        console.error('[ConfigService] change listener failed:', error)
      }
    }
  }

  private bumpAccounts(): void {
    this.accountStateVersion.value++
    this.notifyChange()
  }

  get currentDiskType(): DiskType {
    return this.getCurrentDiskType()
  }

  getCurrentDiskType(): DiskType {
    let stored: string | null = null
    try {
      stored = this.storage?.getItem(SELECTED_DISK_KEY) ?? null
    } catch {
      stored = null
    }
    if (isDiskType(stored) && stored !== this.currentDisk.value) this.currentDisk.value = stored
    return this.currentDisk.value
  }

  setCurrentDiskType(disk: DiskType): void {
    if (!isDiskType(disk)) return
    const oldType = this.getCurrentDiskType()
    this.currentDisk.value = disk
    try {
      this.storage?.setItem(SELECTED_DISK_KEY, disk)
    } catch (error) {
      console.warn('[ConfigService] 保存当前网盘失败:', error)
    }
    this.emit('disk:switch', { diskType: disk, oldType })
    this.notifyChange()
  }

  switchDisk(disk: DiskType): void {
    this.setCurrentDiskType(disk)
  }

  // ---- account slots --------------------------------------------------

  private ensureAccounts(): MultiAccounts {
    if (!isPlainObject(this.sensitive.multiAccounts)) this.sensitive.multiAccounts = emptyMultiAccounts()
    const accounts = this.sensitive.multiAccounts as Partial<MultiAccounts>
    for (const disk of DISK_TYPES) {
      if (!validDiskEntry(accounts[disk])) accounts[disk] = repairDiskAccounts(accounts[disk])
    }
    return accounts as MultiAccounts
  }

  private diskAccounts(disk: DiskType): DiskAccounts {
    void this.accountStateVersion.value
    return this.ensureAccounts()[disk]
  }

  private findSlot(disk: DiskType, slotId: number): ConfigAccountSlot {
    const slot = this.diskAccounts(disk).slots.find((s) => s.slotId === slotId)
    if (!slot) throw new Error(`账号${slotId}不存在`)
    return slot
  }

  private slotOrActive(disk: DiskType, slotId?: number): ConfigAccountSlot | null {
    const id = typeof slotId === 'number' ? slotId : this.getActiveSlotId(disk)
    return this.getSlotCredentials(disk, id)
  }

  getMultiAccounts(): MultiAccounts {
    void this.accountStateVersion.value
    return this.ensureAccounts()
  }

  getAllSlots(disk: DiskType): AccountSlot[] {
    return this.diskAccounts(disk).slots as AccountSlot[]
  }

  getSlotCredentials(disk: DiskType, slotId: number): AccountSlot | null {
    return (this.diskAccounts(disk).slots.find((s) => s.slotId === slotId) ?? null) as AccountSlot | null
  }

  getActiveSlotId(disk: DiskType): number {
    return this.diskAccounts(disk).activeSlotId
  }

  getActiveSlotCredentials(disk: DiskType): AccountSlot | null {
    return this.getSlotCredentials(disk, this.getActiveSlotId(disk))
  }

  getActiveSlot(disk: DiskType): AccountSlot | null {
    return this.getActiveSlotCredentials(disk)
  }

  hasAnySlotLoggedIn(disk: DiskType): boolean {
    return this.diskAccounts(disk).slots.some((s) => s.isLoggedIn)
  }

  isDiskLoggedIn(disk: DiskType): boolean {
    return this.hasAnySlotLoggedIn(disk)
  }

  hasLoggedInAccounts(disk: DiskType): boolean {
    return this.hasAnySlotLoggedIn(disk)
  }

  isAnyDiskLoggedIn(): boolean {
    return DISK_TYPES.some((disk) => this.hasAnySlotLoggedIn(disk))
  }

  getLoggedInSlotCount(disk: DiskType): number {
    return this.diskAccounts(disk).slots.filter((s) => s.isLoggedIn).length
  }

  getDiskCookie(disk: DiskType = this.getCurrentDiskType()): string | null {
    return this.getActiveSlotCredentials(disk)?.cookie || null
  }

  getCurrentDiskCookie(): string | null {
    return this.getDiskCookie(this.getCurrentDiskType())
  }

  getDiskState(disk: DiskType = this.getCurrentDiskType()): DiskStateView {
    const slot = this.getActiveSlotCredentials(disk)
    return {
      isLoggedIn: slot?.isLoggedIn === true,
      userInfo: slot?.userInfo ?? null,
      cookie: slot?.cookie || null,
      lastLoginTime: slot?.lastLoginTime,
    }
  }

  currentDiskState(): DiskStateView {
    return this.getDiskState(this.getCurrentDiskType())
  }

  isCurrentDiskConnected(): boolean {
    return this.getActiveSlotCredentials(this.getCurrentDiskType())?.isLoggedIn === true
  }

  getStats(): Record<DiskType, DiskStats> {
    return Object.fromEntries(
      DISK_TYPES.map((disk) => [
        disk,
        { loggedIn: this.hasAnySlotLoggedIn(disk), slotCount: SLOT_COUNT, activeSlotId: this.getActiveSlotId(disk) },
      ]),
    ) as Record<DiskType, DiskStats>
  }

  /** The active slot id of each drive. */
  get activeSlotIds(): Record<DiskType, number> {
    return Object.fromEntries(DISK_TYPES.map((disk) => [disk, this.getActiveSlotId(disk)])) as Record<DiskType, number>
  }

  /** The active slot id and slot of each drive. */
  get diskStates(): Record<DiskType, { activeSlotId: number; activeSlot: AccountSlot | null }> {
    return Object.fromEntries(
      DISK_TYPES.map((disk) => [disk, { activeSlotId: this.getActiveSlotId(disk), activeSlot: this.getActiveSlotCredentials(disk) }]),
    ) as Record<DiskType, { activeSlotId: number; activeSlot: AccountSlot | null }>
  }

  /** Stores credentials in the slot, saves, and announces it. */
  async saveSlotCredentials(
    disk: DiskType,
    slotId: number,
    cookie: string,
    userInfo?: AccountUserInfo | null,
    tokens?: SlotTokens | null,
  ): Promise<void> {
    await this.waitForInitialization()
    const slot = this.findSlot(disk, slotId)
    const wasSignedIn = slot.isLoggedIn === true
    slot.isLoggedIn = true
    slot.cookie = cookie
    slot.userInfo = userInfo ?? null
    slot.lastLoginTime = new Date().toISOString()
    if (tokens) {
      if (tokens.accessToken !== undefined) slot.accessToken = tokens.accessToken
      if (tokens.refreshToken !== undefined) slot.refreshToken = tokens.refreshToken
      if (tokens.deviceId) slot.deviceId = tokens.deviceId
    }
    this.bumpAccounts()
    await this.saveConfig()
    this.emit(wasSignedIn ? 'disk:credential_updated' : 'disk:slot_login', { diskType: disk, slotId })
  }

  async clearSlotCredentials(disk: DiskType, slotId: number): Promise<void> {
    const slot = this.findSlot(disk, slotId)
    slot.isLoggedIn = false
    slot.cookie = null
    slot.userInfo = null
    delete slot.lastLoginTime
    delete slot.accessToken
    delete slot.refreshToken
    this.bumpAccounts()
    await this.saveConfig()
    this.emit('disk:slot_logout', { diskType: disk, slotId })
  }

  async setActiveSlot(disk: DiskType, slotId: number): Promise<void> {
    const slot = this.findSlot(disk, slotId)
    if (!slot.isLoggedIn) throw new Error(`账号${slotId}未登录`)
    const accounts = this.diskAccounts(disk)
    const old = accounts.activeSlotId
    accounts.activeSlotId = slotId
    this.bumpAccounts()
    await this.saveConfig()
    if (old !== slotId) this.emit('disk:slot_switch', { diskType: disk, slotId })
  }

  switchActiveSlot(disk: DiskType, slotId: number): Promise<void> {
    return this.setActiveSlot(disk, slotId)
  }

  /** Signs the cookie into the first free slot and makes it active. */
  async addAccount(disk: DiskType, cookie: string): Promise<AddAccountResult> {
    try {
      await this.waitForInitialization()
      const free = this.diskAccounts(disk).slots.find((s) => !s.isLoggedIn)
      if (!free) return { success: false, error: '没有空闲账号位，请先退出一个账号' }
      let user: AccountUserInfo | null
      try {
        user = await lookUpUser(lookupKindOf(disk), cookie)
      } catch {
        return { success: false, error: 'Cookie无效或已过期' }
      }
      await this.saveSlotCredentials(disk, free.slotId, cookie, user)
      await this.setActiveSlot(disk, free.slotId)
      return { success: true, slotId: free.slotId }
    } catch (error) {
      return { success: false, error: messageOf(error) || '添加账号失败' }
    }
  }

  /** Clears the slot; an active slot hands over to the first other signed-in one. */
  async logoutFromSlot(disk: DiskType, slotId: number): Promise<void> {
    const accounts = this.diskAccounts(disk)
    const wasActive = accounts.activeSlotId === slotId
    await this.clearSlotCredentials(disk, slotId)
    if (!wasActive) return
    const other = this.diskAccounts(disk).slots.find((s) => s.isLoggedIn && s.slotId !== slotId)
    if (other) {
      await this.setActiveSlot(disk, other.slotId)
      return
    }
    this.diskAccounts(disk).activeSlotId = 1
    this.bumpAccounts()
    await this.clearDiskCredentials(disk)
  }

  async removeAccount(disk: DiskType, slotId: number): Promise<{ success: true } | { success: false; error: string }> {
    try {
      await this.logoutFromSlot(disk, slotId)
      return { success: true }
    } catch (error) {
      return { success: false, error: messageOf(error) || '移除账号失败' }
    }
  }

  async clearAllSlots(disk: DiskType): Promise<void> {
    const accounts = this.diskAccounts(disk)
    accounts.slots = Array.from({ length: SLOT_COUNT }, (_, i) => emptySlot(i + 1))
    accounts.activeSlotId = 1
    this.bumpAccounts()
    await this.saveConfig()
  }

  // ---- token and cookie renewal ---------------------------------------

  getBaiduOfficialToken(slotId?: number): { accessToken: string; refreshToken: string } | null {
    const slot = this.slotOrActive('baidu', slotId)
    if (!slot?.accessToken) return null
    return { accessToken: slot.accessToken, refreshToken: slot.refreshToken ?? '' }
  }

  getBaiduCredentialStatus(slotId?: number): { hasCookie: boolean; hasToken: boolean } {
    const slot = this.slotOrActive('baidu', slotId)
    return { hasCookie: !!slot?.cookie?.includes('BDUSS'), hasToken: !!slot?.accessToken }
  }

  async refreshBaiduOfficialToken(slotId?: number): Promise<string | null> {
    const slot = this.slotOrActive('baidu', slotId)
    const id = slot?.slotId ?? slotId
    try {
      if (!slot?.refreshToken) return null
      const reply = await invoke<Record<string, unknown> | null>('baidu_oauth_refresh_token', { refreshToken: slot.refreshToken })
      const accessToken = reply?.access_token
      if (!reply?.success || typeof accessToken !== 'string' || !accessToken) return null
      const refreshToken = typeof reply.refresh_token === 'string' && reply.refresh_token ? reply.refresh_token : slot.refreshToken
      await this.saveSlotCredentials('baidu', slot.slotId, slot.cookie ?? '', slot.userInfo, { accessToken, refreshToken })
      return accessToken
    } catch (error) {
      console.warn(`[ConfigService] 百度账号${id} 开放平台 token 刷新失败:`, messageOf(error) || error)
      return null
    }
  }

  async refreshBaiduStokenByBduss(slotId?: number): Promise<boolean> {
    const slot = this.slotOrActive('baidu', slotId)
    if (!slot?.cookie) return false
    const bduss = bdussValue(slot.cookie).trim()
    if (!bduss) return false
    try {
      const cookie = await invoke<unknown>('baidu_complete_cookie_from_bduss', { bduss })
      if (typeof cookie !== 'string' || !cookie.includes('BDUSS=') || !cookie.includes('STOKEN=')) return false
      const tokens = slot.accessToken ? { accessToken: slot.accessToken, refreshToken: slot.refreshToken } : undefined
      await this.saveSlotCredentials('baidu', slot.slotId, cookie, slot.userInfo, tokens)
      console.log(`[ConfigService] 百度账号${slot.slotId} STOKEN 已用 BDUSS 刷新`)
      return true
    } catch (error) {
      console.warn(`[ConfigService] 百度账号${slot.slotId} STOKEN 刷新失败:`, messageOf(error) || error)
      return false
    }
  }

  /** Every signed-in Baidu slot with a cookie, one after another; never rejects. */
  async refreshAllBaiduStoken(): Promise<void> {
    for (const slot of [...this.getAllSlots('baidu')]) {
      if (!slot.isLoggedIn || !slot.cookie) continue
      await this.refreshBaiduStokenByBduss(slot.slotId)
    }
  }

  async refreshXunleiToken(slotId?: number): Promise<string | null> {
    const slot = this.slotOrActive('xunlei', slotId)
    if (!slot) return null
    try {
      const credential = parseXunleiCredential(slot.cookie)
      if (!credential) return null
      const refreshToken = credential.refreshToken || slot.refreshToken
      if (!refreshToken) return null
      const text = await invoke<unknown>('xunlei_refresh_token', { refreshToken })
      const reply: unknown = typeof text === 'string' ? JSON.parse(text) : text
      const accessToken = isPlainObject(reply) ? reply.access_token : undefined
      if (typeof accessToken !== 'string' || !accessToken) return null
      const replyRefresh = isPlainObject(reply) ? reply.refresh_token : undefined
      const next = {
        accessToken,
        refreshToken: typeof replyRefresh === 'string' && replyRefresh ? replyRefresh : refreshToken,
        deviceId: credential.deviceId || slot.deviceId || '',
        userId: credential.userId || '',
      }
      await this.saveSlotCredentials('xunlei', slot.slotId, JSON.stringify(next), slot.userInfo, {
        accessToken: next.accessToken,
        refreshToken: next.refreshToken,
        deviceId: next.deviceId,
      })
      console.log(`[ConfigService] 迅雷账号${slot.slotId} token 已用 refresh_token 刷新`)
      return accessToken
    } catch (error) {
      console.warn(`[ConfigService] 迅雷账号${slot.slotId} token 刷新失败:`, messageOf(error) || error)
      return null
    }
  }

  /** Every signed-in Xunlei slot with a cookie, one after another; never rejects. */
  async refreshAllXunleiToken(): Promise<void> {
    for (const slot of [...this.getAllSlots('xunlei')]) {
      if (!slot.isLoggedIn || !slot.cookie) continue
      await this.refreshXunleiToken(slot.slotId)
    }
  }

  /** Keeps a cookie the HTTP client renewed in the slot it belongs to. */
  async absorbRefreshedCookie(cookie: string): Promise<void> {
    try {
      if (typeof cookie !== 'string' || !cookie) return
      const pus = cookieValue(cookie, '__pus')
      const bduss = cookieValue(cookie, 'BDUSS')
      let slot: ConfigAccountSlot | undefined
      if (pus) slot = this.diskAccounts('quark').slots.find((s) => s.cookie && cookieValue(s.cookie, '__pus') === pus)
      if (!slot && bduss) slot = this.diskAccounts('baidu').slots.find((s) => s.cookie && cookieValue(s.cookie, 'BDUSS') === bduss)
      if (!slot || slot.cookie === cookie) return
      slot.cookie = cookie
      await this.saveConfig()
    } catch (error) {
      console.warn('[ConfigService] 回收续期 cookie 失败:', messageOf(error) || error)
    }
  }

  // ---- the older one-account form -------------------------------------

  private legacyRecords(): Partial<Record<DiskType, DiskCredential>> {
    if (!isPlainObject(this.sensitive.diskCredentials)) this.sensitive.diskCredentials = {}
    return this.sensitive.diskCredentials as Partial<Record<DiskType, DiskCredential>>
  }

  async saveDiskCredentials(disk: DiskType, cookie: string, userInfo?: AccountUserInfo | null, tokens?: SlotTokens | null): Promise<void> {
    await this.waitForInitialization()
    const record: DiskCredential = { cookie, userInfo: userInfo ?? {}, lastLoginTime: new Date().toISOString() }
    if (tokens) {
      if (tokens.accessToken !== undefined) record.accessToken = tokens.accessToken
      if (tokens.refreshToken !== undefined) record.refreshToken = tokens.refreshToken
    }
    this.legacyRecords()[disk] = record
    await this.saveConfig()
  }

  getDiskCredentials(disk: DiskType): DiskCredential | null {
    if (!this.isInitialized) {
      console.log('[ConfigService] 配置服务尚未初始化，尝试等待初始化完成')
      return null
    }
    void this.accountStateVersion.value
    return this.sensitive.diskCredentials?.[disk] ?? null
  }

  hasDiskCredentials(disk: DiskType): boolean {
    return !!this.getDiskCredentials(disk)?.cookie
  }

  async clearDiskCredentials(disk: DiskType): Promise<void> {
    const records = this.sensitive.diskCredentials
    if (!records || !records[disk]) return
    delete records[disk]
    if (!records.quark && !records.baidu) delete this.sensitive.diskCredentials
    await this.saveConfig()
  }

  async login(disk: DiskType, cookie: string, userInfo?: AccountUserInfo | null): Promise<{ success: true } | { success: false; error: string }> {
    try {
      const value = disk === 'baidu' ? baiduLoginCookie(cookie) : cookie
      let user = userInfo ?? null
      if (!user) {
        try {
          user = await lookUpUser(lookupKindOf(disk), value)
        } catch (error) {
          console.warn('[ConfigService] 获取用户信息失败:', messageOf(error) || error)
        }
      }
      await this.saveDiskCredentials(disk, value, user)
      this.bumpAccounts()
      this.emit('disk:login', { diskType: disk, slotId: this.getActiveSlotId(disk) })
      return { success: true }
    } catch (error) {
      return { success: false, error: messageOf(error) || '登录失败' }
    }
  }

  async logoutDisks(disks: DiskType[]): Promise<void> {
    for (const disk of disks) await this.clearDiskCredentials(disk)
    this.bumpAccounts()
    for (const disk of disks) this.emit('disk:logout', { diskType: disk })
  }

  async logout(disk?: DiskType): Promise<{ success: true } | { success: false; error: string }> {
    try {
      await this.logoutDisks(disk ? [disk] : [...DISK_TYPES])
      return { success: true }
    } catch (error) {
      return { success: false, error: messageOf(error) || '操作失败' }
    }
  }
}

/** The facade the drive clients use for the older one-account records. */
export const CredentialStorage = {
  initialize: () => ConfigService.getInstance().waitForInitialization(),
  getDiskCredentials(disk: DiskType): { cookie: string; userInfo: AccountUserInfo } | null {
    const record = ConfigService.getInstance().getDiskCredentials(disk)
    return record?.cookie ? { cookie: record.cookie, userInfo: record.userInfo } : null
  },
  saveDiskCredentials({ type, cookie, userInfo }: { type: DiskType; cookie: string; userInfo?: AccountUserInfo | null }) {
    return ConfigService.getInstance().saveDiskCredentials(type, cookie, userInfo)
  },
  clearDiskCredentials: (disk: DiskType) => ConfigService.getInstance().clearDiskCredentials(disk),
  hasDiskCredentials: (disk: DiskType) => ConfigService.getInstance().hasDiskCredentials(disk),
  /** Reads the file again; true unless that throws. */
  async verifyIntegrity(): Promise<boolean> {
    try {
      await readJsonFile(ConfigService.getInstance().getConfigFilePath())
      return true
    } catch {
      return false
    }
  },
}
