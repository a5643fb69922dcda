// Verifying a share link: pass code, share page and the whole root listing.
import { createCodedError } from '../../tasks/retry/retryPolicy'
import { asList, asRecord, num, text, type Json } from '../../bridge/json'
import { ACCEPT_LANGUAGE, APP_ID, errnoOf, FORM_TYPE, panOrigin, panUrl, readJsonReply, sleep } from './common'
import { upgradeScheme } from './shareLinks'
import { messageOf } from '../../bridge/errors'
import { PAGE_ACCEPT, MOBILE_USER_AGENT, ROOT_PAGE, errnoOfError, query } from './shareSession'
import type { BaiduShareInfo } from './shareSession'
import { BaiduShareSession } from './shareSession'

export class BaiduShareVerification extends BaiduShareSession {
  // ---- verification -----------------------------------------------------------

  /** The share's sekey from the mobile verification; empty on any failure. */
  async getSekeyFromVerify(uk: string, shareid: string, shareUrl: string): Promise<string> {
    const pwd = this.extractPwd(shareUrl)
    if (!pwd) return ''
    const known = this.sekeys.get(`${shareid}:${pwd}`)
    if (known !== undefined) return known
    try {
      const logid = Math.random().toString(36).slice(2, 15)
      const url = panUrl(`/share/verify?shareid=${shareid}&uk=${uk}&clienttype=1&app_id=${APP_ID}&logid=${encodeURIComponent(logid)}`)
      const reply = readJsonReply(
        await this.http.post(url, { body: `pwd=${pwd}&vcode=`, headers: { Referer: shareUrl, 'User-Agent': MOBILE_USER_AGENT } }),
      )
      const randsk = errnoOf(reply) === 0 ? text(reply.randsk) : ''
      const sekey = randsk ? decodeURIComponent(randsk) : ''
      if (sekey) this.sekeys.set(`${shareid}:${pwd}`, sekey)
      return sekey
    } catch {
      return ''
    }
  }

  async getHtmlContent(url: string, headers: Record<string, string> = {}): Promise<string> {
    const reply = asRecord(await this.http.get(url, { headers }))
    return typeof reply.body === 'string' ? reply.body : JSON.stringify(reply)
  }

  /** Proves a share's pass code to later requests (the BDCLND token of a verification made elsewhere). */
  setShareToken(randsk: string): void {
    if (randsk) this.setBdclnd(randsk)
  }

  protected setBdclnd(randsk: string): void {
    const cookie = this.cookie()
    const pattern = /BDCLND=[^;]*;?/
    this.http.setCookie(pattern.test(cookie) ? cookie.replace(pattern, `BDCLND=${randsk};`) : `${cookie};BDCLND=${randsk}`)
  }

  protected dropBdclnd(): void {
    const kept = this.cookie()
      .split(';')
      .map((part) => part.trim())
      .filter((part) => part !== '' && !part.startsWith('BDCLND='))
    this.http.setCookie(kept.join('; '))
  }

