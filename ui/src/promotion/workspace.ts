// The promotion page's state (its "workspace") as the run, the AI step and
// the publishing read and fill it, and the drive a share link belongs to.
import { driveModules } from '../drives/registry'
import type { DriveModule } from '../drives/types'
import type { DrivePromotion, PromotionFile } from '../drives/promotionContract'
import { splitWatermark } from './watermark'
import type { PlatformKey } from './publishRuntime'

export type GenerationResult = {
  success: boolean
  message: string
  imagePath?: string
  imageBase64?: string
  imageInfo?: string
  title?: string
  files?: PromotionFile[]
  aiError?: string
  /** The drive's own record of the parsed share, read only by its module. */
  shareDetails?: Record<string, unknown>
}

export type PublishPlatforms = Record<PlatformKey, boolean>

export interface PromotionWorkspace {
  shareLink: string
  enableShareLink: boolean
  enableWatermark: boolean
  watermarkText: string
  selectedTheme: string
  enableAiContent: boolean
  selectedModel: string
  apiKey: string
  generatedContent: string
  generatedAiContent: string
  /** The core's canned copy when the AI step fell back to it; the text box marks it while it shows. */
  aiFallbackText: string
  generationResult: GenerationResult | null
  imageBase64: string
  isGenerating: boolean
  isGeneratingAiContent: boolean
  isImageExpanded: boolean
  publishPlatforms: PublishPlatforms
  enableAutoPublish: boolean
  /** The WordPress step is under way (its stop is the publishers' cancel). */
  isPublishing: boolean
  /** What a stopped publish run published and what it did not; empty otherwise. */
  publishNote: string
}

export const emptyPlatforms = (): PublishPlatforms => ({
  wordpress: false,
  twitter: false,
  xiaohongshu: false,
  weibo: false,
  tieba: false,
  bilibili: false,
})

export type PromotionDrive = DriveModule & { promotion: DrivePromotion }

/** The module of the drive whose share link this is, or nothing. */
export function linkDrive(link: string): PromotionDrive | undefined {
  const trimmed = link.trim()
  if (trimmed === '') return undefined
  return driveModules().find((module): module is PromotionDrive => module.promotion?.detects(trimmed) === true)
}

export const canGenerate = (state: Pick<PromotionWorkspace, 'shareLink' | 'enableWatermark' | 'enableAiContent'>): boolean =>
  state.shareLink.trim() !== '' && (state.enableWatermark || state.enableAiContent)

export const hasSelectedPlatforms = (platforms: PublishPlatforms): boolean => Object.values(platforms).some(Boolean)

const PAINTED_THEMES = [
  { value: 'rendered', label: '复古风格' },
  { value: 'win2000', label: 'Win2000 经典' },
  { value: 'win7', label: 'Win7 Aero' },
  { value: 'win10', label: 'Win10 资源管理器' },
] as const

/** The themes of the select, value and label: the painted styles, then each drive's capture theme in display order. */
export function themeOptions(): { value: string; label: string }[] {
  const captured = driveModules().flatMap((module) => (module.promotion ? [{ value: module.promotion.nativeTheme, label: module.promotion.nativeThemeLabel }] : []))
  return [...PAINTED_THEMES, ...captured]
}

/** The theme a fresh page starts with: the capture theme of the first drive that has one. */
export const defaultTheme = (): string => nativeThemes()[0] ?? PAINTED_THEMES[0].value

const nativeThemes = (): string[] => driveModules().flatMap((module) => (module.promotion ? [module.promotion.nativeTheme] : []))

/**
 * Whether a theme may be used for a link of `drive`: a capture theme only for
 * its own drive's links. The painted styles other than the first are the
 * Quark explorer styles, shown disabled for the other drives' links.
 */
export function themeAllowed(theme: string, drive: PromotionDrive | undefined): boolean {
  if (!drive) return true
  if (nativeThemes().includes(theme)) return theme === drive.promotion.nativeTheme
  return true
}

/** Whether the select shows an option disabled for the link's drive. */
export function themeDisabled(theme: string, drive: PromotionDrive | undefined): boolean {
  if (!drive) return false
  if (nativeThemes().includes(theme)) return theme !== drive.promotion.nativeTheme
  // The explorer styles paint a Quark listing; a drive that paints its own picture offers only the first style.
  return theme !== 'rendered' && drive.promotion.explorerStyles === false
}

/** The theme to keep when the link's drive changes. */
export function themeForDrive(theme: string, drive: PromotionDrive | undefined): string {
  return themeAllowed(theme, drive) || !drive ? theme : drive.promotion.nativeTheme
}

// Sample words of the field's placeholder: a part holding one was left unfilled.
const UNFILLED_MARKERS = ['xx资源', 'www.xxx.com']

/** The watermark as sent: the two slash-separated parts on two lines, or one alone; empty when unfilled or off. */
export function watermarkForSending(enabled: boolean, text: string): string {
  if (!enabled) return ''
  const { line1, line2 } = splitWatermark(text)
  if (line1 === '' && line2 === '') return ''
  if ([line1, line2].some((part) => UNFILLED_MARKERS.some((marker) => part.includes(marker)))) return ''
  return `${line1}\n${line2}`.trim()
}

/** The text of "复制图文": the title without its leading bracketed tag, the download line, the AI text when ready. */
export function copyTextOf(state: Pick<PromotionWorkspace, 'generationResult' | 'shareLink' | 'generatedContent' | 'isGeneratingAiContent'>): string {
  const title = (state.generationResult?.title || '推广图片').replace(/^【[^】]*】\s*/, '')
  const lines = [title, `下载地址：${state.shareLink.trim()}`]
  if (state.generatedContent && !state.isGeneratingAiContent) lines.push(state.generatedContent)
  return lines.join('\n')
}
