// Xunlei's own commands: sign-in and renewal, files, shares, groups, sync
// and uploads, each signed by the core with the slot's tokens.
import { commandCaller, shape, type NoArgs, type SignInReply, type WalkEntry } from '../../bridge/commands'

export const XUNLEI_COMMANDS = Object.freeze({
  // Sign-in by QR code and token renewal.
  xunlei_qr_get_token: shape<NoArgs, SignInReply | null>({}),
  xunlei_qr_check_status: shape<{ sessionId: string }, SignInReply | null>({ sessionId: true }),
  xunlei_refresh_token: shape<{ refreshToken: string }, string>({ refreshToken: true }),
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
})

/** Calls one of the program's commands or one of these. */
export const command = commandCaller<typeof XUNLEI_COMMANDS>()

/** The core's record of one Xunlei share sync. */
export interface XunleiSyncShareReply {
  success: boolean
  message: string | null
  sync_type: string
  new_count: number
  all_source_ids?: string[]
  new_files?: { id: string; name: string }[]
}

/** One entry of a Xunlei listing or search, as the core answers it. */
export interface XunleiListEntry {
  id: string
  name: string
  /** Bytes as decimal text. */
  size: string
  is_dir: boolean
  modified_time: string
  /** "PHASE_TYPE_COMPLETE", or another phase for an upload's placeholder; absent or "" when unsaid. */
  phase?: string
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
