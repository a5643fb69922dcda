// How the file browser works on Quark: 100 entries a page; folders are made
// by the registry's transfer service of the slot.
import { fidBrowsing, fidSharePeriod } from '../common/fid/browsing'
import { getDiskService } from '../serviceFactory'
import { QuarkFileBrowserService } from './client'
import { QuarkShareApiService } from './share'

export const quarkBrowsing = fidBrowsing({
  pageSize: 100,
  client: (cookie) => new QuarkFileBrowserService(cookie),
  async createFolder(slot, _client, parentFid, name) {
    const transfer = await getDiskService('quark', 'transfer', false, { slotId: slot.slotId })
    if (!transfer) return { success: false, error: '夸克网盘未就绪，请重新登录' }
    await transfer.createFolder(parentFid, name)
    return { success: true }
  },
  share: (cookie, _client, entry, settings) =>
    new QuarkShareApiService(cookie).shareFile({ fid: entry.id, file_name: entry.name }, {
      passcodeMode: settings.password ? 'custom' : 'none',
      password: settings.password || undefined,
      period: fidSharePeriod(settings),
    }),
  missingShareCookie: '未找到夸克网盘 Cookie',
})
