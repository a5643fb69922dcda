// The one way to reach the page's configuration store.
import type { DiskType } from './driveIds'
import { createMemoryAccountSource, setAccountSource } from './accountSource'
import { type AccountUserInfo } from './diskTypes'
import { ConfigService } from './ConfigService'
import { readJsonFile } from './files'
import type { ConfigServiceLike } from './types'

let installed: ConfigServiceLike | null = null

/**
 * The page's configuration store: the installed one, else the real store,
 * created (and its initialisation started) on first use.
 *
 * A test double installed with `installConfigService` stands in only for
 * what `ConfigServiceLike` names; code reached in such a test reads no more.
 */
export function getConfigService(): ConfigService {
  if (!installed) installConfigService(new ConfigService())
  return installed as ConfigService
}

/** Makes `store` the page's configuration store, also for the shared account views. */
export function installConfigService(store: ConfigServiceLike): void {
  installed = store
  setAccountSource(store)
}

/** Forgets the installed store (disposing a real one); for tests. */
export function resetConfigServiceForTests(): void {
  if (installed instanceof ConfigService) installed.dispose()
  installed = null
  setAccountSource(createMemoryAccountSource())
}

/** The facade the drive clients use for the older one-account records. */
export const CredentialStorage = {
  initialize: () => getConfigService().waitForInitialization(),
  getDiskCredentials(disk: DiskType): { cookie: string; userInfo: AccountUserInfo } | null {
    const record = getConfigService().getDiskCredentials(disk)
    return record?.cookie ? { cookie: record.cookie, userInfo: record.userInfo } : null
  },
  saveDiskCredentials({ type, cookie, userInfo }: { type: DiskType; cookie: string; userInfo?: AccountUserInfo | null }) {
    return getConfigService().saveDiskCredentials(type, cookie, userInfo)
  },
  clearDiskCredentials: (disk: DiskType) => getConfigService().clearDiskCredentials(disk),
  hasDiskCredentials: (disk: DiskType) => getConfigService().hasDiskCredentials(disk),
  /** Reads the file again; true unless that throws. */
  async verifyIntegrity(): Promise<boolean> {
    try {
      await readJsonFile(getConfigService().getConfigFilePath())
      return true
    } catch {
      return false
    }
  },
}
