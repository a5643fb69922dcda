// @vitest-environment node
/// <reference types="node" />
// A link a cut run sent without seeing the answer, converted again on every
// converting drive of the registry: found in its target folder, it is shared
// without a second save; missing, it is saved once; a folder that cannot be
// listed whole leaves it sent with its answer unknown. Quark and Baidu
// against the in-process fakes, Xunlei through the core and its native fake.
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest'
import { buildDirFromEnv, hasCommandHost, startServeTransport, type ServeCore } from '../bridge/http/testing/serveTransport'
import { setIpcForTests } from '../bridge/ipc'
import { BaiduShareApiService } from './baidu/shareCreate'
import { BaiduTransferService } from './baidu/shareTransfer'
import { BaiduFileBrowserService } from './baidu/webBrowser'
import { QuarkFileBrowserService, QuarkTransferService, renameQuarkFile } from './quark/client'
import { QuarkShareApiService } from './quark/share'
import { driveModule, driveModules } from './registry'
import { FAST, files, startFakeDrives, stopFakeDrives, type FakeDriveSession } from './testing/fakeDrive'
import { serveXunleiFake, type ServedXunlei } from './testing/xunleiFake'
import { NativeHttpClient } from '../bridge/http'
import { convertLink, type ConversionResult, type LinkConvertClients, type LinkConvertOptions, type LinkItem } from './linkConvert'
import type { DiskType } from '../config/driveIds'

const NO_RETRY = { retry: <T>(operation: () => T | Promise<T>) => Promise.resolve(operation()) }

/** One converting drive's fake, as the checks need it. */
interface Rig {
  credential: string
  /** Someone else's share of one folder named `title`; answers its link. */
  share(title: string): Promise<string>
  /** The run options naming the target folder. */
  options: LinkConvertOptions
  saves(): Promise<number>
  shares(): Promise<number>
  /** Names in the target folder. */
  names(): Promise<string[]>
  /** Makes the target folder's listing a cut one. */
  cutListing(): Promise<void>
  stop(): Promise<void>
}

function localClients(): Partial<LinkConvertClients> {
  return {
    quarkTransfer: (cookie) => new QuarkTransferService(cookie, FAST),
    quarkFolderId: (cookie, path) => new QuarkFileBrowserService(cookie, FAST).getFolderFidByPath(path),
    quarkFolderEntries: (cookie, fid, signal) => new QuarkFileBrowserService(cookie, FAST).getAllFolderContent(fid, false, signal),
    quarkShare: (cookie) => new QuarkShareApiService(cookie, { taskGapMs: 1 }),
    quarkRename: (cookie, file, name) => renameQuarkFile(new NativeHttpClient({ Cookie: cookie }), file, name),
    baiduTransfer: (cookie) => new BaiduTransferService(cookie, { ...FAST, ...NO_RETRY }),
    baiduShare: (cookie) => new BaiduShareApiService(cookie, { ...FAST, ...NO_RETRY }),
    baiduFolderEntries: (cookie, path, signal) => new BaiduFileBrowserService(cookie, FAST).getAllFolderContent(path, false, signal),
  }
}

// A target folder holding more than one listing page, so that a later page may fail.
const FILLER = files(101, 'filler')

async function quarkRig(): Promise<Rig> {
  const s: FakeDriveSession = startFakeDrives()
  const target = await new QuarkTransferService(s.cookie, FAST).createFolderPath('/收')
  return {
    credential: s.cookie,
    share: async (title) => s.quark.shareUrl(s.quark.addShare({ title, items: [{ name: title, children: files(2, title) }] })),
    options: { quarkTargetPath: '/收' },
    saves: async () => s.quark.calls('/1/clouddrive/share/sharepage/save').length,
    shares: async () => s.quark.calls('/1/clouddrive/share').length,
    names: async () => s.quark.children('u1', target).map((node) => node.file_name),
    cutListing: async () => {
      s.quark.addNodes('u1', target, FILLER)
      s.quark.laterPages = 'fail'
    },
    stop: async () => stopFakeDrives(),
  }
}

async function baiduRig(): Promise<Rig> {
  const s: FakeDriveSession = startFakeDrives()
  s.baidu.ensureFolder(s.baiduUser.uk, '/收')
  return {
    credential: s.baiduUser.cookie,
    share: async (title) => s.baidu.shareUrl(s.baidu.addShare({ items: [{ name: title, children: files(2, title) }] })),
    options: { baiduTargetPath: '/收' },
    saves: async () => s.baidu.calls('/share/transfer').length,
    shares: async () => s.baidu.calls('/share/pset').length,
    names: async () => s.baidu.names(s.baiduUser.uk, '/收'),
    cutListing: async () => {
      s.baidu.addNodes(s.baiduUser.uk, '/收', FILLER)
      s.baidu.laterPages = 'fail'
    },
    stop: async () => stopFakeDrives(),
  }
}

