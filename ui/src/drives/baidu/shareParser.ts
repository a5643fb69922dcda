// Reading a Baidu share link the way a visitor's browser does, without
// saving anything: the pass code (with the captcha the drive may demand),
// the share page, the root listing, descent through single-folder wrappers,
// and any folder of the share, with the open platform as a fallback.
import { endpointHostPort } from '../../bridge/endpoints'
import { NativeHttpClient } from '../../bridge/http'
import { asList, asRecord, num, text, type Json } from '../../bridge/json'
import { ACCEPT_LANGUAGE, APP_ID, baiduContext, errnoOf, FORM_TYPE, makeDpLogid, makeLogid, panOrigin, panUrl, readJsonReply, type BaiduClientOptions, type BaiduContext } from './common'
import { upgradeScheme } from './shareLinks'
import { messageOf } from '../../bridge/errors'

export class BaiduCaptchaError extends Error {
  constructor(
    readonly vcode: string,
    readonly captchaImgUrl: string,
  ) {
    super('需要验证码')
    this.name = 'BaiduCaptchaError'
  }
}

/** Shows the captcha to the user; answers the typed characters, or nothing to cancel. */
export type CaptchaHandler = (error: BaiduCaptchaError) => Promise<string | null | undefined>

export interface ShareItem {
  fs_id: string
  server_filename: string
  isdir: number
  path: string
}

export interface ShareParseResult {
  shareid: string
  user_id: string
  fs_id_list: string[]
  filename: string
  title: string
  files: string[]
  items?: ShareItem[]
  split?: { right_files: string[]; selected_index: number }
  success: boolean
  message?: string
}

export interface ShareDirItem {
  name: string
  path: string
  isdir: boolean
  fsId: string
}

export interface ShareDirAnswer {
  ok: boolean
  items: ShareDirItem[]
  shareid: string
  uk: string
  bdclndToken: string
  spwd: string
  message?: string
}

export interface ShareDirRequest {
  shareUrl: string
  extractCode?: string
  dirPath?: string
  shareid?: string
  uk?: string
  bdclndToken?: string
  accessToken?: string
  spwd?: string
  userCookie?: string
}

export interface ParserOptions extends BaiduClientOptions {
  captchaHandler?: CaptchaHandler
}

const PAGE_ACCEPT = 'text/html,application/xhtml+xml,application/xml;q=0.9,image/webp,*/*;q=0.8'
const XHR_ACCEPT = 'application/json, text/javascript, */*; q=0.01'
const FOLDER_USER_AGENT = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/139.0.0.0 Safari/537.36'
const FOLDER_PAGE = 100
const MAX_FOLDER_PAGES = 50
const PARALLEL_PAGES = 5
const DIR_ITEMS = 200
const ROOT_ITEMS = 100
// Listings end at a short page; one that never does is refused past this many pages.
const MAX_LISTING_PAGES = 500

/** A listing read page by page to its end; null when a page fails or the pages do not end. */
async function readAllPages(pageSize: number, readPage: (page: number) => Promise<Record<string, unknown>>): Promise<{ first: Record<string, unknown>; list: Json[] } | null> {
  const list: Json[] = []
  let first: Record<string, unknown> | null = null
  for (let page = 1; page <= MAX_LISTING_PAGES; page++) {
    const reply = await readPage(page)
    if (errnoOf(reply) !== 0 || !Array.isArray(reply.list)) return null
    first ??= reply
    const items = asList(reply.list)
    list.push(...items)
    if (items.length < pageSize) return { first, list }
  }
  console.warn(`[BaiduShareParser] 列表超过 ${MAX_LISTING_PAGES} 页，未读完`)
  return null
}

function failed(message: string): ShareParseResult {
  return { shareid: '', user_id: '', fs_id_list: [], filename: '', title: '', files: [], items: [], success: false, message }
}

