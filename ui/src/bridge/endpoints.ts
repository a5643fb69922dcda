// The page's view of the one endpoints table. The same file is read by the
// native core, so both halves always name the same hosts; tests point roles
// at loopback fakes with `overrideEndpoints` and undo it with `resetEndpoints`.
import table from '../../../assets/endpoints.json'

export type EndpointRole = keyof typeof table.roles
export type ServiceDomainName = keyof typeof table.domains

export interface EndpointOverrides {
  /** Role → "scheme://host[:port]". */
  roles?: Partial<Record<EndpointRole, string>>
  /** Domain name → registrable domain, matched as a substring of URLs. */
  domains?: Partial<Record<ServiceDomainName, string>>
}

const defaultRoles = table.roles as Record<EndpointRole, string>
const defaultDomains = table.domains as Record<ServiceDomainName, string>

let roles: Record<EndpointRole, string> = { ...defaultRoles }
let domains: Record<ServiceDomainName, string> = { ...defaultDomains }

function isRole(name: string): name is EndpointRole {
  return Object.prototype.hasOwnProperty.call(defaultRoles, name)
}

function isDomainName(name: string): name is ServiceDomainName {
  return Object.prototype.hasOwnProperty.call(defaultDomains, name)
}

// "scheme://host[:port]" with nothing after it; a trailing "/" is dropped.
function normaliseBase(role: string, value: string): string {
  let parsed: URL
  try {
    parsed = new URL(value)
  } catch {
    throw new Error(`endpoint "${role}" is not a URL: ${value}`)
  }
  const bare = value.replace(/\/$/, '')
  if (!/^[a-z][a-z0-9+.-]*:\/\/[^/?#]+$/i.test(bare) || !parsed.hostname) {
    throw new Error(`endpoint "${role}" must be scheme://host[:port]: ${value}`)
  }
  return `${parsed.protocol}//${parsed.host}`
}

/** The base URL of a role, e.g. "https://drive-pc.quark.cn" (no trailing "/"). */
export function endpoint(role: EndpointRole): string {
  const base = roles[role]
  if (base === undefined) throw new Error(`unknown endpoint role "${role}"`)
  return base
}

/** The host name of a role, without scheme or port. */
export function endpointHost(role: EndpointRole): string {
  return new URL(endpoint(role)).hostname
}

/** Host and port as they appear in a URL of that role ("127.0.0.1:8080"; no port for the default one). */
export function endpointHostPort(role: EndpointRole): string {
  return new URL(endpoint(role)).host
}

/** A service domain ("quark_service", "baidu_service"). */
export function serviceDomain(name: ServiceDomainName): string {
  const domain = domains[name]
  if (domain === undefined) throw new Error(`unknown service domain "${name}"`)
  return domain
}

/**
 * Points roles or domains elsewhere, on top of earlier overrides. Every entry
 * is checked first; a bad one throws and changes nothing.
 */
export function overrideEndpoints(overrides: EndpointOverrides, acceptHost?: (host: string) => boolean): void {
  const nextRoles = { ...roles }
  for (const [name, value] of Object.entries(overrides.roles ?? {})) {
    if (!isRole(name)) throw new Error(`unknown endpoint role "${name}"`)
    if (typeof value !== 'string') throw new Error(`endpoint "${name}" must be a text`)
    nextRoles[name] = normaliseBase(name, value)
    if (acceptHost && !acceptHost(new URL(nextRoles[name]).hostname)) {
      throw new Error(`endpoint "${name}" is not an accepted address`)
    }
  }
  const nextDomains = { ...domains }
  for (const [name, value] of Object.entries(overrides.domains ?? {})) {
    if (!isDomainName(name)) throw new Error(`unknown service domain "${name}"`)
    if (typeof value !== 'string' || value === '') throw new Error(`service domain "${name}" must be a non-empty text`)
    if (acceptHost && !acceptHost(value)) throw new Error(`service domain "${name}" is not an accepted host`)
    nextDomains[name] = value
  }
  roles = nextRoles
  domains = nextDomains
}

/** Back to the table's own values. */
export function resetEndpoints(): void {
  roles = { ...defaultRoles }
  domains = { ...defaultDomains }
}

/**
 * Whether the page's content policy lets the web view itself connect to
 * `url`: its own origin or one of the table's "page_connect" sources (a
 * source without a port names the scheme's default port; "*." any subdomain).
 */
export function pageMayConnect(url: string, ownOrigin = globalThis.location?.origin ?? ''): boolean {
  let target: URL
  try {
    target = new URL(url)
  } catch {
    return false
  }
  if (ownOrigin !== '' && target.origin === ownOrigin) return true
  return (table.page_connect as string[]).some((source) => {
    const match = /^([a-z][a-z0-9+.-]*:)\/\/(\*\.)?([^/:]+)(?::(\d+))?$/i.exec(source)
    if (!match) return false
    const [, scheme, wildcard, host, port] = match
    if (target.protocol !== scheme.toLowerCase() || target.port !== (port ?? '')) return false
    const name = target.hostname.toLowerCase()
    return wildcard ? name.endsWith(`.${host.toLowerCase()}`) : name === host.toLowerCase()
  })
}
