// The drive the application starts on.
import { isDiskType, type DiskType } from '../services'
import { SELECTED_DISK_KEY, type ConfigServiceLike } from '../neighbours'
import { readStoredText } from '../storage'

/**
 * The stored drive stays when it is Quark or Baidu with a signed-in slot;
 * otherwise the one of Quark and Baidu that alone has a signed-in slot wins;
 * otherwise the stored drive stays. Nothing stored, or a value that is no
 * drive id, counts as Quark.
 */
export function chooseStartDrive(stored: string | null, hasSignedIn: (disk: DiskType) => boolean): DiskType {
  const start: DiskType = isDiskType(stored) ? stored : 'quark'
  if ((start === 'quark' || start === 'baidu') && hasSignedIn(start)) return start
  const baidu = hasSignedIn('baidu')
  const quark = hasSignedIn('quark')
  if (baidu && !quark) return 'baidu'
  if (quark && !baidu) return 'quark'
  return start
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