function toItem(raw: Json): ShareItem {
  return { fs_id: text(raw.fs_id), server_filename: text(raw.server_filename), isdir: num(raw.isdir), path: text(raw.path) }
}

function dirItem(raw: Json): ShareDirItem {
  return { name: text(raw.server_filename), path: text(raw.path), isdir: raw.isdir === '1' || raw.isdir === 1, fsId: text(raw.fs_id) }
}

export class BaiduShareParser {
  private readonly http: NativeHttpClient
  private readonly context: BaiduContext
  userCookie = ''
  bdstoken = ''
  captchaHandler?: CaptchaHandler

  constructor(options: ParserOptions = {}) {
    this.context = baiduContext(options)
    this.captchaHandler = options.captchaHandler
    this.http = new NativeHttpClient({
      'User-Agent': 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/109.0.0.0 Safari/537.36',
      Accept: PAGE_ACCEPT,
      'Accept-Language': ACCEPT_LANGUAGE,
      'Accept-Encoding': 'gzip, deflate, br',
      Connection: 'keep-alive',
      'Upgrade-Insecure-Requests': '1',
    })
  }

  setUserCookie(cookie: string): void {
    this.userCookie = cookie
    this.http.setCookie(cookie)
  }

  setBdstoken(token: string): void {
    this.bdstoken = token
  }

  // ---- links and texts --------------------------------------------------------

  normalizeShareUrl(url: string): string {
    const link = upgradeScheme(url.trim())
    const at = link.indexOf('/share/init?surl=')
    if (at < 0) return link
    const surl = link.slice(at + '/share/init?surl='.length).split('&')[0]
    return `${link.slice(0, at)}/s/1${surl}`
  }

  extractSurl(url: string): string | null {
    const at = url.indexOf('/s/')
    if (at < 0) return null
    const id = url.slice(at + 3).split('?')[0]
    return id.replace(/^1/, '')
  }

  static extractCodeFromUrl(url: string): string | null {
    try {
      return new URL(url).searchParams.get('pwd')
    } catch {
      return /[?&]pwd=([^&]*)/.exec(url)?.[1] ?? null
    }
  }

  static isValidBaiduShareUrl(url: string): boolean {
    const host = endpointHostPort('baidu_pan').replace(/[.*+?^${}()|[\]\\]/g, '\\$&')
    return new RegExp(`^https?://${host}(/s/1[A-Za-z0-9]+|/share/init\\?surl=[A-Za-z0-9]+)`).test(url)
  }

  cleanTitle(title: string): string {
    return title.replace(/^【[^】]*】\s*/, '')
  }

  extractTitleFromPage(page: string): string | null {
    const raw = /<title[^>]*>([\s\S]*?)<\/title>/i.exec(page)?.[1]
    if (raw === undefined) return null
    let title = raw.trim()
    const cut = title.indexOf('_百度网盘')
    if (cut >= 0) title = title.slice(0, cut)
    title = title.replace(/^百度网盘[-_\s]*/, '').trim()
    if (!title || title === '链接不存在' || title === '百度网盘' || title.includes('请输入提取码') || title.includes('提取码')) return null
    return title
  }

  normalizeBdclndToken(token: string): string {
    return token.includes('%') ? token : encodeURIComponent(token)
  }

  private sharePage(surl: string): string {
    return `${panOrigin()}/s/1${surl}`
  }

  /** The Cookie of share requests: the BDCLND token and the user's cookie; undefined for neither. */
  private shareCookie(token: string, userCookie: string): Record<string, string> {
    const parts = [token ? `BDCLND=${this.normalizeBdclndToken(token)}` : '', userCookie].filter((part) => part !== '')
    return parts.length > 0 ? { Cookie: parts.join('; ') } : {}
  }

  // ---- pass code and captcha ------------------------------------------------------

