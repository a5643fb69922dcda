// The file transfer page's way to the drives: the registry's save services
// and file browsers for the accounts active when the run starts (kept for
// the whole run), the drives' sign-in prompts, and the core's save of a
// token drive.
import { getDiskService } from '../../drives/serviceFactory'
import { driveModule } from '../../drives/registry'
import { getConfigService } from '../../config/access'
import { DISK_TYPES, type DiskType } from '../../config/driveIds'
import type { FidSaveService, TransferDrives } from './fileTransferRun'
import { ensureDriveSignedIn } from '../../transfer/crossDrive/driveAccess'

export function registryTransferDrives(): TransferDrives {
  const config = getConfigService()
  const slots = new Map(DISK_TYPES.map((drive) => [drive, config.getActiveSlotId(drive)]))
  const slot = (drive: DiskType) => slots.get(drive) ?? config.getActiveSlotId(drive)
  const cookie = (drive: DiskType) => config.getSlotCredentials(drive, slot(drive))?.cookie || null
  const browser = async (drive: DiskType) => {
    const found = await getDiskService(drive, 'fileBrowser', false, { slotId: slot(drive) })
    if (!found) throw new Error('文件浏览服务不可用')
    return found
  }
  return {
    signedIn: (drive) => config.hasAnySlotLoggedIn(drive),
    slot,
    cookie,
    fidService: async (drive) => (await getDiskService(drive, 'transfer', false, { slotId: slot(drive) })) as FidSaveService | null,
    recordService: (drive) => getDiskService(drive, 'recordTransfer', false, { slotId: slot(drive) }),
    folderId: async (drive, path) => (await browser(drive)).getFolderFidByPath(path),
    folderNames: async (drive, folder) => (await (await browser(drive)).getAllFolderContent(folder, false)).map((entry) => entry.name),
    ensureSignedIn: (reason, drive) => ensureDriveSignedIn(drive, reason),
    tokenTransfer: async (args, drive) => {
      const save = driveModule(drive).tokenShareSave
      if (!save) throw new Error('转存服务初始化失败')
      return save(args)
    },
  }
}
