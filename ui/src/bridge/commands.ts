// The program's own commands as the page calls them: for each name its
// argument keys (kept at run time, so a test can hold them against the
// native command table) and its argument and reply types. A drive's own
// commands are declared the same way in its module's folder; the drive
// registry merges the tables. Plugin commands ("plugin:<plugin>|<command>")
// go through their wrappers beside this file.
import type { HttpRequest, HttpResponseRecord } from './http/commands'
import { getIpc } from './ipc'

export type NoArgs = Record<never, never>

/** Every key of `A`, each exactly once. */
type KeySet<A> = { readonly [K in keyof Required<A>]: true }

/** A sign-in command's reply, as loose as the drives send it: each field may be missing or of any type. */
export type SignInReply = {
  status?: unknown
  message?: unknown
  success?: unknown
  /** A code sign-in's session, its picture and the code it shows. */
  session_id?: unknown
  qrcode_url?: unknown
  qr_image_url?: unknown
  qr_sign?: unknown
  /** An open-platform sign-in's device code. */
  device_code?: unknown
  /** What a finished sign-in hands over: the cookie, or the tokens with the user's name and number. */
  cookie_string?: unknown
  access_token?: unknown
  refresh_token?: unknown
  name?: unknown
  uk?: unknown
}

export interface CommandShape<A, R> {
  /** The argument keys, as the core reads them. */
  readonly keys: readonly string[]
  /** Carries the types only; never set. */
  readonly types?: (args: A) => R
}

/** A command's shape from its argument keys, each named once. */
export function shape<A extends object, R>(keys: KeySet<A>): CommandShape<A, R> {
  return Object.freeze({ keys: Object.freeze(Object.keys(keys)) })
}

export const COMMANDS = Object.freeze({
  // Application folder, files and protected storage.
  get_app_directory: shape<NoArgs, string>({}),
  get_app_data_dir: shape<NoArgs, string>({}),
  file_exists: shape<{ path: string }, boolean>({ path: true }),
  read_text_file: shape<{ path: string }, string>({ path: true }),
  write_text_file: shape<{ path: string; content: string }, null>({ path: true, content: true }),
  create_dir_all: shape<{ path: string }, null>({ path: true }),
  get_available_space: shape<{ path: string }, number>({ path: true }),

  // Protected storage.
  dpapi_encrypt: shape<{ plaintext: string }, string>({ plaintext: true }),
  dpapi_decrypt: shape<{ ciphertext: string }, string>({ ciphertext: true }),

  // HTTP proxy.
  http_request: shape<{ request: HttpRequest; preserveRawCookie?: boolean }, HttpResponseRecord>({
    request: true,
    preserveRawCookie: true,
  }),
  http_abort: shape<{ requestId: string }, null>({ requestId: true }),

  // Downloads to local paths; progress arrives as "download-progress" events.
  download_file_chunked: shape<
    {
      url: string
      filePath: string
      headers?: Record<string, string> | null
      expectedSize?: number
      maxWorkers?: number
      downloadId?: string
    },
    boolean
  >({ url: true, filePath: true, headers: true, expectedSize: true, maxWorkers: true, downloadId: true }),
  cancel_download: shape<{ downloadId: string }, boolean>({ downloadId: true }),
  // The update dialog's cancel: ends the package download under way.
  cancel_update_download: shape<NoArgs, boolean>({}),

  // Browser automation: the executable path and the user-data folder found.
  detect_browser_path: shape<{ browserType: string }, [path: string, userDataDir?: string]>({ browserType: true }),

  // Uploads: local file facts, the folder walk every drive's folder upload takes, digests and slices.
  quark_file_stat: shape<{ filePath: string }, FileStat>({ filePath: true }),
  quark_file_hashes: shape<{ filePath: string }, FileFacts>({ filePath: true }),
  quark_walk_dir: shape<{ dir: string }, WalkEntry[]>({ dir: true }),
  calculate_file_md5: shape<{ fileData: number[] }, string>({ fileData: true }),
  file_slice_md5: shape<{ filePath: string; offset: number; length: number }, string>({ filePath: true, offset: true, length: true }),
  download_range_to_file: shape<
    { url: string; headers: Record<string, string>; offset: number; length: number; filePath: string; hashId: string },
    null
  >({ url: true, headers: true, offset: true, length: true, filePath: true, hashId: true }),
  stream_hash_finish: shape<{ hashId: string }, FileHashes>({ hashId: true }),
  // AI content, pictures and the site publishers (replies as the core writes them).
  generate_ai_content: shape<
    { resourceTitle: string; fileList: string[]; prompt: string; apiKey: string; model?: string | null },
    AiContentResult
  >({ resourceTitle: true, fileList: true, prompt: true, apiKey: true, model: true }),
  read_image_as_base64: shape<{ imagePath: string }, string>({ imagePath: true }),
  // Promotion pictures and the stop of browser work (replies as the core writes them).
  generate_promotion_image: shape<
    { shareLink: string; extractCode?: string; enableWatermark: boolean; watermarkText: string; theme?: string; cookie: string; edgeConfig?: unknown },
    PromotionImageReply
  >({ shareLink: true, extractCode: true, enableWatermark: true, watermarkText: true, theme: true, cookie: true, edgeConfig: true }),
  get_enhanced_file_list_for_ai: shape<{ shareLink: string; cookie?: string }, unknown>({ shareLink: true, cookie: true }),
  twitter_cancel_publish: shape<NoArgs, unknown>({}),
  browser_automation_stop: shape<NoArgs, unknown>({}),
  twitter_post_tweet: shape<
    {
      title?: string
      text: string
      mediaFiles: string[]
      contentBlocks?: ContentBlock[]
      shareLink?: string
      enableShareLink?: boolean
      edgeConfig?: unknown
    },
    TweetReply
  >({ title: true, text: true, mediaFiles: true, contentBlocks: true, shareLink: true, enableShareLink: true, edgeConfig: true }),
  xiaohongshu_post_note: shape<
    {
      title: string
      content: string
      images: string[]
      tags: string[]
      shareLink?: string
      enableShareLink?: boolean
      resourceList?: string[]
      enableResourceList?: boolean
      edgeConfig?: unknown
    },
    NoteReply
  >({
    title: true,
    content: true,
    images: true,
    tags: true,
    shareLink: true,
    enableShareLink: true,
    resourceList: true,
    enableResourceList: true,
    edgeConfig: true,
  }),
  weibo_post_weibo: shape<
    {
      title?: string
      content: string
      images: string[]
      contentBlocks?: ContentBlock[]
      shareLink?: string
      enableShareLink?: boolean
      edgeConfig?: unknown
    },
    WeiboReply
  >({ title: true, content: true, images: true, contentBlocks: true, shareLink: true, enableShareLink: true, edgeConfig: true }),
  tieba_post_thread: shape<
    { forumName: string; title: string; content: string; imagePaths?: string[]; contentBlocks?: ContentBlock[]; edgeConfig?: unknown },
    ThreadReply
  >({ forumName: true, title: true, content: true, imagePaths: true, contentBlocks: true, edgeConfig: true }),
  bilibili_post_article: shape<
    {
      title: string
      content: string
      tags: string[]
      imagePaths: string[]
      shareLink?: string
      enableShareLink?: boolean
      resourceList?: string[]
      enableResourceList?: boolean
      edgeConfig?: unknown
    },
    ArticleReply
  >({
    title: true,
    content: true,
    tags: true,
    imagePaths: true,
    shareLink: true,
    enableShareLink: true,
    resourceList: true,
    enableResourceList: true,
    edgeConfig: true,
  }),
})

