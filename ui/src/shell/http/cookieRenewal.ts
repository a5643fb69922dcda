// One module-wide slot for the function that keeps a renewed cookie: the
// configuration store registers it, the HTTP client calls it.
export type CookieRenewalHandler = (cookie: string) => void

let handler: CookieRenewalHandler | null = null

export function setCookieRenewalHandler(next: CookieRenewalHandler | null): void {
  handler = next
}

export function getCookieRenewalHandler(): CookieRenewalHandler | null {
  return handler
}
