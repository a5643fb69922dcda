// The same checks against every registered drive module.
import { afterEach, describe, expect, it } from 'vitest'
import { DISK_TYPES, type DiskType } from '../config/driveIds'
import {
  driveModules,
  findCookieOwner,
  lookUpUser,
  registerUserLookup,
  requestIdentityFor,
  unrecognisedCredential,
} from './registry'
import type { CarriedCapability, DriveModule } from './types'
import { CAPABILITY_KIND } from './serviceFactory'
import { COMMANDS } from '../bridge/commands'

const modules = driveModules()
const table = modules.map((module) => [module.id, module] as [DiskType, DriveModule])

afterEach(() => {
  for (const module of modules) registerUserLookup(module.id, null)
})

describe('the drive registry', () => {
  it('holds one module per drive id, in display order', () => {
    expect(modules.map((m) => m.id)).toEqual([...DISK_TYPES])
    expect(modules.map((m) => m.catalogue.order)).toEqual([...modules.map((m) => m.catalogue.order)].sort((a, b) => a - b))
    expect(new Set(modules.map((m) => m.catalogue.icon)).size).toBe(modules.length)
  })

  it('gives a drive API URL at most one request identity and an unknown host none', () => {
    expect(requestIdentityFor('https://example.test/api')).toBeNull()
    const claimants = modules.filter((m) => m.requestIdentity?.appliesTo('https://drive-pc.quark.cn/1/clouddrive/file/sort'))
    expect(claimants.map((m) => m.id)).toEqual(['quark'])
  })
})

describe.each(table)('drive module %s', (id, module) => {
  it('has a catalogue entry of its own id', () => {
    const entry = module.catalogue
    expect(entry.id).toBe(id)
    expect(entry.name).not.toBe('')
    expect(entry.shortName).not.toBe('')
    expect(entry.icon).toMatch(/^data:image\/svg\+xml[;,]|\.svg$/)
    expect(entry.color).toMatch(/^#[0-9a-f]{6}$/)
    expect(entry.enabled).not.toBe(false)
  })

  it('brings only commands of its own, each with its argument keys', () => {
    for (const [name, shape] of Object.entries(module.commands)) {
      expect(name in COMMANDS, name).toBe(false)
      expect(Array.isArray(shape.keys), name).toBe(true)
    }
  })

  it('lists each of its capabilities once', () => {
    expect(new Set(module.capabilities).size).toBe(module.capabilities.length)
  })

  it('declares its renewal hook or its absence', () => {
    expect(module).toHaveProperty('renewal')
    if (module.renewal === null) return
    expect(module.renewal.periodMs).toBeGreaterThan(0)
    expect(typeof module.renewal.run).toBe('function')
    expect(module.renewal.failure).not.toBe('')
  })

  it('recognises its accounts by its identifying cookies', () => {
    const names = module.identifyingCookies
    if (names.length === 0) {
      // A credential that is no cookie is never matched to a renewed cookie.
      expect(unrecognisedCredential(id, '{"accessToken":"a"}')).toBeNull()
      return
    }
    const cookie = names.map((name) => `${name}=v-${id}`).join('; ') + '; other=1'
    expect(unrecognisedCredential(id, cookie)).toBeNull()
    expect(unrecognisedCredential(id, 'other=1')).toContain(names[0])
    const slots = (disk: DiskType) => (disk === id ? [{ slotId: 4, cookie }] : [])
    expect(findCookieOwner(cookie.replace('other=1', 'other=2'), slots)).toEqual({ disk: id, slotId: 4 })
  })

  it('fills in its default user name behind its lookup', async () => {
    expect(module.account.defaultUserName).not.toBe('')
    expect(module.account.placeholderEmail).toMatch(/@/)
    expect(await lookUpUser(id, 'c=1')).toBeNull()
    registerUserLookup(id, async () => ({ name: '' }))
    expect(await lookUpUser(id, 'c=1')).toMatchObject({ name: module.account.defaultUserName })
  })

  it('maps a native folder to the common item', () => {
    const sample = module.sampleFolder
    expect(module.items.isDirectory(sample.native)).toBe(true)
    expect(module.items.itemId(sample.native)).toBe(sample.id)
    expect(module.items.itemName(sample.native)).toBe(sample.name)
  })

  it('has the client each of its carried capabilities is carried by, and what every drive needs', () => {
    for (const capability of module.capabilities) {
      if (capability in CAPABILITY_KIND) expect(typeof module.services[CAPABILITY_KIND[capability as CarriedCapability]], capability).toBe('function')
    }
    const needs: [string, unknown][] = [
      ['browse', module.browsing?.unavailable === null && module.browsing],
      ['file browser', module.services.fileBrowser],
      ['download', module.services.download],
      ['upload', module.services.upload],
      ['cleanup', module.processors?.cleaner],
      ['share', module.services.share],
    ]
    for (const [need, present] of needs) expect(present, need).toBeTruthy()
  })
})