  async verifyExtractCode(surl: string, pwd: string, captcha?: { vcode: string; vcodeStr: string }): Promise<string | null> {
    let url = panUrl(`/share/verify?channel=chunlei&clienttype=0&web=1&app_id=${APP_ID}&surl=${surl}&t=${this.context.now()}`)
    if (captcha) url += `&vcode=${encodeURIComponent(captcha.vcode)}&vcode_str=${encodeURIComponent(captcha.vcodeStr)}`
    const reply = readJsonReply(
      await this.http.post(url, {
        body: new URLSearchParams({ pwd }).toString(),
        headers: { 'Content-Type': FORM_TYPE, Referer: this.sharePage(surl) },
      }),
    )
    const errno = errnoOf(reply)
    if (errno === 0) return reply.randsk === undefined || reply.randsk === null ? null : text(reply.randsk)
    if (errno === -62) {
      const vcode = text(reply.vcode)
      throw new BaiduCaptchaError(vcode, vcode ? await this.getCaptchaImage(vcode) : '')
    }
    const said = text(reply.errmsg ?? reply.err_msg)
    if (said) throw new Error(said)
    const byErrno: Record<number, string> = { [-9]: '分享链接已失效', [-21]: '分享链接不存在', [-65]: '操作过于频繁，请稍后重试' }
    throw new Error((errno !== undefined ? byErrno[errno] : undefined) ?? `验证失败，错误码: ${errno ?? 'n/a'}`)
  }

  async getCaptchaImage(vcode: string): Promise<string> {
    const url = panUrl(`/api/vcode/v2/get?vcode=${encodeURIComponent(vcode)}&clienttype=0&app_id=${APP_ID}&web=1`)
    try {
      const reply = readJsonReply(await this.http.get(url, { headers: { Referer: panUrl('/disk/home') } }))
      return reply.img ? text(reply.img) : url
    } catch {
      return ''
    }
  }

  async verifyExtractCodeWithCaptcha(surl: string, pwd: string, handler?: CaptchaHandler): Promise<string | null> {
    try {
      return await this.verifyExtractCode(surl, pwd)
    } catch (error) {
      if (!(error instanceof BaiduCaptchaError) || !handler) throw error
      const typed = await handler(error)
      if (!typed) throw new Error('用户取消验证码输入')
      return this.verifyExtractCode(surl, pwd, { vcode: error.vcode, vcodeStr: typed })
    }
  }

  // ---- the share ------------------------------------------------------------------

  async parseShareLink(request: { shareUrl: string; extractCode?: string; captchaHandler?: CaptchaHandler }): Promise<ShareParseResult> {
    try {
      const link = this.normalizeShareUrl(request.shareUrl)
      const surl = this.extractSurl(link)
      if (!surl) return failed('无法从分享链接中提取surl')
      let token = ''
      if (request.extractCode) {
        token = (await this.verifyExtractCodeWithCaptcha(surl, request.extractCode, request.captchaHandler ?? this.captchaHandler)) ?? ''
        if (token) {
          const existing = this.http.getCookie()
          const bdclnd = `BDCLND=${this.normalizeBdclndToken(token)}`
          this.http.setCookie(existing ? `${existing}; ${bdclnd}` : bdclnd)
        }
      }
      const page = await this.getSharePageContent(link)
      if (page.includes('请输入提取码') || page.includes('pickpw')) return failed('提取码验证失败，请检查提取码是否正确')
      const result = await this.parseSharePageContent(page, surl, token)
      return result.success ? result : failed(result.message || '解析分享页面失败')
    } catch (error) {
      return failed(messageOf(error))
    }
  }

  async getSharePageContent(url: string): Promise<string> {
    try {
      const reply = await this.http.get<unknown>(url, { headers: { Accept: PAGE_ACCEPT }, timeout: 10000 })
      if (typeof reply === 'string') return reply
      const data = asRecord(reply).data
      if (typeof data === 'string') return data
    } catch {
      // falls through
    }
    throw new Error('无法访问分享页面，请检查链接是否有效')
  }

