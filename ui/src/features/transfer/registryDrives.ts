// The file transfer page's way to the drives: the registry's save services
// and file browsers for the accounts active when the run starts (kept for
// the whole run), the Baidu sign-in prompt, and the core's Xunlei save
// command.
import { getDiskService } from '../../drives/serviceFactory'
import { command } from '../../bridge/commands'
import { getConfigService } from '../../config/access'
import { DISK_TYPES, type DiskType } from '../../config/driveIds'
import type { BaiduSaveService, FidSaveService, TransferDrives } from './fileTransferRun'
import { ensureDriveSignedIn } from '../../transfer/driveAccess'

export function registryTransferDrives(): TransferDrives {
  const config = getConfigService()
  const slots = new Map(DISK_TYPES.map((drive) => [drive, config.getActiveSlotId(drive)]))
  const slot = (drive: DiskType) => slots.get(drive) ?? config.getActiveSlotId(drive)
  const cookie = (drive: DiskType) => config.getSlotCredentials(drive, slot(drive))?.cookie || null
  return {
    signedIn: (drive) => config.hasAnySlotLoggedIn(drive),
    slot,
    cookie,
    fidService: async (drive) => (await getDiskService(drive, 'transfer', false, { slotId: slot(drive) })) as FidSaveService | null,
    baiduService: async () => (await getDiskService('baidu', 'transfer', false, { slotId: slot('baidu') })) as unknown as BaiduSaveService | null,
    folderId: async (drive, path) => {
      const browser = await getDiskService(drive, 'fileBrowser', false, { slotId: slot(drive) })
      if (!browser) throw new Error('文件浏览服务不可用')
      return browser.getFolderFidByPath(path)
    },
    ensureBaiduCookie: (reason) => ensureDriveSignedIn('baidu', reason),
    xunleiTransfer: (args) => command('xunlei_transfer', { ...args }),
  }
}
