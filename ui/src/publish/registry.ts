// The one registry of publishing site modules. Modules register once
// (./index.ts); the promotion runner looks them up by key.
import { PLATFORM_ORDER, type PlatformKey, type PublishSite } from './types'

const sites = new Map<PlatformKey, PublishSite>()

export function registerPublishSite(site: PublishSite): void {
  sites.set(site.key, site)
}

/** The module of a site; throws when none is registered. */
export function publishSite(key: PlatformKey): PublishSite {
  const site = sites.get(key)
  if (!site) throw new Error(`未注册的发布平台: ${key}`)
  return site
}

/** Registered modules in publishing order. */
export function publishSites(): PublishSite[] {
  return PLATFORM_ORDER.flatMap(({ key }) => {
    const site = sites.get(key)
    return site ? [site] : []
  })
}