  /** Share items of a folder, and the split of a small folder that holds folders. */
  private async describeFolder(
    folder: ShareItem,
    items: ShareItem[],
    ids: { shareid: string; uk: string; surl: string; token: string },
  ): Promise<ShareParseResult> {
    const result: ShareParseResult = {
      shareid: ids.shareid,
      user_id: ids.uk,
      fs_id_list: items.map((item) => item.fs_id),
      filename: folder.server_filename,
      title: this.cleanTitle(folder.server_filename),
      files: items.map((item) => item.server_filename),
      items,
      success: true,
    }
    if (items.length < 10) {
      const at = items.findIndex((item) => item.isdir === 1)
      if (at >= 0) {
        const found = await this.searchFolderRecursively(ids.shareid, ids.uk, ids.surl, ids.token, items[at].path, 3, 0, 10)
        if (found.length > 0) result.split = { right_files: found.map((item) => item.server_filename), selected_index: at }
      }
    }
    return result
  }

  async parseSharePageContent(page: string, surl: string, token: string): Promise<ShareParseResult> {
    try {
      const root = await this.getRootShareListByShorturl(surl, token, this.userCookie)
      if (root && root.list.length > 0) {
        const ids = { shareid: root.shareid, uk: root.user_id, surl, token }
        const list = root.list.map(toItem)
        if (list.length === 1 && list[0].isdir === 1) {
          const folder = list[0]
          const items = await this.getFolderContentByPath(`/sharelink${root.user_id}-${folder.fs_id}/${folder.server_filename}`, root.shareid, root.user_id, surl, token)
          if (items && items.length > 0) return await this.describeFolder(folder, items, ids)
        }
        return {
          shareid: root.shareid,
          user_id: root.user_id,
          fs_id_list: list.map((item) => item.fs_id),
          filename: list[0].server_filename,
          title: this.cleanTitle(list[0].server_filename),
          files: list.map((item) => item.server_filename),
          items: list,
          success: true,
        }
      }
      if (page.includes('分享的文件已经被取消了') || page.includes('啊哦，来晚了')) return failed('分享链接已失效')
      if (page.includes('分享的文件不存在')) return failed('分享的文件不存在')

      const shareid = /"shareid":(\d+),"/.exec(page)?.[1] ?? ''
      const uk = /"share_uk":"(\d+)","/.exec(page)?.[1] ?? ''
      const fsIds = [...page.matchAll(/"fs_id":(\d+)/g)].map((match) => match[1])
      const names = [...page.matchAll(/"server_filename":"([^"]*)",/g)].map((match) => match[1])
      const isdirs = [...page.matchAll(/"isdir":(\d+)/g)].map((match) => Number(match[1]))
      if (!shareid || !uk || fsIds.length === 0 || names.length === 0) {
        const title = this.extractTitleFromPage(page)
        if (!title) return failed('无法从分享页面提取到完整的文件信息')
        return { shareid, user_id: uk, fs_id_list: [], filename: title, title: this.cleanTitle(title), files: [], success: true }
      }
      if (fsIds.length === 1 && isdirs[0] === 1) {
        const folder: ShareItem = { fs_id: fsIds[0], server_filename: names[0], isdir: 1, path: `/${names[0]}` }
        try {
          const items = await this.getFolderContentByPath(`/${names[0]}`, shareid, uk, surl, token)
          if (items && items.length > 0) return await this.describeFolder(folder, items, { shareid, uk, surl, token })
        } catch {
          // the scraped entry stands
        }
      }
      return { shareid, user_id: uk, fs_id_list: fsIds, filename: names[0], title: this.cleanTitle(names[0]), files: names, success: true }
    } catch {
      return failed('解析页面内容时发生错误')
    }
  }

