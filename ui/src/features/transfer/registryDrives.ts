// The file transfer page's way to the drives: the registry's save services
// and file browsers for the active accounts, the Baidu sign-in prompt, and
// the core's Xunlei save command.
import { getDiskService, getQuarkFileBrowserService } from '../../drives/serviceFactory'
import { command } from '../../bridge/commands'
import { getConfigService } from '../../config/access'
import type { BaiduSaveService, FidSaveService, TransferDrives } from './fileTransferRun'
import { ensureBaiduCookie } from '../../transfer/driveAccess'

export function registryTransferDrives(): TransferDrives {
  const config = getConfigService()
  const cookie = (drive: Parameters<TransferDrives['cookie']>[0]) => config.getSlotCredentials(drive, config.getActiveSlotId(drive))?.cookie || null
  return {
    signedIn: (drive) => config.hasAnySlotLoggedIn(drive),
    cookie,
    fidService: async (drive) => (await getDiskService(drive, 'transfer')) as FidSaveService | null,
    baiduService: async () => (await getDiskService('baidu', 'transfer')) as unknown as BaiduSaveService | null,
    folderId: async (drive, path) => {
      const browser = drive === 'quark' ? await getQuarkFileBrowserService(cookie('quark') ?? undefined) : await getDiskService('uc', 'fileBrowser')
      if (!browser) throw new Error('文件浏览服务不可用')
      return browser.getFolderFidByPath(path)
    },
    ensureBaiduCookie: (reason) => ensureBaiduCookie(reason),
    xunleiTransfer: (args) => command('xunlei_transfer', { ...args }),
  }
}
