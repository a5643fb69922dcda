// The program's own commands as the page calls them: for each name its
// argument keys (kept at run time, so a test can hold them against the
// native command table) and its argument and reply types. Plugin commands
// ("plugin:<plugin>|<command>") go through their wrappers beside this file.
import type { HttpRequest, HttpResponseRecord } from './http/commands'
import { getIpc } from './ipc'

type NoArgs = Record<never, never>

/** Every key of `A`, each exactly once. */
type KeySet<A> = { readonly [K in keyof Required<A>]: true }

/** A sign-in command's reply, as loose as the drives send it. */
export interface SignInReply {
  status?: unknown
  message?: unknown
  success?: unknown
  [field: string]: unknown
}

export interface CommandShape<A, R> {
  /** The argument keys, as the core reads them. */
  readonly keys: readonly string[]
  /** Carries the types only; never set. */
  readonly types?: (args: A) => R
}

function shape<A extends object, R>(keys: KeySet<A>): CommandShape<A, R> {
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

  // Folder statistics counted by the drive itself.
  quark_get_folder_stats: shape<
    { cookie: string; fid: string },
    { fid: string; include_items: number; include_items_size: number; dir_scan_finish: boolean }
  >({ cookie: true, fid: true }),
  baidu_get_folder_stats: shape<{ cookie: string; folderPath: string }, { path: string; filenum: number; dirnum: number; size: number }[]>({
    cookie: true,
    folderPath: true,
  }),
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

  // Drive sign-in and credential renewal.
  quark_qr_get_token: shape<NoArgs, SignInReply | null>({}),
  quark_qr_check_status: shape<{ sessionId: string }, SignInReply | null>({ sessionId: true }),
  uc_qr_get_token: shape<NoArgs, SignInReply | null>({}),
  uc_qr_check_status: shape<{ sessionId: string }, SignInReply | null>({ sessionId: true }),
  xunlei_qr_get_token: shape<NoArgs, SignInReply | null>({}),
  xunlei_qr_check_status: shape<{ sessionId: string }, SignInReply | null>({ sessionId: true }),
  baidu_qr_get_token: shape<NoArgs, SignInReply | null>({}),
  baidu_qr_check_status: shape<{ sessionId: string }, SignInReply | null>({ sessionId: true }),
  baidu_oauth_get_device_code: shape<NoArgs, SignInReply | null>({}),
  baidu_oauth_poll_token: shape<{ deviceCode: string }, SignInReply | null>({ deviceCode: true }),
  baidu_oauth_refresh_token: shape<{ refreshToken: string }, Record<string, unknown> | null>({ refreshToken: true }),
  baidu_complete_cookie_from_bduss: shape<{ bduss: string }, string>({ bduss: true }),
  xunlei_refresh_token: shape<{ refreshToken: string }, string>({ refreshToken: true }),

  // Uploads: local file facts and digests, object-storage transfers, slices.
  quark_file_stat: shape<{ filePath: string }, FileStat>({ filePath: true }),
  quark_file_hashes: shape<{ filePath: string }, FileFacts>({ filePath: true }),
  quark_walk_dir: shape<{ dir: string }, WalkEntry[]>({ dir: true }),
  quark_oss_post_object: shape<{ url: string; fields: Record<string, string>; filePath: string; contentType: string }, string>({
    url: true,
    fields: true,
    filePath: true,
    contentType: true,
  }),
  quark_oss_put_part: shape<{ url: string; headers: Record<string, string>; filePath: string; offset: number; length: number }, string>({
    url: true,
    headers: true,
    filePath: true,
    offset: true,
    length: true,
  }),
  quark_oss_complete: shape<{ url: string; headers: Record<string, string>; body: string }, string>({ url: true, headers: true, body: true }),
  calculate_file_md5: shape<{ fileData: number[] }, string>({ fileData: true }),
  file_slice_md5: shape<{ filePath: string; offset: number; length: number }, string>({ filePath: true, offset: true, length: true }),
  download_range_to_file: shape<
    { url: string; headers: Record<string, string>; offset: number; length: number; filePath: string; hashId: string },
    null
  >({ url: true, headers: true, offset: true, length: true, filePath: true, hashId: true }),
  stream_hash_finish: shape<{ hashId: string }, FileHashes>({ hashId: true }),
  baidu_official_locate_upload: shape<{ accessToken: string; path: string; uploadid: string }, string>({
    accessToken: true,
    path: true,
    uploadid: true,
  }),
  baidu_official_upload_slice: shape<
    { accessToken: string; uploadHost: string; path: string; uploadid: string; partseq: number; filePath: string; offset: number; length: number },
    string
  >({ accessToken: true, uploadHost: true, path: true, uploadid: true, partseq: true, filePath: true, offset: true, length: true }),
  // Xunlei shares; each answers the drive's reply as JSON text.
  xunlei_my_shares: shape<{ accessToken: string; deviceId: string; pageToken: string }, string>({ accessToken: true, deviceId: true, pageToken: true }),
  xunlei_cancel_shares: shape<{ accessToken: string; deviceId: string; shareIds: string[] }, string>({ accessToken: true, deviceId: true, shareIds: true }),
  xunlei_share_list: shape<
    { accessToken: string; deviceId: string; shareUrl: string; passCode: string; parentId: string; passCodeToken: string },
    { success: boolean; message?: string; files?: unknown[]; pass_code_token?: string; title?: string }
  >({ accessToken: true, deviceId: true, shareUrl: true, passCode: true, parentId: true, passCodeToken: true }),
  // Xunlei groups: one signed chat-API request (the reply text whatever its status).
  xunlei_chitchat_request: shape<
    { accessToken: string; deviceId: string; method: string; path: string; query: string; body: string },
    string
  >({ accessToken: true, deviceId: true, method: true, path: true, query: true, body: true }),
  // Xunlei share sync: saves what is new in a share (ids not in `knownIds`).
  xunlei_sync_share: shape<
    { accessToken: string; deviceId: string; shareUrl: string; passCode: string; parentId: string; knownIds: string[]; shareParentId: string },
    XunleiSyncShareReply
  >({ accessToken: true, deviceId: true, shareUrl: true, passCode: true, parentId: true, knownIds: true, shareParentId: true }),
  // Xunlei file changes by id.
  xunlei_rename: shape<{ accessToken: string; deviceId: string; fileId: string; name: string }, { success: boolean; message?: string }>({
    accessToken: true,
    deviceId: true,
    fileId: true,
    name: true,
  }),
  xunlei_trash: shape<{ accessToken: string; deviceId: string; fileId: string }, { success: boolean; message?: string }>({
    accessToken: true,
    deviceId: true,
    fileId: true,
  }),
  // Xunlei files: listing, search, folders, copies and moves, file details and shares.
  xunlei_drive_list: shape<{ accessToken: string; deviceId: string; parentId: string }, XunleiListReply>({ accessToken: true, deviceId: true, parentId: true }),
  xunlei_drive_search: shape<{ accessToken: string; deviceId: string; keyword: string; parentId: string }, XunleiListReply>({
    accessToken: true,
    deviceId: true,
    keyword: true,
    parentId: true,
  }),
  xunlei_mkdir: shape<{ accessToken: string; deviceId: string; parentId: string; name: string }, { success: boolean; message?: string | null; id?: string }>({
    accessToken: true,
    deviceId: true,
    parentId: true,
    name: true,
  }),
  xunlei_move: shape<{ accessToken: string; deviceId: string; fileIds: string[]; parentId: string }, { success: boolean; message?: string | null }>({
    accessToken: true,
    deviceId: true,
    fileIds: true,
    parentId: true,
  }),
  xunlei_copy: shape<{ accessToken: string; deviceId: string; fileIds: string[]; parentId: string }, { success: boolean; message?: string | null }>({
    accessToken: true,
    deviceId: true,
    fileIds: true,
    parentId: true,
  }),
  xunlei_get_file: shape<
    { accessToken: string; deviceId: string; fileId: string },
    { success: boolean; message?: string | null; url: string; name: string; size: string }
  >({ accessToken: true, deviceId: true, fileId: true }),
  xunlei_create_share: shape<
    { accessToken: string; deviceId: string; fileIds: string[]; expirationDays: string; restoreLimit: string; title: string },
    { success: boolean; message?: string | null; share_id?: string; share_url?: string; pass_code?: string }
  >({ accessToken: true, deviceId: true, fileIds: true, expirationDays: true, restoreLimit: true, title: true }),
  // Xunlei uploads: the local file's hash, the upload creation and the two ways of sending the bytes.
  xunlei_file_gcid: shape<{ filePath: string }, { gcid: string; size: string }>({ filePath: true }),
  xunlei_create_upload: shape<
    { accessToken: string; deviceId: string; parentId: string; name: string; gcid: string; size: string; uploadType: string },
    XunleiUploadCredential
  >({ accessToken: true, deviceId: true, parentId: true, name: true, gcid: true, size: true, uploadType: true }),
  xunlei_oss_post_object: shape<{ url: string; fields: Record<string, string>; filePath: string; contentType: string }, string>({
    url: true,
    fields: true,
    filePath: true,
    contentType: true,
  }),
  xunlei_oss_multipart_upload: shape<
    { accessKeyId: string; accessKeySecret: string; securityToken: string; bucket: string; endpoint: string; key: string; filePath: string },
    string
  >({ accessKeyId: true, accessKeySecret: true, securityToken: true, bucket: true, endpoint: true, key: true, filePath: true }),
  xunlei_walk_dir: shape<{ dir: string }, WalkEntry[]>({ dir: true }),
  // Xunlei share saving and link conversion (the reply record is the core's).
  xunlei_transfer: shape<{ accessToken: string; deviceId: string; shareUrl: string; passCode: string; parentId: string }, Record<string, unknown>>({
    accessToken: true,
    deviceId: true,
    shareUrl: true,
    passCode: true,
    parentId: true,
  }),
  xunlei_link_convert: shape<
    { accessToken: string; deviceId: string; shareUrl: string; passCode: string; parentId: string; title: string },
    Record<string, unknown>
  >({ accessToken: true, deviceId: true, shareUrl: true, passCode: true, parentId: true, title: true }),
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
  generate_baidu_promotion_image: shape<
    {
      shareLink: string
      extractCode: string
      title: string
      files: string[]
      rightFiles?: string[]
      selectedIndex?: number
      enableWatermark: boolean
      watermarkText: string
      theme: string
      edgeConfig?: unknown
    },
    PromotionImageReply
  >({
    shareLink: true,
    extractCode: true,
    title: true,
    files: true,
    rightFiles: true,
    selectedIndex: true,
    enableWatermark: true,
    watermarkText: true,
    theme: true,
    edgeConfig: true,
  }),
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

/** The core's record of one Xunlei share sync. */
export interface XunleiSyncShareReply {
  success: boolean
  message: string | null
  sync_type: string
  new_count: number
  all_source_ids?: string[]
  new_files?: { id: string; name: string }[]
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

/** One entry of a Xunlei listing or search, as the core answers it. */
export interface XunleiListEntry {
  id: string
  name: string
  /** Bytes as decimal text. */
  size: string
  is_dir: boolean
  modified_time: string
}

export interface XunleiListReply {
  success: boolean
  message?: string | null
  files?: XunleiListEntry[]
}

/** What a Xunlei upload creation answered: done at once, a form to post, or object-store part credentials. */
export interface XunleiUploadCredential {
  success: boolean
  message?: string | null
  complete: boolean
  file_id: string
  phase: string
  upload_type: string
  form_url: string
  form_fields: Record<string, string>
  oss_provider: string
  oss_access_key_id: string
  oss_access_key_secret: string
  oss_security_token: string
  oss_bucket: string
  oss_endpoint: string
  oss_region: string
  oss_key: string
}

/** One file of a walked folder and the drive-side folder it belongs in. */
export interface WalkEntry {
  path: string
  dirName: string
}

type Shapes = typeof COMMANDS

export type Commands = {
  [K in keyof Shapes]: Shapes[K] extends CommandShape<infer A, infer R> ? { args: A; result: R } : never
}
export type CommandName = keyof Commands
export type CommandArgs<K extends CommandName> = Commands[K]['args']
export type CommandResult<K extends CommandName> = Commands[K]['result']

export function isCommandName(name: string): name is CommandName {
  return Object.prototype.hasOwnProperty.call(COMMANDS, name)
}

/**
 * Calls one of the program's commands, checked against `COMMANDS`. Rejects
 * with the command's error, normally a text.
 */
export function command<K extends CommandName>(
  name: K,
  ...args: keyof CommandArgs<K> extends never ? [] : [args: CommandArgs<K>]
): Promise<CommandResult<K>> {
  return getIpc().invoke(name, (args[0] ?? {}) as Record<string, unknown>) as Promise<CommandResult<K>>
}
