// Checking a Baidu share link without signing in: its share page read.
import { endpoint } from '../../bridge/endpoints'
import { USER_AGENT, send, type LinkToCheck, type LinkVerdict } from '../common/linkCheck'

/** What a Baidu share page says about its share. */
export function readBaiduPage(page: string, hasCode: boolean): LinkVerdict {
  if (/"share_page_type"\s*:\s*"error"/.test(page) || /"errno"\s*:\s*-7(?!\d)/.test(page)) return { state: 'invalid', message: '链接失效' }
  const errnoMatch = /"errno"\s*:\s*(-?\d+)/.exec(page)
  const asksCode = page.includes('请输入提取码')
  if (errnoMatch) {
    const errno = Number(errnoMatch[1])
    if (errno === 0) return asksCode && !hasCode ? { state: 'need_pwd', message: '需要提取码' } : { state: 'valid', message: '有效' }
    if (errno < 0) return { state: 'invalid', message: `链接失效(${errno})` }
  } else if (asksCode) {
    return { state: 'need_pwd', message: '需要提取码' }
  }
  return { state: 'unknown', message: '无法判定' }
}

export async function checkBaiduLink(link: LinkToCheck): Promise<LinkVerdict> {
  let url = link.url
  if (link.password && !url.includes('pwd=')) url += `${url.includes('?') ? '&' : '?'}pwd=${link.password}`
  const page = await send('GET', url, {
    'User-Agent': USER_AGENT,
    Accept: 'text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8',
    Referer: `${endpoint('baidu_pan')}/`,
  })
  return readBaiduPage(page, Boolean(link.password))
}