// The core and the native Xunlei fake, started once for the file.
const buildDir = buildDirFromEnv()
const withCore = hasCommandHost(buildDir)
let core: ServeCore | null = null
let xunlei: ServedXunlei | null = null
let home = ''
let shareIds = 0

async function xunleiRig(): Promise<Rig> {
  const fake = xunlei!
  setIpcForTests(core!.pageTransport)
  const target = await fake.addFolder('', `收${++shareIds}`)
  const posts = async (path: string) => (await fake.requests()).filter((request) => request.method === 'POST' && request.target.split('?')[0] === path).length
  const [savesBefore, sharesBefore] = [await posts('/drive/v1/share/restore'), await posts('/drive/v1/share')]
  return {
    credential: await fake.credential(),
    share: async (title) => fake.seedShare(`VNshare${shareIds}`, 'pw12', [{ name: title, children: [{ name: `${title}-1.txt`, size: 10 }] }]),
    options: { xunleiTargetPath: target },
    saves: async () => (await posts('/drive/v1/share/restore')) - savesBefore,
    shares: async () => (await posts('/drive/v1/share')) - sharesBefore,
    names: async () => (await fake.tree()).filter((item) => item.parent_id === target).map((item) => item.name),
    cutListing: () => fake.repeatPageToken('again'),
    stop: async () => {
      await fake.repeatPageToken('')
      setIpcForTests(null)
    },
  }
}

const RIGS: Record<string, () => Promise<Rig>> = { quark: quarkRig, baidu: baiduRig, xunlei: xunleiRig }
const converting = driveModules()
  .filter((module) => module.linkConvert)
  .map((module) => module.id)

beforeAll(async () => {
  if (!withCore) return
  home = mkdtempSync(join(tmpdir(), 'lumdra-convert-'))
  xunlei = await serveXunleiFake(buildDir)
  core = await startServeTransport(buildDir, {}, ['--endpoints', xunlei.endpointsFile(home)])
}, 60_000)

afterAll(async () => {
  await core?.stop()
  await xunlei?.stop()
  if (home) rmSync(home, { recursive: true, force: true })
})

it('has a rig for every converting drive', () => {
  expect(converting.filter((drive) => !RIGS[drive])).toEqual([])
})

async function convert(drive: DiskType, rig: Rig, url: string, sentBefore: boolean): Promise<ConversionResult> {
  const item: LinkItem = { id: 'link_1', name: url, path: url, originalUrl: url, isDirectory: false, linkType: drive, targetDiskType: drive, diskType: drive }
  const built = new Map<string, unknown>()
  const options: LinkConvertOptions = { ...rig.options, ...(sentBefore ? { sentUnknown: new Set([item.id]) } : {}) }
  return convertLink(driveModule(drive).linkConvert!, item, url, options, {
    credential: rig.credential,
    clients: { ...driveModule(drive).linkConvert!.clients, ...localClients() } as LinkConvertClients,
    once: <T>(key: string, build: () => T): T => {
      if (!built.has(key)) built.set(key, build())
      return built.get(key) as T
    },
  })
}

describe.each(converting)('a link a cut run sent without its answer, on %s', (drive) => {
  const run = it.skipIf(drive === 'xunlei' && !withCore)
  let rig: Rig

  const withRig = (body: () => Promise<void>) => async () => {
    for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {})
    rig = await RIGS[drive]()
    try {
      await body()
    } finally {
      await rig.stop()
      vi.restoreAllMocks()
    }
  }

  run(
    'is shared from the target folder without a second save when the save landed',
    withRig(async () => {
      const url = await rig.share('已落地')
      // The cut run's save landed: a whole conversion stands for it.
      expect(await convert(drive, rig, url, false)).toMatchObject({ success: true })
      const [saves, shares] = [await rig.saves(), await rig.shares()]
      const result = await convert(drive, rig, url, true)
      expect(result).toMatchObject({ success: true, note: '已在网盘中核实', shareResult: { success: true } })
      expect([await rig.saves(), await rig.shares()]).toEqual([saves, shares + 1])
      expect(await rig.names()).toEqual(['已落地'])
    }),
    60_000,
  )

  run(
    'is saved once when the target folder lacks it',
    withRig(async () => {
      const url = await rig.share('未落地')
      const result = await convert(drive, rig, url, true)
      expect(result).toMatchObject({ success: true, shareResult: { success: true } })
      expect(result.note).toBeUndefined()
      expect([await rig.saves(), await rig.shares()]).toEqual([1, 1])
      expect(await rig.names()).toEqual(['未落地'])
    }),
    60_000,
  )

  run(
    'stays sent with its answer unknown when the target folder is listed cut',
    withRig(async () => {
      const url = await rig.share('列不全')
      await rig.cutListing()
      const result = await convert(drive, rig, url, true)
      expect(result).toMatchObject({ success: false, cancelled: true, sent: true })
      expect([await rig.saves(), await rig.shares()]).toEqual([0, 0])
    }),
    60_000,
  )
})
