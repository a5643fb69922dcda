// The identities requests carry, handed to the HTTP client at start: each
// claims the addresses it applies to and puts its headers over a request's.

export interface RequestIdentity {
  appliesTo(url: string): boolean
  /** Puts the identity over `headers`; the cookie stays. */
  apply(headers: Record<string, string>, url: string): void
}

let identities: () => readonly RequestIdentity[] = () => []

/** Sets where the client finds the identities, asked afresh on every request. */
export function setRequestIdentities(source: () => readonly RequestIdentity[]): void {
  identities = source
}

/** The first identity that applies to `url`, if any claims it. */
export function requestIdentityFor(url: string): RequestIdentity | null {
  return identities().find((identity) => identity.appliesTo(url)) ?? null
}