  /** The share's top items, every page of them; null when any page fails. */
  async getRootShareListByShorturl(surl: string, token: string, userCookie: string): Promise<{ shareid: string; user_id: string; list: Json[] } | null> {
    const url = (page: number) =>
      panUrl(
        `/share/list?web=5&app_id=${APP_ID}&desc=1&showempty=0&page=${page}&num=${ROOT_ITEMS}&order=time&shorturl=${encodeURIComponent(surl)}` +
          `&root=1&view_mode=1&channel=chunlei&web=1&bdstoken=${this.bdstoken}&logid=&clienttype=0&dp-logid=`,
      )
    try {
      const headers = { Accept: XHR_ACCEPT, 'X-Requested-With': 'XMLHttpRequest', Referer: this.sharePage(surl), ...this.shareCookie(token, userCookie) }
      const all = await readAllPages(ROOT_ITEMS, async (page) => readJsonReply(await this.http.get(url(page), { headers })))
      if (!all) return null
      return {
        shareid: text(all.first.share_id),
        user_id: text(all.first.uk),
        list: all.list.map((item) => ({ fs_id: item.fs_id, isdir: text(item.isdir), path: item.path, server_filename: item.server_filename })),
      }
    } catch {
      return null
    }
  }

  private async folderPage(dir: string, page: number, ids: { shareid: string; uk: string; surl: string; token: string }): Promise<{ list: Json[]; total?: number } | null> {
    const sekey = ids.token ? this.normalizeBdclndToken(ids.token) : ''
    const url = panUrl(
      `/share/list?is_from_web=true&sekey=${sekey}&uk=${ids.uk}&shareid=${ids.shareid}&order=name&desc=0&showempty=0&view_mode=1&web=1` +
        `&page=${page}&num=${FOLDER_PAGE}&dir=${encodeURIComponent(dir)}&t=${Math.random()}&channel=chunlei&web=1&app_id=${APP_ID}` +
        `&bdstoken=${this.bdstoken}&logid=${makeLogid(this.context.now())}&clienttype=0&dp-logid=${makeDpLogid(this.context.now())}`,
    )
    try {
      const reply = readJsonReply(
        await this.http.get(url, {
          headers: {
            Accept: XHR_ACCEPT,
            'Accept-Language': 'zh-CN,zh;q=0.9',
            'Cache-Control': 'no-cache',
            Connection: 'keep-alive',
            Pragma: 'no-cache',
            Referer: this.sharePage(ids.surl),
            'Sec-Fetch-Dest': 'empty',
            'Sec-Fetch-Mode': 'cors',
            'Sec-Fetch-Site': 'same-origin',
            'User-Agent': FOLDER_USER_AGENT,
            'X-Requested-With': 'XMLHttpRequest',
            ...(ids.token ? { Cookie: `BDCLND=${this.normalizeBdclndToken(ids.token)}` } : {}),
          },
        }),
      )
      if (errnoOf(reply) !== 0 || !Array.isArray(reply.list)) return null
      return { list: asList(reply.list), total: typeof reply.total === 'number' ? reply.total : undefined }
    } catch (error) {
      console.warn(`[BaiduShareParser] 第 ${page} 页读取失败:`, messageOf(error))
      return null
    }
  }

  /** Pages `numbers` with at most five requests at a time; results in page order. */
  private async pagesInParallel(dir: string, numbers: number[], ids: { shareid: string; uk: string; surl: string; token: string }) {
    const results: ({ list: Json[] } | null)[] = new Array(numbers.length).fill(null)
    let next = 0
    const worker = async () => {
      while (next < numbers.length) {
        const at = next++
        results[at] = await this.folderPage(dir, numbers[at], ids)
      }
    }
    await Promise.all(Array.from({ length: Math.min(PARALLEL_PAGES, numbers.length) }, worker))
    return results
  }

