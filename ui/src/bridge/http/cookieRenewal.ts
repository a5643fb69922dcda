// One module-wide slot for the function that keeps a renewed cookie: the
// configuration store registers it, the HTTP client calls it with the new
// cookie and the account slot the client was built for (null when none).
/** The account slot a client's cookie belongs to. */
export interface CookieOwner<Disk extends string = string> {
  disk: Disk
  slotId: number
}

export type CookieRenewalHandler = (cookie: string, owner: CookieOwner | null) => void

let handler: CookieRenewalHandler | null = null

export function setCookieRenewalHandler(next: CookieRenewalHandler | null): void {
  handler = next
}

export function getCookieRenewalHandler(): CookieRenewalHandler | null {
  return handler
}
