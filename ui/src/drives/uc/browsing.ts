// How the file browser works on UC: 50 entries a page; the browser client
// itself creates folders and shares, the pass code set after the share.
import { fidBrowsing, fidSharePeriod } from '../common/fid/browsing'
import type { ShareAnswer } from '../contract'
import { UcFileBrowserService } from './client'

export const ucBrowsing = fidBrowsing({
  pageSize: 50,
  client: (cookie) => new UcFileBrowserService(cookie),
  async createFolder(slot, client, parentFid, name) {
    if (!slot.cookie) return { success: false, error: '请先登录UC网盘' }
    const made = await client.createFolder(parentFid, name)
    return made.success ? { success: true } : made
  },
  async share(_cookie, client, entry, settings): Promise<ShareAnswer> {
    const created = await client.createShare([entry.id], entry.name, fidSharePeriod(settings))
    if (!created.success) return { success: false, error: created.error, message: created.error }
    if (!settings.password) return { success: true, shareUrl: created.shareUrl, sharePassword: '', message: entry.name }
    // A pass code that could not be set leaves the share open, under its first link.
    const withCode = await client.setSharePassword(created.shareId, settings.password)
    if (!withCode.success) return { success: true, shareUrl: created.shareUrl, sharePassword: '', message: entry.name }
    return { success: true, shareUrl: withCode.shareUrl || created.shareUrl, sharePassword: settings.password, message: entry.name }
  },
  missingShareCookie: '未找到UC网盘 Cookie',
})
