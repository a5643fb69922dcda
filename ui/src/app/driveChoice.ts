// The drive the application starts on.
import { DEFAULT_DISK, isDiskType, type DiskType } from '../config/driveIds'
import { hasCapability, driveModules } from '../drives/registry'
import { SELECTED_DISK_KEY } from '../config/ConfigService'
import { type ConfigServiceLike } from '../config/types'
import { readStoredText } from '../bridge/storage'

/**
 * Among the drives preferred at start: the stored drive stays when it is
 * one of them with a signed-in slot; otherwise the one of them that alone
 * has a signed-in slot wins; otherwise the stored drive stays. Nothing
 * stored, or a value that is no drive id, counts as the default drive.
 */
export function chooseStartDrive(stored: string | null, hasSignedIn: (disk: DiskType) => boolean): DiskType {
  const start: DiskType = isDiskType(stored) ? stored : DEFAULT_DISK
  if (hasCapability(start, 'preferredAtStart') && hasSignedIn(start)) return start
  const preferred = driveModules().filter((module) => module.capabilities.includes('preferredAtStart'))
  const signedIn = preferred.filter((module) => hasSignedIn(module.id))
  return signedIn.length === 1 ? signedIn[0].id : start
}

/** Waits for the configuration, then makes the chosen drive current; never rejects. */
export async function applyStartDrive(
  config: ConfigServiceLike,
  storage?: Pick<Storage, 'getItem'>,
): Promise<void> {
  try {
    await config.waitForInitialization()
    const choice = chooseStartDrive(readStoredText(SELECTED_DISK_KEY, storage), (disk) => config.hasAnySlotLoggedIn(disk))
    config.setCurrentDiskType(choice)
    console.log('🔧 [Main] 智能选择网盘: ' + choice)
  } catch (error) {
    console.error('❌ [Main] 智能网盘选择失败:', error)
  }
}
