// How a sign-in finds the user behind a cookie. The drive account services
// register their lookups here; a drive without one stores no user details.
import type { AccountUserInfo } from '../shell/services'

export type AccountLookupKind = 'quark' | 'uc' | 'baidu'

/** Resolves the user (null when the drive knows none); throws for a cookie it refuses. */
export type UserLookup = (cookie: string) => Promise<AccountUserInfo | null>

const lookups = new Map<AccountLookupKind, UserLookup>()

export function registerUserLookup(kind: AccountLookupKind, lookup: UserLookup | null): void {
  if (lookup) lookups.set(kind, lookup)
  else lookups.delete(kind)
}

const DEFAULT_NAMES: Record<AccountLookupKind, string> = { quark: '夸克用户', uc: 'UC用户', baidu: '百度用户' }

/**
 * The user details to store with a cookie: the lookup's user with its name
 * filled in (Baidu's `uk` as text), or null when there is no lookup or it
 * finds nobody. A refusing lookup throws.
 */
export async function lookUpUser(kind: AccountLookupKind, cookie: string): Promise<AccountUserInfo | null> {
  const lookup = lookups.get(kind)
  if (!lookup) return null
  const user = await lookup(cookie)
  if (!user) return null
  const info: AccountUserInfo = { ...user, name: user.name || DEFAULT_NAMES[kind] }
  if (kind === 'baidu' && user.uk !== undefined && user.uk !== null) info.uk = String(user.uk)
  return info
}

/** Which lookup a drive uses: Quark and UC their own, any other drive Baidu's. */
export function lookupKindOf(disk: string): AccountLookupKind {
  return disk === 'quark' || disk === 'uc' ? disk : 'baidu'
}