  async getFolderContentByPath(dir: string, shareid: string, uk: string, surl: string, token: string, maxDepth = 5, depth = 0): Promise<ShareItem[] | null> {
    if (depth >= maxDepth) {
      console.warn(`[BaiduShareParser] 目录层级超过 ${maxDepth}: ${dir}`)
      return null
    }
    try {
      const ids = { shareid, uk, surl, token }
      const first = await this.folderPage(dir, 1, ids)
      if (!first) return null
      const raw = [...first.list]
      if (first.total !== undefined && first.total > FOLDER_PAGE) {
        const last = Math.min(MAX_FOLDER_PAGES, Math.ceil(first.total / FOLDER_PAGE))
        const numbers = Array.from({ length: last - 1 }, (_, i) => i + 2)
        for (const page of await this.pagesInParallel(dir, numbers, ids)) if (page) raw.push(...page.list)
      } else if (first.total === undefined && first.list.length === FOLDER_PAGE) {
        for (let start = 2; start <= MAX_FOLDER_PAGES; start += PARALLEL_PAGES) {
          const numbers = Array.from({ length: Math.min(PARALLEL_PAGES, MAX_FOLDER_PAGES - start + 1) }, (_, i) => start + i)
          const pages = await this.pagesInParallel(dir, numbers, ids)
          for (const page of pages) if (page) raw.push(...page.list)
          if (pages.some((page) => !page || page.list.length < FOLDER_PAGE)) break
        }
      }
      const items = raw.map(toItem)
      if (items.length === 0) return null
      if (items.length === 1 && items[0].isdir === 1) {
        const inner = await this.getFolderContentByPath(items[0].path, shareid, uk, surl, token, maxDepth, depth + 1)
        return inner && inner.length > 0 ? inner : items
      }
      return items
    } catch {
      return null
    }
  }

  async searchFolderRecursively(shareid: string, uk: string, surl: string, token: string, dir: string, maxDepth: number, depth: number, limit: number): Promise<ShareItem[]> {
    if (depth >= maxDepth) return []
    const listed = await this.getFolderContentByPath(dir, shareid, uk, surl, token, 1)
    if (!listed || listed.length === 0) return []
    const folders = listed.filter((item) => item.isdir === 1)
    if (listed.length >= limit || folders.length === 0) return listed
    const collected: ShareItem[] = []
    for (const folder of folders) {
      if (collected.length >= limit) break
      collected.push(...(await this.searchFolderRecursively(shareid, uk, surl, token, folder.path, maxDepth, depth + 1, limit)))
    }
    return collected.length > 0 ? collected : listed
  }

  // ---- one folder of a share ------------------------------------------------------

