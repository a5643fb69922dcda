// The UI's one owner of config.json. This class is the facade the pages
// call; each job sits in a module of its own:
//   documentFile   the file on disk, its backup and an unreadable file
//   sealedSecrets  the secrets snapshot and its sealed section
//   accountStore   the account slots of every drive
//   featureSettings the typed per-feature settings
//   legacyRecords  the older one-account records
//   events         the "disk:*" events and the change notices
// The facade keeps the observable document, autosave, the one-at-a-time
// save, loading and adopting a document, and the current drive.
import { ref, watch, type Ref, type WatchStopHandle } from 'vue'
import { DEFAULT_DISK, isDiskType, type DiskType, DISK_TYPES } from './driveIds'
import { driveAccounts } from './driveAccounts'
import { setCookieRenewalHandler } from '../bridge/http'
import { type AccountSlot, type AccountUserInfo, type AddAccountResult, type SlotCredentialUpdate } from './diskTypes'
import { SLOT_COUNT, type DiskCredential, type MultiAccounts, type SensitiveData } from './accountSlots'
import { AccountStore } from './accountStore'
import { createDefaultConfig, type JsonObject } from './defaults'
import { DocumentFile, describeLoadError } from './documentFile'
import { ConfigEvents } from './events'
import { FeatureSettings, aiMaterialOf, type FeatureName, type FeatureSettingsMap, type SearchMode } from './featureSettings'
import { LegacyRecords } from './legacyRecords'
import { mergeOverDefaults, isPlainObject, normalizeAiMaterial } from './merge'
import { SealedSecrets, hasPlainSecrets, plainSecretsOf, withoutSecrets } from './sealedSecrets'
import type { ConfigDocument, ConfigEventListener, ConfigServiceLike } from './types'
import { messageOf } from '../bridge/errors'

export { CONFIG_FOLDER, CONFIG_FILE, BACKUP_FILE } from './documentFile'
export { HELD_SEALED_KEY } from './sealedSecrets'
export type { ConfigEventListener, SearchMode }

export const SELECTED_DISK_KEY = 'selectedDisk'
export const AUTOSAVE_DELAY_MS = 1000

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

export class ConfigService implements ConfigServiceLike {
  private readonly configRef: Ref<JsonObject> = ref(createDefaultConfig())
  private readonly file = new DocumentFile()
  private readonly secrets = new SealedSecrets()
  private readonly events = new ConfigEvents()
  private readonly settings = new FeatureSettings(() => this.configRef.value)
  private readonly accounts: AccountStore
  private readonly legacy: LegacyRecords

  private readonly storage: Storage | null
  private readonly currentDisk = ref<DiskType>(DEFAULT_DISK)
  /** Raised on every account change; reading slots registers on it. */
  readonly accountStateVersion = this.events.version

  private saveTimeout: ReturnType<typeof setTimeout> | null = null
  private savePromise: Promise<void> | null = null
  private savePending = false
  private suppressAutoSave = false
  private stopAutoSave: WatchStopHandle | null = null
  isInitialized = false
  private readonly initPromise: Promise<void>

  /** Creating the store starts its initialisation; the page reaches its one store through `getConfigService`. */
  constructor(options: ConfigServiceOptions = {}) {
    this.storage = options.storage === undefined ? defaultStorage() : options.storage
    const host = {
      secrets: () => this.secrets.data,
      events: this.events,
      ready: () => this.waitForInitialization(),
      save: () => this.saveConfig(),
    }
    this.accounts = new AccountStore({ ...host, clearLegacy: (disk) => this.legacy.clearDiskCredentials(disk) })
    this.legacy = new LegacyRecords({
      ...host,
      isInitialized: () => this.isInitialized,
      getActiveSlotId: (disk) => this.accounts.getActiveSlotId(disk),
    })
    this.initPromise = this.runInitialization()
  }

  // ---- initialisation -------------------------------------------------

  /** Settles once the first load has finished, well or not; never rejects. */
  waitForInitialization(): Promise<void> {
    return this.initPromise
  }

