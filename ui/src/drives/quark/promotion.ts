// The promotion page on Quark: a foreign share is saved into the user's own
// drive and shared again first, then the core paints (or captures) the
// picture of the link in use.
import { type PromotionImageReply } from '../../bridge/commands'
import { command } from './commands'
import { endpoint } from '../../bridge/endpoints'
import { messageOf } from '../../bridge/errors'
import { quarkWebHost } from './links'
import {
  CANCELLED,
  PROMOTION_FOLDER,
  promotionFiles,
  pwdOf,
  type DrivePromotion,
  type PromotionDriveContext,
  type PromotionPicture,
  type PromotionPictureOutput,
  type PromotionPictureRequest,
} from '../promotionContract'
import { QuarkTransferService } from './client'

const NO_ACCOUNT = '请先登录夸克网盘'

const detects = (link: string): boolean => link.includes(`${quarkWebHost()}/s/`)

const failed = (message: string): PromotionPictureOutput => ({ ok: false, result: { success: false, message }, error: message })

/** The core's rejection text as the page shows it. */
function rejectionText(text: string): string {
  if (text.includes('Connection refused')) return '无法连接到图片生成服务，请检查后端是否启动'
  if (text.includes('timeout')) return '生成超时，请稍后重试'
  if (text.includes('Cookie')) return 'Cookie无效或已过期，请重新配置'
  if (text.includes('分享链接')) return '分享链接无效或已失效'
  return text
}

/** One `generate_promotion_image` call; a stop meanwhile discards the reply. */
export async function callPromotionImage(
  request: PromotionPictureRequest & { extractCode: string; cookie: string },
  signal?: AbortSignal,
): Promise<PromotionPicture> {
  if (signal?.aborted) return { success: false, message: CANCELLED }
  const link = request.shareLink.trim()
  if (link === '') return { success: false, message: '分享链接不能为空' }
  if (!detects(link)) return { success: false, message: '请输入有效的夸克网盘分享链接' }
  try {
    const reply: PromotionImageReply = await command('generate_promotion_image', {
      shareLink: link,
      extractCode: request.extractCode || pwdOf(link),
      enableWatermark: request.enableWatermark,
      watermarkText: request.watermarkText || '',
      theme: request.theme || 'default',
      cookie: request.cookie || '',
      edgeConfig: request.edgeConfig,
    })
    if (signal?.aborted) return { success: false, message: CANCELLED }
    const { files: listed, ...fields } = reply
    const result: PromotionPicture = { ...fields, success: reply.success === true, message: reply.message ?? '' }
    if (result.imagePath === undefined && reply.image_path !== undefined) result.imagePath = reply.image_path
    if (result.imageInfo === undefined && reply.image_info !== undefined) result.imageInfo = reply.image_info
    if (result.imageBase64 === undefined && reply.image_base64 !== undefined) result.imageBase64 = reply.image_base64
    const files = promotionFiles(listed)
    if (files) result.files = files
    if (result.success && !reply.image_path) console.warn('[Promotion][Generation] picture answered without image_path')
    return result
  } catch (error) {
    if (signal?.aborted) return { success: false, message: CANCELLED }
    return { success: false, message: `生成失败: ${rejectionText(messageOf(error))}` }
  }
}

/** The link to promote: the given one for the user's own share, else the user's re-share of it. */
async function ownLink(link: string, context: PromotionDriveContext): Promise<string> {
  const transfer = new QuarkTransferService(context.cookie)
  const info = await transfer.getShareInfo(link)
  if ((typeof info.is_owner === 'number' ? info.is_owner : 0) === 1) return link
  // Made first, then named by its path: the conversion finds it again the same way for every id form.
  await transfer.createFolderPath(PROMOTION_FOLDER)
  const converted = await context.convert(link, PROMOTION_FOLDER)
  if (!converted) throw new Error('夸克链接转换失败：未获得新分享链接')
  if (!converted.success || !converted.shareUrl) throw new Error(converted.error || '夸克链接转换失败')
  const next = converted.shareUrl
  if (next !== link) context.onShareLink(next)
  return next
}

export const quarkPromotion: DrivePromotion = {
  nativeTheme: 'native_quark',
  nativeThemeLabel: '原生夸克',
  linkLabel: '夸克网盘分享链接',
  get linkPlaceholder() {
    return `https://${quarkWebHost()}/s/abcd1234efgh`
  },
  exampleShareLink: (share) => `${endpoint('quark_pan')}/s/${share}`,
  detects,

  async makePicture(request, context) {
    if (!context.cookie) return failed(NO_ACCOUNT)
    let link = request.shareLink
    try {
      link = await ownLink(link, context)
    } catch (error) {
      return failed(messageOf(error, '夸克链接转换失败'))
    }
    const result = await callPromotionImage(
      { ...request, shareLink: link, extractCode: pwdOf(link), cookie: context.cookie },
      context.signal,
    )
    return { ok: result.success, result, error: result.success ? undefined : result.message, updatedShareLink: link }
  },

  async parseShare(link, context) {
    if (!context.cookie) return { ok: false, error: 'Please log in to Quark first' }
    try {
      const info = await new QuarkTransferService(context.cookie).getShareInfo(link)
      const title = info.title || ''
      if (title === '') return { ok: false, error: 'Failed to parse share link' }
      const files = info.fileList.map((entry) => entry.file_name).filter((name) => typeof name === 'string' && name !== '')
      return { ok: true, title, files }
    } catch (error) {
      return { ok: false, error: messageOf(error, 'Failed to parse share link') }
    }
  },

  async fileListForAi(link, context) {
    if (!context.cookie) return []
    const reply = await command('get_enhanced_file_list_for_ai', { shareLink: link, cookie: context.cookie })
    return Array.isArray(reply) ? reply.filter((name): name is string => typeof name === 'string') : []
  },
}
