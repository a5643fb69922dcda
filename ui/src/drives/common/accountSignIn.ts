// What the drives' sign-in methods share: reading a start reply, turning a
// success reply into a cookie, and storing the account behind it.
import { getConfigService } from '../../config/access'
import type { DiskType } from '../../config/driveIds'
import { driveModule, unrecognisedCredential } from '../registry'
import type { AccountUserInfo, SlotCredentialUpdate } from '../../config/diskTypes'
import type { CodeStart, SignInRecord, SignInSaved } from '../types'
import { messageOf } from '../../bridge/errors'
import { asString } from '../../bridge/json'

export const SLOT_LOST = '账号信息丢失，请重新选择账号'
export const QR_POLL_MS = 2000


/**
 * A start reply that carries `success` and every one of `required`: the
 * session from `session_id` and the code `code` makes of it; otherwise its
 * message, else `fallback`.
 */
export function readCodeStart(
  reply: SignInRecord | null,
  required: readonly string[],
  code: (reply: SignInRecord) => string,
  fallback: string,
): CodeStart {
  if (!reply || reply.success !== true || required.some((field) => !reply[field])) {
    return { ok: false, error: asString(reply?.message) || fallback }
  }
  return { ok: true, session: String(reply.session_id), code: code(reply) }
}

/** A cookie reply field as text: a string as it is, an object's pairs joined by "; ", else "". */
export function cookieTextFromResult(value: unknown): string {
  if (typeof value === 'string') return value
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return ''
  return Object.entries(value as Record<string, unknown>)
    .map(([name, v]) => `${name}=${String(v)}`)
    .join('; ')
}

/**
 * Stores the cookie of a scanned sign-in in the first free slot. A reply
 * without a cookie that names an account is refused with the service's
 * note (`note`), and nothing is stored.
 */
export async function saveScannedCookie(disk: DiskType, cookie: string, note: string, slotToFill: number | null): Promise<SignInSaved> {
  const refusal = cookie ? unrecognisedCredential(disk, cookie) : '未获取到有效Cookie'
  if (refusal) return { ok: false, error: note || refusal }
  if (slotToFill === null) return { ok: false, error: SLOT_LOST }
  try {
    const result = await getConfigService().addAccount(disk, cookie)
    if (!result.success) return { ok: false, error: result.error || '账号添加失败' }
    const name = driveModule(disk).catalogue.name
    return { ok: true, slotId: result.slotId, text: `${name}账号${result.slotId}添加成功！`, title: '连接成功', scanned: true }
  } catch (error) {
    return { ok: false, error: messageOf(error, '保存Cookie失败') }
  }
}

/** Stores a device sign-in's credential in the clicked slot. */
export async function saveInSlot(
  disk: DiskType,
  slotToFill: number | null,
  credential: { cookie: string; userInfo: AccountUserInfo; credentials: SlotCredentialUpdate },
  notice: { text: (slotId: number) => string; title: string; failed: string },
): Promise<SignInSaved> {
  if (slotToFill === null) return { ok: false, error: SLOT_LOST }
  try {
    await getConfigService().saveSlotCredentials(disk, slotToFill, credential.cookie, credential.userInfo, credential.credentials)
    return { ok: true, slotId: slotToFill, text: notice.text(slotToFill), title: notice.title, scanned: false }
  } catch (error) {
    return { ok: false, error: messageOf(error) || notice.failed }
  }
}
