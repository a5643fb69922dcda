// The Baidu promotion picture in two halves: the page's own share parser
// reads the share, the core's `generate_baidu_promotion_image` renders the
// list (or captures the share page). Loaded on first use.
import { type PromotionImageReply } from '../../bridge/commands'
import { command } from './commands'
import { getIpc } from '../../bridge/ipc'
import { messageOf } from '../../bridge/errors'
import { CANCELLED, type PromotionFile } from '../promotionContract'
import { BaiduShareParser, type ParserOptions, type ShareParseResult } from './shareParser'

export { BaiduShareParser as BaiduShareParserService }

export interface BaiduPromotionOptions {
  shareLink: string
  extractCode?: string
  enableWatermark: boolean
  watermarkText: string
  theme?: string
  edgeConfig?: unknown
}

export type BaiduPromotionResult =
  | {
      success: true
      message: string
      imagePath: string
      imageBase64: string
      title: string
      files: PromotionFile[]
      finalShareLink: string
      finalExtractCode: string
      _baiduShareInfo: ShareParseResult
    }
  | { success: false; message: string }

export interface NativeImageAnswer {
  success: boolean
  message: string
  imagePath?: string
  imageBase64?: string
}

// Not a command of the core (no Baidu preview is painted): every call is refused by the shell.
const THEME_PREVIEW_COMMAND = 'generate_baidu_theme_preview'

const codeOf = (link: string, given?: string): string | undefined =>
  given || BaiduShareParser.extractCodeFromUrl(link) || undefined

export class BaiduPromotionImageService {
  private readonly parser: BaiduShareParser

  /** Without options the parser reads shares with no user cookie, as the page does. */
  constructor(options?: ParserOptions) {
    this.parser = new BaiduShareParser(options)
  }

  async generatePromotionImage(options: BaiduPromotionOptions, signal?: AbortSignal): Promise<BaiduPromotionResult> {
    try {
      if (signal?.aborted) return { success: false, message: CANCELLED }
      if (!BaiduShareParser.isValidBaiduShareUrl(options.shareLink)) return { success: false, message: '百度网盘分享链接格式不正确' }
      const extractCode = codeOf(options.shareLink, options.extractCode)
      const parsed = await this.parser.parseShareLink({ shareUrl: options.shareLink, extractCode })
      if (!parsed.success) return { success: false, message: parsed.message || '解析分享链接失败' }
      const image = await this.callNativeImageCommand(parsed, options, signal)
      if (!image.success) return { success: false, message: image.message || '图片生成失败' }
      return {
        success: true,
        message: '图片生成成功',
        imagePath: image.imagePath ?? '',
        imageBase64: image.imageBase64 ?? '',
        title: parsed.title,
        files: parsed.files.map((name) => ({ name })),
        finalShareLink: options.shareLink,
        finalExtractCode: extractCode ?? '',
        _baiduShareInfo: parsed,
      }
    } catch (error) {
      if (signal?.aborted) return { success: false, message: CANCELLED }
      return { success: false, message: messageOf(error, '生成推广图片时发生未知错误') }
    }
  }

  async callNativeImageCommand(parsed: ShareParseResult, options: BaiduPromotionOptions, signal?: AbortSignal): Promise<NativeImageAnswer> {
    if (signal?.aborted) return { success: false, message: CANCELLED }
    const args = {
      shareLink: options.shareLink,
      extractCode: codeOf(options.shareLink, options.extractCode) ?? '',
      title: parsed.title,
      files: parsed.files,
      rightFiles: parsed.split?.right_files,
      selectedIndex: parsed.split?.selected_index,
      enableWatermark: options.enableWatermark,
      watermarkText: options.watermarkText,
      theme: options.theme || 'default',
      edgeConfig: options.edgeConfig,
    }
    if (signal?.aborted) return { success: false, message: CANCELLED }
    try {
      const reply: PromotionImageReply = await command('generate_baidu_promotion_image', args)
      if (reply?.success) {
        return {
          success: true,
          message: '图片生成成功',
          imagePath: reply.image_path,
          imageBase64: reply.image_base64,
        }
      }
      return { success: false, message: reply?.message || reply?.error || '后端图片生成失败' }
    } catch (error) {
      if (signal?.aborted) return { success: false, message: CANCELLED }
      return { success: false, message: `调用后端生成图片失败: ${messageOf(error) || String(error)}` }
    }
  }

  /** The core registers no Baidu preview command, so this answers the shell's refusal. */
  async generateThemePreview(options: Record<string, unknown>): Promise<{ success: true; imageBase64: string } | { success: false; message: string }> {
    console.log('[BaiduPromotionImageService] theme preview', options)
    try {
      const reply = (await getIpc().invoke(THEME_PREVIEW_COMMAND, options)) as Record<string, unknown> | null
      if (reply?.success) return { success: true, imageBase64: String(reply.image_base64 ?? '') }
      return { success: false, message: typeof reply?.message === 'string' && reply.message ? reply.message : '主题预览生成失败' }
    } catch (error) {
      console.error('[BaiduPromotionImageService] theme preview failed', error)
      return { success: false, message: `主题预览生成失败: ${messageOf(error) || String(error)}` }
    }
  }

  async validateShareLink(link: string, code?: string): Promise<{ valid: true; title: string; fileCount: number } | { valid: false; message: string }> {
    if (!BaiduShareParser.isValidBaiduShareUrl(link)) return { valid: false, message: '分享链接格式不正确' }
    try {
      const parsed = await this.parser.parseShareLink({ shareUrl: link, extractCode: code })
      if (parsed.success) return { valid: true, title: parsed.title, fileCount: parsed.files.length }
      return { valid: false, message: parsed.message || '验证分享链接时发生错误' }
    } catch (error) {
      return { valid: false, message: messageOf(error, '验证分享链接时发生错误') }
    }
  }
}

export function generateBaiduPromotionImage(options: BaiduPromotionOptions, signal?: AbortSignal): Promise<BaiduPromotionResult> {
  return new BaiduPromotionImageService().generatePromotionImage(options, signal)
}