  async listShareDir(request: ShareDirRequest): Promise<ShareDirAnswer> {
    const empty = { items: [], shareid: '', uk: '', bdclndToken: '', spwd: '' }
    try {
      const surl = this.extractSurl(this.normalizeShareUrl(request.shareUrl))
      if (!surl) return { ok: false, ...empty, message: '无法解析分享链接' }
      let token = request.bdclndToken ?? ''
      if (!token && request.extractCode) token = (await this.verifyExtractCodeWithCaptcha(surl, request.extractCode, this.captchaHandler)) ?? ''
      const userCookie = request.userCookie ?? this.userCookie
      const dir = request.dirPath ?? ''
      const openApi = (spwd?: string, dirPath?: string) =>
        request.accessToken ? this.listShareDirViaOpenApi(surl, request.accessToken, request.extractCode ?? '', spwd ?? '', dirPath ?? '') : Promise.resolve(null)

      if (!dir || dir === '/') {
        const root = await this.getRootShareListByShorturl(surl, token, userCookie)
        if (root) return { ok: true, items: root.list.map(dirItem), shareid: root.shareid, uk: root.user_id, bdclndToken: token, spwd: '' }
        const open = await openApi(request.spwd)
        if (open) return { ok: true, items: open.items.map(dirItem), shareid: '', uk: '', bdclndToken: token, spwd: open.spwd }
        return { ok: false, ...empty, message: '获取分享根目录失败（链接失效或需提取码）' }
      }

      let shareid = request.shareid ?? ''
      let uk = request.uk ?? ''
      if (!shareid || !uk) {
        if (request.spwd && request.accessToken) {
          const open = await openApi(request.spwd, dir)
          if (open) return { ok: true, items: open.items.map(dirItem), shareid, uk, bdclndToken: token, spwd: open.spwd }
        }
        const root = await this.getRootShareListByShorturl(surl, token, userCookie)
        if (root) {
          shareid = root.shareid
          uk = root.user_id
        } else {
          const open = await openApi(request.spwd, dir)
          if (open) return { ok: true, items: open.items.map(dirItem), shareid, uk, bdclndToken: token, spwd: open.spwd }
        }
        if (!shareid || !uk) return { ok: false, ...empty, message: '获取分享信息失败' }
      }

      const url = (page: number) =>
        panUrl(
          `/share/list?is_from_web=true&sekey=${token}&uk=${uk}&shareid=${shareid}&order=name&desc=0&showempty=0&view_mode=1&web=1` +
            `&page=${page}&num=${DIR_ITEMS}&dir=${encodeURIComponent(dir)}&t=${this.context.now()}&channel=chunlei&app_id=${APP_ID}&bdstoken=${this.bdstoken}&clienttype=0`,
        )
      const headers = { Accept: XHR_ACCEPT, Referer: this.sharePage(surl), 'X-Requested-With': 'XMLHttpRequest', ...this.shareCookie(token, userCookie) }
      let refused: Record<string, unknown> = {}
      const all = await readAllPages(DIR_ITEMS, async (page) => (refused = readJsonReply(await this.http.get(url(page), { headers }))))
      if (all) return { ok: true, items: all.list.map(dirItem), shareid, uk, bdclndToken: token, spwd: request.spwd ?? '' }
      const open = await openApi(request.spwd, dir)
      if (open) return { ok: true, items: open.items.map(dirItem), shareid, uk, bdclndToken: token, spwd: open.spwd }
      return { ok: false, ...empty, shareid, uk, bdclndToken: token, message: `列目录失败 errno=${errnoOf(refused) ?? 'n/a'}` }
    } catch (error) {
      return { ok: false, ...empty, message: messageOf(error, '浏览失败') }
    }
  }

  async listShareDirViaOpenApi(surl: string, accessToken: string, extractCode: string, spwd: string, dirPath: string): Promise<{ items: Json[]; spwd: string } | null> {
    const tail = `product=netdisk&appid=${APP_ID}&access_token=${encodeURIComponent(accessToken)}&short_url=${encodeURIComponent(surl)}`
    try {
      let secret: string | null = spwd || null
      if (!secret && extractCode) {
        const reply = readJsonReply(await this.http.post(panUrl(`/apaas/1.0/share/verify?${tail}`), { body: new URLSearchParams({ pwd: extractCode }).toString(), headers: { 'Content-Type': FORM_TYPE } }))
        const data = asRecord(reply.data)
        secret = errnoOf(reply) === 0 && data.spwd ? text(data.spwd) : null
      }
      if (!secret) return null
      const listPage = async (page: number) => {
        const form = new URLSearchParams({ spwd: secret })
        if (dirPath && dirPath !== '/') {
          form.set('dir', dirPath)
          form.set('page', String(page))
          form.set('page_size', String(DIR_ITEMS))
        }
        const reply = readJsonReply(await this.http.post(panUrl(`/apaas/1.0/share/list?${tail}`), { body: form.toString(), headers: { 'Content-Type': FORM_TYPE } }))
        return { errno: reply.errno, list: asRecord(reply.data).list }
      }
      if (!dirPath || dirPath === '/') {
        const root = await listPage(1)
        return errnoOf(root) === 0 && Array.isArray(root.list) ? { items: asList(root.list), spwd: secret } : null
      }
      const all = await readAllPages(DIR_ITEMS, listPage)
      return all ? { items: all.list, spwd: secret } : null
    } catch {
      return null
    }
  }
}