  /** Someone else's share, with every item of its root; throws with the user's text. */
  async verifyShareLink(url: string, pwd?: string, attempt = 0, signal?: AbortSignal): Promise<BaiduShareInfo> {
    try {
      const bdstoken = await this.getBdsToken()
      const link = upgradeScheme(url)
      const longForm = /surl=([A-Za-z0-9_-]+)/.exec(link)
      let surl: string
      let page: string
      if (longForm) {
        surl = longForm[1]
        page = `/s/1${surl}`
      } else {
        const id = /\/s\/([^?#&]+)/.exec(link)?.[1] ?? ''
        page = `/s/${id}`
        surl = id.replace(/^1/, '')
      }
      const referer = panOrigin() + page

      if (pwd) await this.verifyPassCode(surl, pwd, referer, signal)

      const html = await this.getHtmlContent(link, {
        Accept: PAGE_ACCEPT,
        'Accept-Language': ACCEPT_LANGUAGE,
        'Sec-Fetch-Dest': 'document',
        'Sec-Fetch-Mode': 'navigate',
        'Sec-Fetch-Site': 'same-site',
        'Upgrade-Insecure-Requests': '1',
      })
      if (html.includes('分享的文件已经被取消了')) throw new Error('分享链接已失效')
      if (html.includes('分享的文件不存在')) throw new Error('分享的文件不存在')
      if (html.includes('无法访问') && ['涉及侵权', '低俗', '反动'].some((word) => html.includes(word))) throw new Error('链接有问题')
      const shareid = /"shareid":(\d+),"/.exec(html)?.[1]
      const uk = /"share_uk":"(\d+)","/.exec(html)?.[1]
      if (!shareid || !uk) throw new Error('无法提取分享基本信息')

      let list: Json[]
      try {
        list = await this.context.retry(() => this.readRoot(surl, bdstoken, signal), {
          domain: 'baidu',
          phase: 'verify',
          signal,
          logger: (line) => console.log(`[BaiduTransfer] ${line}`),
        })
      } catch (error) {
        const errno = errnoOfError(error)
        if ((errno === -9 || errno === 110 || errno === -21) && pwd && attempt === 0) {
          console.warn(`[BaiduTransfer] 分享列表 errno=${errno}，清除 BDCLND 后重新验证`)
          this.dropBdclnd()
          return await this.verifyShareLink(url, pwd, 1, signal)
        }
        if (errno === -21) throw new Error('链接有问题')
        throw error
      }
      if (list.length === 0) throw new Error('分享文件列表为空')
      const fileList = list.map((item) => ({
        fs_id: text(item.fs_id),
        server_filename: text(item.server_filename),
        isdir: num(item.isdir ?? item.is_dir ?? 0),
        path: text(item.path),
      }))
      return {
        shareid,
        user_id: uk,
        uk,
        surl: url,
        fs_id_list: fileList.map((item) => item.fs_id),
        filename: fileList.length === 1 ? fileList[0].server_filename : `${fileList.length}个文件`,
        fileList,
      }
    } catch (error) {
      console.error('验证分享链接失败:', messageOf(error))
      if (error instanceof Error) throw error
      throw new Error('验证分享链接失败')
    }
  }

  protected async verifyPassCode(surl: string, pwd: string, referer: string, signal?: AbortSignal): Promise<void> {
    for (let attempt = 0; attempt < 3; attempt++) {
      let reply: Json
      try {
        reply = readJsonReply(
          await this.http.post(
            panUrl(`/share/verify?surl=${surl}&t=${this.context.now()}&channel=chunlei&web=1&clienttype=0`),
            { body: query([['pwd', pwd], ['vcode', ''], ['vcode_str', '']]), headers: { 'Content-Type': FORM_TYPE, Referer: referer }, abortSignal: signal },
          ),
        )
      } catch (error) {
        throw new Error(`提取码验证失败: ${messageOf(error)}`)
      }
      const errno = errnoOf(reply)
      if (errno === 0) {
        this.setBdclnd(text(reply.randsk))
        return
      }
      if (errno === -62 && attempt < 2) {
        await sleep(this.context.timings.verifyRetryMs)
        continue
      }
      if (errno === -62) break
      throw new Error(`提取码验证失败: 提取码验证失败，错误码: ${errno ?? 'n/a'}`)
    }
    throw new Error('提取码验证失败，已达到最大重试次数')
  }

  /** Every root item of the share, page by page; a refused page is a coded error. */
  protected async readRoot(surl: string, bdstoken: string, signal?: AbortSignal): Promise<Json[]> {
    const items: Json[] = []
    for (let page = 1; ; page++) {
      const url = panUrl(
        `/share/list?web=5&app_id=${APP_ID}&desc=1&showempty=0&page=${page}&num=${ROOT_PAGE}&order=time&shorturl=${surl}` +
          `&root=1&view_mode=1&channel=chunlei&web=1&bdstoken=${bdstoken}&clienttype=0`,
      )
      const reply = readJsonReply(await this.http.get(url, { abortSignal: signal }))
      const errno = errnoOf(reply)
      if (errno !== 0) {
        throw createCodedError(`获取分享文件列表失败，错误码: ${errno ?? 'n/a'}`, { errno, showMsg: reply.show_msg })
      }
      const list = asList(reply.list)
      items.push(...list)
      if (list.length < ROOT_PAGE) return items
    }
  }
}