/** A promotion picture command's reply (the core's `PromotionImageResult`). */
export interface PromotionImageReply {
  success: boolean
  message?: string
  error?: string
  image_path?: string
  image_info?: string
  image_base64?: string
  title?: string
  files?: { file_name: string }[]
}

/** What generate_ai_content answers; `fallback` marks the canned copy. */
export interface AiContentResult {
  success: boolean
  content: string | null
  message: string
  fallback: boolean
}

/** One piece of a post, as the publishing commands read it. */
export interface ContentBlock {
  type: string
  content: string
}

/** What every site publishing reply holds; the failure object of the UI's services is just this. */
export interface SitePublishOutcome {
  success: boolean
  message: string
}
export interface TweetReply extends SitePublishOutcome {
  tweet_url: string | null
  final_text: string | null
}
export interface NoteReply extends SitePublishOutcome {
  note_url: string | null
}
export interface WeiboReply extends SitePublishOutcome {
  weibo_url: string | null
}
export interface ThreadReply extends SitePublishOutcome {
  thread_url: string | null
}
export interface ArticleReply extends SitePublishOutcome {
  article_url: string | null
}

/** A local file's size and times, each as decimal text (times in Unix milliseconds). */
export interface FileStat {
  size: string
  mtime: string
  ctime: string
}

/** The digests of a whole file or of a streamed hash session, lower-case hex. */
export interface FileHashes {
  md5: string
  sha1: string
}

export type FileFacts = FileStat & FileHashes

/** One file of a walked folder and the drive-side folder it belongs in. */
export interface WalkEntry {
  path: string
  dirName: string
}

type Shapes = typeof COMMANDS

/** A table of commands, name to shape: the program's own below, or a drive module's. */
export type CommandTable = { readonly [name: string]: CommandShape<never, unknown> }

/** The argument and reply types of each command of a table. */
export type CommandMap<T> = {
  [K in keyof T]: T[K] extends CommandShape<infer A, infer R> ? { args: A; result: R } : never
}

export type Commands = CommandMap<Shapes>
export type CommandName = keyof Commands
export type CommandArgs<K extends CommandName> = Commands[K]['args']
export type CommandResult<K extends CommandName> = Commands[K]['result']

export function isCommandName(name: string): name is CommandName {
  return Object.prototype.hasOwnProperty.call(COMMANDS, name)
}

/** Calls one of the commands of `T`, checked against its shape. */
export type CommandCaller<T> = <K extends keyof T & string>(
  name: K,
  ...args: keyof CommandMap<T>[K]['args'] extends never ? [] : [args: CommandMap<T>[K]['args']]
) => Promise<CommandMap<T>[K]['result']>

/**
 * The caller of the program's commands and those of `Own`: a drive module
 * declares its own table in its folder and calls through this caller over
 * it. Rejects with the command's error, normally a text.
 */
export function commandCaller<Own extends CommandTable = NoArgs>(): CommandCaller<Shapes & Own> {
  return ((name: string, ...args: [Record<string, unknown>?]) => getIpc().invoke(name, args[0] ?? {})) as CommandCaller<Shapes & Own>
}

/** Calls one of the program's commands, checked against `COMMANDS`. */
export const command = commandCaller()
