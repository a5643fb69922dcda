// The page reader of the fid drives' folder listing: one page of a folder,
// as the paging rule (paging/pages.ts) takes it. Every reader of a folder
// goes through the rule with it; a view of one page reads it as it is.
import type { NativeHttpClient } from '../../../bridge/http'
import type { Page } from '../../../paging/pages'
import { apiUrl, asList, asRecord, clientKeys, num, throwIfRefused, type FidDriveProfile, type Json } from './protocol'

export interface FidPageOptions {
  signal?: AbortSignal | null
  /** The listing's order (`_sort`); the drive's own order when absent. */
  sort?: string
  /** Query keys beyond the client keys, the folder and the page. */
  extra?: Record<string, string | number>
  timeout?: number
  /** Headers beyond the client's own. */
  headers?: Record<string, string>
}

/** The listing path of the fid drives. */
export const FID_LISTING_PATH = '/1/clouddrive/file/sort'

/**
 * One page (1-based) of a folder: its entries and the announced total. A
 * refusal throws with the drive's message; a reply without a list throws.
 */
export async function fidFolderPage(http: NativeHttpClient, profile: FidDriveProfile, fid: string, page: number, pageSize: number, options: FidPageOptions = {}): Promise<Page<Json>> {
  const reply = asRecord(
    await http.get(apiUrl(profile, FID_LISTING_PATH), {
      params: {
        ...clientKeys(profile),
        pdir_fid: fid,
        _page: page,
        _size: pageSize,
        ...(options.extra ?? {}),
        ...(options.sort ? { _sort: options.sort } : {}),
      },
      timeout: options.timeout,
      ...(options.headers ? { headers: options.headers } : {}),
      abortSignal: options.signal ?? undefined,
    }),
  )
  throwIfRefused(reply)
  const data = asRecord(reply.data)
  if (!Array.isArray(data.list)) throw new Error('列表格式错误: 缺少 list')
  const announced = asRecord(reply.metadata)._total
  const total = typeof announced === 'number' || (typeof announced === 'string' && announced !== '') ? num(announced) : typeof data.total === 'number' ? data.total : undefined
  return { items: asList(data.list), total }
}
