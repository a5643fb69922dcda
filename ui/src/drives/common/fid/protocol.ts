// The web protocol that the Quark and UC drives share: the client keys, the
// hosts by role, the listing entry, and reading the drive's replies.
import { endpoint, type EndpointRole } from '../../../bridge/endpoints'
import { httpFailureBody } from '../../../bridge/errors'
import type { DriveFileEntry, ShareFileRef } from '../../contract'
import { asRecord, num, text, type Json } from '../../../bridge/json'

/** What differs between the drives that speak this protocol. */
export interface FidDriveProfile {
  /** Prefix of the service class names in log lines ("Quark", "Uc"). */
  label: string
  /** The client key `pr`. */
  pr: string
  /** Host of the drive API. */
  apiRole: EndpointRole
  /** Host of the share token and share detail requests. */
  shareApiRole: EndpointRole
  /** Host of the web client: origin, referer and share links. */
  webRole: EndpointRole
  /** `validateShareUrl`'s failure text. */
  invalidShareLinkText: string
  /** User agent of the file browser's requests. */
  browserUserAgent: string
}

export { asList, asRecord, num, text, type Json } from '../../../bridge/json'

export function clientKeys(profile: FidDriveProfile): Record<string, string> {
  return { pr: profile.pr, fr: 'pc', uc_param_str: '' }
}

export function apiUrl(profile: FidDriveProfile, path: string): string {
  return endpoint(profile.apiRole) + path
}

export function shareApiUrl(profile: FidDriveProfile, path: string): string {
  return endpoint(profile.shareApiRole) + path
}

export function webOrigin(profile: FidDriveProfile): string {
  return endpoint(profile.webRole)
}

/** The reply's message: `message`, else `msg`. */
export function replyMessage(reply: unknown): string {
  const r = asRecord(reply)
  return text(r.message ?? r.msg)
}

/** A reply with a code other than 0 is a refusal: thrown with the drive's message. */
export function throwIfRefused(reply: unknown): void {
  const code = asRecord(reply).code
  if (code === undefined || code === null || num(code) === 0) return
  throw new Error(replyMessage(reply) || `请求失败 (code ${text(code)})`)
}

/**
 * The JSON body carried by a failure of the HTTP client, or null. The drive
 * answers its refusals with an error status and a JSON body, so codes are
 * read from there too.
 */
export function failureReply(error: unknown): Json | null {
  return httpFailureBody(error) as Json | null
}

/** A drive listing entry in the common shape. */
export function toDriveEntry(raw: Json): DriveFileEntry {
  const entry: DriveFileEntry = {
    id: text(raw.fid),
    name: text(raw.file_name),
    size: num(raw.size),
    isDirectory: raw.dir === true,
    createdAt: raw.created_at,
    updatedAt: raw.updated_at,
    fileType: raw.file_type,
    thumbnail: raw.thumbnail,
  }
  if (raw.pdir_fid !== undefined) entry.parentId = text(raw.pdir_fid)
  return entry
}

export function toShareRef(raw: Json): ShareFileRef {
  return {
    ...raw,
    fid: text(raw.fid),
    file_name: text(raw.file_name),
    share_fid_token: text(raw.share_fid_token),
    dir: raw.dir === true,
    size: num(raw.size),
  }
}

/** "/a//b/" → ["a", "b"]. */
export function pathSegments(path: string): string[] {
  return path.split('/').filter((segment) => segment.trim() !== '')
}
