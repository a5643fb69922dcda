// Reading cookie texts: the values that identify the account behind them.

/**
 * The value of cookie `name`: the name at the start or after ";" and
 * optional blanks, the value up to the next ";". Empty when absent.
 */
export function cookieValue(cookie: string | null | undefined, name: string): string {
  if (!cookie) return ''
  for (const part of cookie.split(';')) {
    const pair = part.replace(/^\s+/, '')
    if (pair.startsWith(name + '=')) return pair.slice(name.length + 1)
  }
  return ''
}

/** The names among `names` that carry no value in the cookie. */
export function missingCookies(cookie: string, names: readonly string[]): string[] {
  return names.filter((name) => cookieValue(cookie, name) === '')
}

/**
 * Whether two cookies belong to one account: every identifying name has a
 * value in `renewed`, and the same value in `stored`. False without names.
 */
export function sameAccount(renewed: string, stored: string | null | undefined, names: readonly string[]): boolean {
  if (names.length === 0 || !stored) return false
  return names.every((name) => {
    const value = cookieValue(renewed, name)
    return value !== '' && cookieValue(stored, name) === value
  })
}
