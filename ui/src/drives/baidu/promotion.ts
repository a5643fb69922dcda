// The promotion page on Baidu: the picture through the Baidu promotion
// service (loaded on first use), the text-only parse with the share parser,
// and the re-share of a foreign share before its link goes into the AI text.
import { endpoint, endpointHostPort } from '../../bridge/endpoints'
import { escapeRegExp } from '../common/linkText'
import { PROMOTION_FOLDER, pwdOf, type DrivePromotion, type PromotionPictureOutput } from '../promotionContract'
import { BaiduShareParser } from './shareParser'
import { BaiduTransferService } from './shareTransfer'
import { text } from '../../bridge/json'

const failed = (message: string): PromotionPictureOutput => ({ ok: false, result: { success: false, message }, error: message })

// The drive answers its share links on both of its web host names.
const HOST_ROLES = ['baidu_pan', 'baidu_pan_yun'] as const
const hostAlternatives = () => HOST_ROLES.map((role) => escapeRegExp(endpointHostPort(role))).join('|')
const linkPattern = () => new RegExp(`(${hostAlternatives()})/(s|share)/`, 'i')

/** The link on the drive's main web host, which the share reader and the picture command take. */
function onWebHost(link: string): string {
  return link.replace(new RegExp(`^(https?://)(${hostAlternatives()})(?=/)`, 'i'), `$1${endpointHostPort('baidu_pan')}`)
}

const PWD_REQUIRED = '百度网盘分享链接必须包含提取码（?pwd=xxxx）'


export const baiduPromotion: DrivePromotion = {
  nativeTheme: 'native_baidu',
  nativeThemeLabel: '原生百度',
  explorerStyles: false,
  linkLabel: '百度网盘分享链接',
  exampleShareLink: (share, code) => `${endpoint('baidu_pan')}/s/${share}${code ? `?pwd=${code}` : ''}`,
  get linkPlaceholder() {
    return `https://${endpointHostPort('baidu_pan')}/s/1AbCdEfGhIjKlMn?pwd=abcd`
  },
  signInRefused: '已取消：解析百度分享需要登录百度网盘',
  detects: (link) => linkPattern().test(link),
  pictureLinkProblem: (link) => (pwdOf(link) === '' ? PWD_REQUIRED : undefined),

  async makePicture(request, context) {
    if (!context.cookie) return failed('请先登录百度网盘')
    const service = await import('./promotionImage')
    const shareLink = onWebHost(request.shareLink)
    if (!service.BaiduShareParserService.isValidBaiduShareUrl(shareLink)) return failed('请输入有效的百度网盘分享链接')
    const extractCode = pwdOf(shareLink)
    if (extractCode === '') return failed(PWD_REQUIRED)
    const answer = await service.generateBaiduPromotionImage(
      {
        shareLink,
        extractCode,
        enableWatermark: request.enableWatermark,
        watermarkText: request.watermarkText,
        theme: request.theme,
        edgeConfig: request.edgeConfig,
      },
      context.signal,
    )
    if (!answer.success) return failed(answer.message)
    if (answer.finalShareLink && answer.finalShareLink !== shareLink) context.onShareLink(answer.finalShareLink)
    const result = {
      success: true,
      message: answer.message,
      imagePath: answer.imagePath,
      imageBase64: answer.imageBase64,
      title: answer.title,
      files: answer.files ?? [],
    }
    return { ok: true, result }
  },

  async parseShare(link) {
    try {
      const code = pwdOf(link)
      const parsed = await new BaiduShareParser().parseShareLink({ shareUrl: onWebHost(link), extractCode: code || undefined })
      if (!parsed.success) return { ok: false, error: parsed.message || 'Failed to parse share link' }
      const title = parsed.title || parsed.filename || ''
      if (title === '') return { ok: false, error: 'Failed to parse share link' }
      const { shareid, user_id, fs_id_list, filename, files, items, split, success, message } = parsed
      return { ok: true, title, files, details: { shareid, user_id, fs_id_list, filename, title: parsed.title, files, items, split, success, message } }
    } catch (error) {
      return { ok: false, error: (error instanceof Error && error.message) || 'Failed to parse share link' }
    }
  },

  async reshareTarget(result, context) {
    if (!context.cookie) return undefined
    // Results kept by older versions name the details `_baiduShareInfo`.
    const details = (result.shareDetails ?? result._baiduShareInfo) as Record<string, unknown> | undefined
    const owner = text(details?.user_id)
    const user = text(context.user?.uk)
    if (owner === '' || user === '' || owner === user) return undefined
    // A save into a folder the drive does not have is refused.
    const made = await new BaiduTransferService(context.cookie).createDirectory(PROMOTION_FOLDER)
    if (!made.success) throw new Error(made.error || '创建文件夹失败')
    return PROMOTION_FOLDER
  },
}
