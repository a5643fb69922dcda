// The Quark desktop client's identity: the drive API answers some calls
// only to it. The table is assets/quark-identity.json, shared with the core.
import table from '../../../../assets/quark-identity.json'
import { endpoint, endpointHostPort, type EndpointRole } from '../../bridge/endpoints'
import type { RequestIdentity } from '../types'

const apiRole = table.apiRole as EndpointRole
const exceptRoles = table.exceptRoles as EndpointRole[]
const originRole = table.originRole as EndpointRole
const HEADERS: Readonly<Record<string, string>> = Object.freeze({ ...table.headers })

export const QUARK_DESKTOP_USER_AGENT = HEADERS['User-Agent']

/** True for URLs on the Quark drive API host, except user-token and share-password calls. */
export function wantsQuarkIdentity(url: string): boolean {
  return (
    url.includes(endpointHostPort(apiRole)) &&
    !exceptRoles.some((role) => url.includes(endpointHostPort(role))) &&
    !table.exceptPaths.some((path) => url.includes(path))
  )
}

function hostOf(url: string): string | undefined {
  try {
    return new URL(url).host || undefined
  } catch {
    return /^[a-z][a-z0-9+.-]*:\/\/([^/?#]+)/i.exec(url)?.[1]
  }
}

/** The identity's headers for a request to `url`, in the table's order. */
export function quarkDesktopHeaders(url: string): Record<string, string> {
  const origin = new URL(endpoint(originRole)).origin
  const host = hostOf(url)
  const headers: Record<string, string> = {}
  for (const [name, value] of Object.entries(HEADERS)) {
    if (value.includes('{host}') && !host) continue
    headers[name] = value.replace('{host}', host ?? '').replace('{origin}', origin)
  }
  return headers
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

export const quarkDesktopIdentity: RequestIdentity = {
  appliesTo: wantsQuarkIdentity,
  apply: applyQuarkIdentity,
}
