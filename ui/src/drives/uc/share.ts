// UC in a batch share: a typed code is set on the share in a second step,
// and a code that cannot be set leaves the share under its first link.
import type { ShareAnswer, ShareCreateOptions } from '../contract'
import type { TargetItem } from '../../tasks/processors/types'
import { fidShare, type ShareOne } from '../common/shareDrive'

/** The UC client's own two steps: the share, then its pass code. */
interface TwoStepShare {
  createShare(fids: string[], title: string, expiredType?: number): Promise<{ success: true; shareId: string; shareUrl: string } | { success: false; error: string }>
  setSharePassword(shareId: string, password?: string): Promise<{ success: true; shareUrl: string } | { success: false; error: string }>
}

function isTwoStep(service: object): service is TwoStepShare {
  const candidate = service as Partial<TwoStepShare>
  return typeof candidate.createShare === 'function' && typeof candidate.setSharePassword === 'function'
}

/**
 * A share in two steps: the link of the password step replaces the first
 * one when it succeeds; the first link stands otherwise.
 */
async function twoStepShare(service: TwoStepShare, item: TargetItem, options: ShareCreateOptions): Promise<ShareAnswer> {
  const created = await service.createShare([item.id], item.name, options.period || 1)
  if (!created.success) return { success: false, error: created.error || '分享失败', message: created.error || '分享失败' }
  let shareUrl = created.shareUrl
  const password = options.passcodeMode === 'none' ? '' : (options.password ?? '')
  if (password) {
    const withCode = await service.setSharePassword(created.shareId, password)
    if (withCode.success && withCode.shareUrl) shareUrl = withCode.shareUrl
  }
  return { success: true, shareUrl, sharePassword: password, message: '分享成功' }
}

// A random code is the client's own: its one call sets it.
const ucShareOne: ShareOne = (sharer, item, options) =>
  isTwoStep(sharer) && options.passcodeMode !== 'random' ? twoStepShare(sharer, item, options) : sharer.createShareLink([item.id], item.name, options)

export const ucShare = fidShare({ pathRoots: true, share: ucShareOne })
