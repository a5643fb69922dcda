// The promotion page on one drive: each drive module whose share links can be
// promoted declares a `DrivePromotion`. The generation run (ui/src/promotion)
// asks the module of the link's drive for the picture, the text-only parse
// and the AI hooks, and never names a drive itself.

/** The folder of the user's own drive that foreign shares are saved into before they are promoted. */
export const PROMOTION_FOLDER = '/Lumdra-ai自动推广功能转换结果'
export const CANCELLED = '已取消'

/** One entry of a promotion result's list. */
export interface PromotionFile {
  name: string
  isDirectory?: boolean
}

/** An entry's name: the page's `name`, or the core's `file_name` (results kept by older versions carry it too). */
export function promotionFileName(entry: unknown): string {
  if (typeof entry !== 'object' || entry === null) return ''
  const record = entry as { name?: unknown; file_name?: unknown }
  const name = typeof record.name === 'string' && record.name !== '' ? record.name : record.file_name
  return typeof name === 'string' ? name : ''
}

/** The core's picture listing (`file_name`, `dir`) in the page's form. */
export function promotionFiles(list: unknown): PromotionFile[] | undefined {
  if (!Array.isArray(list)) return undefined
  return list.map((entry) => {
    const dir = (entry as { dir?: unknown } | null)?.dir
    return typeof dir === 'boolean' ? { name: promotionFileName(entry), isDirectory: dir } : { name: promotionFileName(entry) }
  })
}

/** The picture step's result in the page's form. */
export interface PromotionPicture {
  success: boolean
  message: string
  imagePath?: string
  imageBase64?: string
  imageInfo?: string
  title?: string
  files?: PromotionFile[]
}

export interface PromotionPictureOutput {
  ok: boolean
  result: PromotionPicture
  /** The link the picture was made from, when it is not the one asked for. */
  updatedShareLink?: string
  error?: string
}

/** The first result of converting a share into the user's own share. */
export interface PromotionConversion {
  success: boolean
  shareUrl?: string
  error?: string
}

/** What the run lends a drive's promotion step. */
export interface PromotionDriveContext {
  /** The cookie of the drive's active account, else the stored drive cookie; empty when none. */
  readonly cookie: string
  /** The stored user record of the account the run started on, when the page knows it. */
  readonly user?: Readonly<Record<string, unknown>>
  readonly signal?: AbortSignal
  /** Saves the share into `target` (the drive's folder reference) and shares it again, permanently. */
  convert(link: string, target: string): Promise<PromotionConversion | undefined>
  /** The page adopts a new link at once. */
  onShareLink(link: string): void
}

export interface PromotionPictureRequest {
  shareLink: string
  enableWatermark: boolean
  /** As sent: empty, one line, or two lines. */
  watermarkText: string
  theme: string
  edgeConfig?: unknown
}

/** The text-only parse: the title and names for the AI, and the drive's share details. */
export type PromotionShareParse =
  | { ok: true; title: string; files: string[]; details?: Record<string, unknown> }
  | { ok: false; error: string }

export interface DrivePromotion {
  /** The capture theme that only this drive's links may use. */
  readonly nativeTheme: string
  /** The capture theme's label in the theme select. */
  readonly nativeThemeLabel: string
  /** False: the explorer styles (Win2000, Win7, Win10) are not offered for the drive's links. */
  readonly explorerStyles?: boolean
  /** The link field's label and placeholder for the drive's links. */
  readonly linkLabel: string
  readonly linkPlaceholder: string
  /**
   * A share link of the drive for the example rows of the batch template,
   * with `code` as its pass code where the drive's links carry one.
   */
  exampleShareLink?(share: string, code: string): string
  /** The notice when the drive's sign-in is refused before a run; absent: the drive asks for none. */
  readonly signInRefused?: string
  /** Whether a (trimmed) link is one of the drive's share links. */
  detects(link: string): boolean
  /** Why a link cannot give a picture, checked before any request; nothing when it can. */
  pictureLinkProblem?(link: string): string | undefined
  /** The picture of the share; never rejects for expected failures. */
  makePicture(request: PromotionPictureRequest, context: PromotionDriveContext): Promise<PromotionPictureOutput>
  /** The title and names of the share without a picture. */
  parseShare(link: string, context: PromotionDriveContext): Promise<PromotionShareParse>
  /** The drive's own file list for the AI; absent: the result's names are used. */
  fileListForAi?(link: string, context: PromotionDriveContext): Promise<string[]>
  /**
   * The folder a foreign share is saved into before its link goes into the
   * AI text (made when missing), or nothing when the link stays; absent:
   * links always stay.
   */
  reshareTarget?(result: Record<string, unknown>, context: PromotionDriveContext): Promise<string | undefined>
}

/** The "pwd" query value of a link (after "?pwd=" or "&pwd=", up to "&" or "#"), else empty. */
export function pwdOf(link: string): string {
  return /[?&]pwd=([^&#]*)/.exec(link)?.[1] ?? ''
}