  private async runInitialization(): Promise<void> {
    try {
      await this.file.locate()
      await this.load()
      this.setupAutoSave()
      setCookieRenewalHandler((cookie, owner) =>
        void this.absorbRefreshedCookie(cookie, owner && isDiskType(owner.disk) ? { disk: owner.disk, slotId: owner.slotId } : null),
      )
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

  private async load(): Promise<void> {
    const read = await this.file.read()
    if (read.kind === 'unusable') {
      this.withoutAutoSave(() => (this.configRef.value = createDefaultConfig()))
      return
    }
    if (read.kind === 'absent') {
      console.log('[ConfigService] config file not found, creating default config')
      this.withoutAutoSave(() => (this.configRef.value = createDefaultConfig()))
      this.secrets.data = {}
      this.accounts.ensure()
      await this.saveQuietly()
      return
    }
    const plain = hasPlainSecrets(read.document)
    const migrated = await this.adopt(read.document, false)
    if (plain) {
      // The first save seals the secrets and moves the plain file into the
      // backup; the second replaces that backup with the sealed version.
      if (await this.saveQuietly()) await this.saveQuietly()
    } else if (migrated) {
      await this.saveQuietly()
    }
  }

  /**
   * Takes a loaded document over: merged over the defaults, the AI material
   * normalised, the secrets opened, the accounts migrated. Resolves true
   * when the account migration wants a save.
   */
  private async adopt(loaded: JsonObject, keepSecretsWhenAbsent: boolean): Promise<boolean> {
    const doc = mergeOverDefaults(createDefaultConfig(), loaded)
    normalizeAiMaterial(aiMaterialOf(doc))
    await this.secrets.adopt(doc, keepSecretsWhenAbsent)
    this.withoutAutoSave(() => (this.configRef.value = doc))
    const migrated = this.accounts.migrateLegacy()
    this.events.accountsChanged()
    return migrated
  }

  // ---- the document ---------------------------------------------------

  getConfig(): ConfigDocument & JsonObject {
    return this.configRef.value as ConfigDocument & JsonObject
  }

  getConfigRef(): Ref<JsonObject> {
    return this.configRef
  }

  getConfigDirectory(): string {
    return this.file.directory
  }

  getConfigFilePath(): string {
    return this.file.file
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

  getFeatureSettings(): JsonObject {
    return this.settings.all()
  }

  /** Shallow merge of `partial` into the feature's entry; autosave writes it. */
  updateFeatureSettings<K extends FeatureName>(feature: K, partial: Partial<FeatureSettingsMap[K]>): void {
    this.settings.update(feature, partial)
  }

  updateRenameSettings(partial: Partial<FeatureSettingsMap['rename']>): void {
    this.settings.update('rename', partial)
  }
  updateAdCleanerSettings(partial: Partial<FeatureSettingsMap['adCleaner']>): void {
    this.settings.update('adCleaner', partial)
  }
  updateFileTransferSettings(partial: Partial<FeatureSettingsMap['fileTransfer']>): void {
    this.settings.update('fileTransfer', partial)
  }
  updateAutoSyncSettings(partial: Partial<FeatureSettingsMap['autoSync']>): void {
    this.settings.update('autoSync', partial)
  }
  /** Also normalises the AI material again. */
  updateAiMaterialSettings(partial: Partial<FeatureSettingsMap['aiMaterial']>): void {
    this.settings.update('aiMaterial', partial)
  }
  updateAdInsertSettings(partial: Partial<FeatureSettingsMap['adInsert']>): void {
    this.settings.update('adInsert', partial)
  }
  updateLinkConvertSettings(partial: Partial<FeatureSettingsMap['linkConvert']>): void {
    this.settings.update('linkConvert', partial)
  }
  updateBatchShareSettings(partial: Partial<FeatureSettingsMap['batchShare']>): void {
    this.settings.update('batchShare', partial)
  }

  async setSearchMode(disk: DiskType, mode: SearchMode): Promise<void> {
    // The mode map starts with every drive that keeps one.
    const initial = () =>
      Object.fromEntries(driveAccounts().searchModeDrives().map((id) => [id, 'current']))
    this.settings.setSearchMode(disk, mode, initial)
    await this.saveConfig()
  }

  getSearchMode(disk: DiskType): SearchMode {
    return this.settings.getSearchMode(disk)
  }

  // ---- autosave and save ----------------------------------------------

  private setupAutoSave(): void {
    this.stopAutoSave?.()
    this.stopAutoSave = watch(
      this.configRef,
      () => {
        if (this.suppressAutoSave) return
        if (this.settings.userPreferences().autoSave !== true) return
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
      if (!this.file.file) throw new Error('配置目录不可用')
      const doc = this.configRef.value
      this.secrets.capture(doc)
      this.withoutAutoSave(() => this.secrets.mirrorInto(doc))
      const persisted = await this.secrets.persistedForm(doc)
      await this.file.write(JSON.stringify(persisted, null, 2))
    } catch (error) {
      console.error('[ConfigService] failed to save config:', messageOf(error) || error)
      throw new Error('配置保存失败')
    }
  }

  /** Back to the defaults, then saved; accounts and other sealed data stay. */
  async reset(): Promise<void> {
    this.secrets.capture(this.configRef.value)
    this.withoutAutoSave(() => {
      this.configRef.value = createDefaultConfig()
      this.secrets.show(this.configRef.value)
    })
    await this.saveConfig()
  }

  /** The document as JSON text without any secret. */
  export(): string {
    return JSON.stringify(withoutSecrets(this.configRef.value), null, 2)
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

  /** Loads config.backup.json; false when there is none or it cannot be used. */
  async restoreBackup(): Promise<boolean> {
    try {
      const value = await this.file.readBackup()
      if (value === null) return false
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
    this.secrets.capture(this.configRef.value)
    const plain = plainSecretsOf(loaded)
    await this.adopt(loaded, true)
    this.secrets.takePlain(plain)
    this.withoutAutoSave(() => this.secrets.show(this.configRef.value))
  }

  exportSensitiveData(): SensitiveData {
    return JSON.parse(JSON.stringify(this.secrets.data)) as SensitiveData
  }

  /** Shallow merge into the snapshot; the caller saves. */
  importSensitiveData(data: SensitiveData): void {
    this.secrets.merge(data)
    this.withoutAutoSave(() => {
      this.secrets.mirrorInto(this.configRef.value)
      this.secrets.show(this.configRef.value)
    })
    this.events.accountsChanged()
  }

  /** Whether a sealed section waits that this user cannot open. */
  hasUnopenedSecrets(): boolean {
    return this.secrets.hasUnopened()
  }

  /** Drops the sealed sections that cannot be opened, then saves. */
  async discardUnopenedSecrets(): Promise<void> {
    this.secrets.discardUnopened()
    await this.saveConfig()
  }

  // ---- events and the current drive -----------------------------------

  on(event: string, listener: ConfigEventListener): void {
    this.events.on(event, listener)
  }

  off(event: string, listener: ConfigEventListener): void {
    this.events.off(event, listener)
  }

  emit(event: string, payload: unknown): void {
    this.events.emit(event, payload)
  }

  /** Calls the listener after every account or current-drive change. */
  subscribe(listener: () => void): () => void {
    return this.events.subscribe(listener)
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
    this.events.emit('disk:switch', { diskType: disk, oldType })
    this.events.notify()
  }

  // ---- account slots --------------------------------------------------

  getMultiAccounts(): MultiAccounts {
    return this.accounts.getMultiAccounts()
  }

  getAllSlots(disk: DiskType): AccountSlot[] {
    return this.accounts.getAllSlots(disk)
  }

  getSlotCredentials(disk: DiskType, slotId: number): AccountSlot | null {
    return this.accounts.getSlotCredentials(disk, slotId)
  }

  getActiveSlotId(disk: DiskType): number {
    return this.accounts.getActiveSlotId(disk)
  }

  getActiveSlotCredentials(disk: DiskType): AccountSlot | null {
    return this.accounts.getActiveSlotCredentials(disk)
  }

  hasAnySlotLoggedIn(disk: DiskType): boolean {
    return this.accounts.hasAnySlotLoggedIn(disk)
  }
  /** Names the pages also use for `hasAnySlotLoggedIn`. */
  isDiskLoggedIn(disk: DiskType): boolean {
    return this.hasAnySlotLoggedIn(disk)
  }
  hasLoggedInAccounts(disk: DiskType): boolean {
    return this.hasAnySlotLoggedIn(disk)
  }

  isAnyDiskLoggedIn(): boolean {
    return DISK_TYPES.some((disk) => this.accounts.hasAnySlotLoggedIn(disk))
  }

  getLoggedInSlotCount(disk: DiskType): number {
    return this.accounts.getLoggedInSlotCount(disk)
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

  /** The current drive's credential view. */
  get currentDiskState(): DiskStateView {
    return this.getDiskState()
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

  saveSlotCredentials(
    disk: DiskType,
    slotId: number,
    cookie: string,
    userInfo?: AccountUserInfo | null,
    credentials?: SlotCredentialUpdate | null,
  ): Promise<void> {
    return this.accounts.saveSlotCredentials(disk, slotId, cookie, userInfo, credentials)
  }

  clearSlotCredentials(disk: DiskType, slotId: number): Promise<void> {
    return this.accounts.clearSlotCredentials(disk, slotId)
  }

  setActiveSlot(disk: DiskType, slotId: number): Promise<void> {
    return this.accounts.setActiveSlot(disk, slotId)
  }
  switchActiveSlot(disk: DiskType, slotId: number): Promise<void> {
    return this.setActiveSlot(disk, slotId)
  }

  addAccount(disk: DiskType, cookie: string): Promise<AddAccountResult> {
    return this.accounts.addAccount(disk, cookie)
  }

  logoutFromSlot(disk: DiskType, slotId: number): Promise<void> {
    return this.accounts.logoutFromSlot(disk, slotId)
  }

  removeAccount(disk: DiskType, slotId: number): Promise<{ success: true } | { success: false; error: string }> {
    return this.accounts.removeAccount(disk, slotId)
  }

  clearAllSlots(disk: DiskType): Promise<void> {
    return this.accounts.clearAllSlots(disk)
  }

  /** Keeps a cookie the HTTP client renewed in the slot it belongs to. */
  absorbRefreshedCookie(cookie: string, owner: { disk: DiskType; slotId: number } | null = null): Promise<void> {
    return this.accounts.absorbRenewedCookie(cookie, owner)
  }

  // ---- the older one-account form -------------------------------------

  saveDiskCredentials(disk: DiskType, cookie: string, userInfo?: AccountUserInfo | null, credentials?: SlotCredentialUpdate | null): Promise<void> {
    return this.legacy.saveDiskCredentials(disk, cookie, userInfo, credentials)
  }

  getDiskCredentials(disk: DiskType): DiskCredential | null {
    return this.legacy.getDiskCredentials(disk)
  }

  hasDiskCredentials(disk: DiskType): boolean {
    return this.legacy.hasDiskCredentials(disk)
  }

  clearDiskCredentials(disk: DiskType): Promise<void> {
    return this.legacy.clearDiskCredentials(disk)
  }

  login(disk: DiskType, cookie: string, userInfo?: AccountUserInfo | null): Promise<{ success: true } | { success: false; error: string }> {
    return this.legacy.login(disk, cookie, userInfo)
  }

  logoutDisks(disks: DiskType[]): Promise<void> {
    return this.legacy.logoutDisks(disks)
  }

  logout(disk?: DiskType): Promise<{ success: true } | { success: false; error: string }> {
    return this.legacy.logout(disk)
  }
}
