// Queries around the Quark incremental sync: share update states, share
// details and the paths of the files a sync saved.
import { NativeHttpClient } from '../../bridge/http'
import { asList, asRecord, num, pathSegments, shareApiUrl, text, webOrigin, type Json } from '../common/fid/protocol'
import { readWhole } from '../../paging/pages'
import { fidFolderPage } from '../common/fid/pages'
import { ListingCut } from '../../bridge/errors'
import { interruptibleDelay, messageOf } from '../common/wait'
import { QUARK_PROFILE } from './profile'
import { api, KEYS, LOOKUP_PAGE } from './share'

export interface UpdateStatus {
  save_as_status: number
  show_more_update?: number
  inUpdateList?: boolean
}

export interface ShareBasicInfo {
  title: string
  first_fid: string
  first_fid_token: string
  stoken: string
  file_count: number
  pwd_id: string
}

export interface QueryTimings {
  /** Wait between the groups of a batch status query. */
  groupGapMs: number
  /** Wait between the groups of files whose paths are looked up. */
  enrichGapMs: number
}

export const DEFAULT_QUERY_TIMINGS: QueryTimings = { groupGapMs: 1000, enrichGapMs: 100 }

export class QuarkSyncQueryService {
  private readonly http: NativeHttpClient
  private readonly headers: Record<string, string>
  private readonly timings: QueryTimings

  constructor(options: { httpClient: NativeHttpClient; headers: Record<string, string> }, timings: Partial<QueryTimings> = {}) {
    this.http = options.httpClient
    this.headers = options.headers
    this.timings = { ...DEFAULT_QUERY_TIMINGS, ...timings }
  }

  async getShareUpdates(page = 1, pageSize = 100): Promise<unknown> {
    return this.http.post(api('/1/clouddrive/share/update_list'), {
      params: KEYS(),
      data: {
        page,
        needTotalNum: 1,
        share_read_statues: [0, 1],
        fetch_total: 1,
        fetch_max_file_update_pos: 1,
        fetch_update_files: 1,
        page_size: pageSize,
      },
      headers: this.headers,
    })
  }

  extractPwdId(url: string): string {
    try {
      const parsed = new URL(url)
      if (parsed.pathname.includes('/s/')) {
        const last = parsed.pathname.split('/').filter(Boolean).pop()
        if (last) return last
      }
    } catch {
      // not an address: read the id after "/s/" below
    }
    const match = /\/s\/([A-Za-z0-9]+)/.exec(url ?? '')
    if (match) return match[1]
    throw new Error('Invalid share url format')
  }

  async getShareUpdateStatus(url: string): Promise<UpdateStatus> {
    try {
      const pwdId = this.extractPwdId(url)
      const list = asList(asRecord(asRecord(await this.getShareUpdates(1, 100)).data).list)
      const entry = list.find((item) => text(item.pwd_id) === pwdId)
      if (!entry) return { save_as_status: 0, inUpdateList: false }
      return { save_as_status: num(entry.save_as_status), show_more_update: num(entry.show_more_update), inUpdateList: true }
    } catch (error) {
      console.warn('获取分享更新状态失败:', messageOf(error))
      return { save_as_status: 0, inUpdateList: true }
    }
  }

  async getBatchShareUpdateStatus(urls: string[]): Promise<Record<string, UpdateStatus>> {
    const answer: Record<string, UpdateStatus> = {}
    for (let start = 0; start < urls.length; start += 5) {
      if (start > 0) await interruptibleDelay(this.timings.groupGapMs)
      const group = urls.slice(start, start + 5)
      const statuses = await Promise.all(
        group.map((url) => this.getShareUpdateStatus(url).catch((): UpdateStatus => ({ save_as_status: 1 }))),
      )
      group.forEach((url, index) => (answer[url] = statuses[index]))
    }
    return answer
  }

  async refreshShareStoken(pwdId: string): Promise<string> {
    const reply = asRecord(
      await this.http.post(shareApiUrl(QUARK_PROFILE, '/1/clouddrive/share/sharepage/token'), {
        params: KEYS(),
        data: { pwd_id: pwdId, share_pwd: '', pdir_fid: '0' },
        headers: this.headers,
        preserveRawCookie: true,
      }),
    )
    const data = asRecord(reply.data)
    const stoken = text(data.stoken) || text(asRecord(data.data).stoken) || text(reply.stoken)
    if (!stoken) throw new Error('Failed to get share token')
    return stoken
  }

  async getShareBasicInfo(url: string): Promise<ShareBasicInfo> {
    const pwdId = this.extractPwdId(url)
    const stoken = await this.refreshShareStoken(pwdId)
    const origin = webOrigin(QUARK_PROFILE)
    const reply = asRecord(
      await this.http.get(shareApiUrl(QUARK_PROFILE, '/1/clouddrive/share/sharepage/detail'), {
        params: {
          ...KEYS(),
          pwd_id: pwdId,
          stoken,
          pdir_fid: '0',
          force: '0',
          _page: '1',
          _size: '50',
          _fetch_banner: '0',
          _fetch_share: '1',
          _fetch_total: '1',
          _sort: 'file_type:asc,file_name:asc',
        },
        headers: {
          ...this.headers,
          accept: 'application/json, text/plain, */*',
          'accept-language': 'zh-CN,zh;q=0.9,en;q=0.8',
          'cache-control': 'no-cache',
          origin,
          referer: `${origin}/`,
          'sec-fetch-dest': 'empty',
          'sec-fetch-mode': 'cors',
          'sec-fetch-site': 'same-site',
        },
      }),
    )
    const data = asRecord(reply.data)
    if (!data.share || typeof data.share !== 'object') throw new Error('Failed to get share detail')
    const share = asRecord(data.share)
    const first = asList(data.list)[0]
    return {
      title: text(first?.file_name) || text(share.title),
      first_fid: text(share.first_fid),
      first_fid_token: text(first?.share_fid_token),
      stoken,
      file_count: num(share.file_only_num),
      pwd_id: pwdId,
    }
  }

