// The Quark desktop client's identity: the drive API answers some calls
// only to it.
import { endpoint, endpointHostPort } from '../endpoints'

export const QUARK_DESKTOP_USER_AGENT =
  'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) quark-cloud-drive/3.18.0 Chrome/112.0.5615.165 Electron/24.1.3.8 Safari/537.36 Channel/pckk_other_ch'

/** True for URLs on the Quark drive API host, except user-token and share-password calls. */
export function wantsQuarkIdentity(url: string): boolean {
  return (
    url.includes(endpointHostPort('quark_api')) &&
    !url.includes(endpointHostPort('quark_user_token')) &&
    !url.includes('share/password')
  )
}

function hostOf(url: string): string | undefined {
  try {
    return new URL(url).host
  } catch {
    return /^[a-z][a-z0-9+.-]*:\/\/([^/?#]+)/i.exec(url)?.[1]
  }
}

/** The identity's headers for a request to `url`. */
export function quarkDesktopHeaders(url: string): Record<string, string> {
  const origin = new URL(endpoint('quark_pan')).origin
  const host = hostOf(url)
  return {
    'User-Agent': QUARK_DESKTOP_USER_AGENT,
    ...(host ? { Host: host } : {}),
    Accept: 'application/json, text/plain, */*',
    'Accept-Language': 'zh-CN',
    'Content-Type': 'application/json;charset=UTF-8',
    Origin: origin,
    Referer: `${origin}/`,
    'Sec-Fetch-Dest': 'empty',
    'Sec-Fetch-Mode': 'cors',
    'Sec-Fetch-Site': 'cross-site',
    'sec-ch-ua': '"Not:A-Brand";v="99", "Chromium";v="112"',
    'sec-ch-ua-mobile': '?0',
    'sec-ch-ua-platform': '"Windows"',
  }
}

/**
 * Puts the identity over `headers` (same spellings replaced). The cookie
 * stays: `Cookie`, else `cookie`, is written to `Cookie`, and to `cookie`
 * as well when that key is there.
 */
export function applyQuarkIdentity(headers: Record<string, string>, url: string): void {
  Object.assign(headers, quarkDesktopHeaders(url))
  const cookie = headers.Cookie ?? headers.cookie
  if (cookie === undefined) return
  headers.Cookie = cookie
  if ('cookie' in headers) headers.cookie = cookie
}