  async listFolderPage(fid: string, page = 1, size = LOOKUP_PAGE): Promise<Json[]> {
    return [...(await fidFolderPage(this.http, QUARK_PROFILE, fid, page, size, { headers: this.headers })).items]
  }

  /** Every entry of a folder through the paging rule; a cut throws, so a lookup never mistakes a partial list for the whole. */
  private listWholeFolder(fid: string): Promise<Json[]> {
    return readWhole<Json>((page) => fidFolderPage(this.http, QUARK_PROFILE, fid, page, LOOKUP_PAGE, { headers: this.headers }), {
      pageSize: LOOKUP_PAGE,
      keyOf: (item) => text(item.fid),
      failure: (error) => `读取文件夹列表失败: ${messageOf(error, fid)}`,
    })
  }

  async getFolderFidByPath(path: string): Promise<string> {
    let current = '0'
    for (const segment of pathSegments(path ?? '')) {
      const found = (await this.listWholeFolder(current)).find(
        (item) => item.dir === true && text(item.file_name) === segment && text(item.fid) !== '',
      )
      if (!found) throw new Error(`Folder not found: ${segment}`)
      current = text(found.fid)
    }
    return current
  }

  /** The fid of a file path, or null when a folder or the file is not there; a listing not read whole throws its cut. */
  async getFileFidByPath(path: string): Promise<string | null> {
    const segments = pathSegments(path ?? '')
    const name = segments.pop()
    if (!name) return null
    let parent: string
    try {
      parent = await this.getFolderFidByPath(segments.join('/'))
    } catch (error) {
      if (error instanceof ListingCut) throw error
      return null
    }
    const found = (await this.listWholeFolder(parent)).find((item) => item.dir !== true && text(item.file_name) === name)
    return found ? text(found.fid) : null
  }

  async searchFiles(keyword: string, page = 1, size = 100): Promise<Json[]> {
    try {
      const reply = asRecord(
        await this.http.get(api('/1/clouddrive/file/search'), {
          params: { ...KEYS(), q: keyword, _page: page, _size: size, _fetch_total: '1', _sort: 'file_type:asc,updated_at:desc', _is_hl: '1' },
          headers: this.headers,
        }),
      )
      return asList(asRecord(reply.data).list)
    } catch {
      return []
    }
  }

  async getFileFullPath(fid: string): Promise<string | null> {
    try {
      const reply = asRecord(
        await this.http.get(api('/1/clouddrive/file/info'), {
          params: { pr: QUARK_PROFILE.pr, fr: 'pc', fid, _fetch_full_path: '1' },
          headers: this.headers,
        }),
      )
      const data = asRecord(reply.data)
      if (!reply.data) return null
      const names = asList(data.full_path).map((part) => text(part.file_name))
      return `/${[...names, text(data.file_name)].filter((name) => name !== '').join('/')}`
    } catch {
      return null
    }
  }

  async enrichFileListWithPaths<T extends Json>(files: T[], folderFid: string): Promise<T[]> {
    const groups = new Map<string, T[]>()
    for (const file of files) {
      const key = text(file.pdir_name)
      groups.set(key, [...(groups.get(key) ?? []), file])
    }
    let first = true
    for (const [folderName, group] of groups) {
      if (!first) await interruptibleDelay(this.timings.enrichGapMs)
      first = false
      const mark = (needs: boolean) => group.forEach((file) => ((file as Json)._needsFidLookup = needs))
      let folder = folderFid
      if (folderName !== '') {
        const candidates = (await this.searchFiles(folderName, 1, 50)).filter(
          (item) => (item.dir === true || item.type === 0) && text(item.file_name) === folderName,
        )
        if (candidates.length === 0) {
          mark(true)
          continue
        }
        candidates.sort((a, b) => num(b.updated_at) - num(a.updated_at))
        folder = text(candidates[0].fid)
      }
      try {
        const folderPath = await this.getFileFullPath(folder)
        const entries = await this.listWholeFolder(folder)
        for (const file of group) {
          const found = entries.find((entry) => entry.dir !== true && text(entry.file_name) === text(file.file_name))
          const record = file as Json
          if (!found) {
            record._needsFidLookup = true
            continue
          }
          record.fid = text(found.fid)
          record.pdir_fid = folder
          record.fullPath = folderPath ? `${folderPath.replace(/\/$/, '')}/${text(file.file_name)}` : null
          record._needsFidLookup = false
        }
      } catch (error) {
        // A folder not read whole leaves its files unplaced, not missing.
        if (error instanceof ListingCut) throw error
        mark(true)
      }
    }
    return files
  }
}