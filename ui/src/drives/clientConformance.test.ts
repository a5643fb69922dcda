// @vitest-environment node
// One table of behaviours every drive client runs against its fake. A drive
// joins by adding a row: how its fake sets fixtures up and reads results,
// and how its clients are built.
//
// Xunlei's fake is native: its row runs the real core (`lumdra-cmd --serve`)
// against `lumdra-fake xunlei`, one fresh pair per check.
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { buildDirFromEnv, commandHostPath, hasCommandHost, startServeTransport } from '../bridge/http/testing/serveTransport'
import { command } from './xunlei/commands'
import { setIpcForTests } from '../bridge/ipc'
import { linkPassCode } from './autoSync'
import { ListingCut } from '../bridge/errors'
import { BaiduTransferService } from './baidu/shareTransfer'
import { BaiduFileBrowserService } from './baidu/webBrowser'
import type { FileBrowserService } from './contract'
import type { CrossDriveAccess } from './crossDrive'
import { driveModule, hasCapability } from './registry'
import type { DiskType } from '../config/driveIds'
import { QuarkFileBrowserService, QuarkTransferService } from './quark/client'
import type { FakeBaidu } from '../../fakes/baidu/model'
import type { FakeDrive } from '../../fakes/quark/model'
import { FAST, files, startFakeDrives, stopFakeDrives, type FakeDriveSession } from './testing/fakeDrive'
import { serveXunleiFake, type XunleiShareSeed } from './testing/xunleiFake'
import { UcFileBrowserService, UcTransferService } from './uc/client'
import { XunleiFileBrowserService } from './xunlei/client'
import { XunleiUploadSession } from './xunlei/crossDrive'
import { parseXunleiCredential } from './xunlei/credentialText'
import { XunleiSyncService } from './xunlei/syncEngine'
import { XunleiUpload } from './xunlei/upload'

const buildDir = buildDirFromEnv()
const nativePresent = hasCommandHost(buildDir)
if (!nativePresent) console.warn(`[conformance] xunlei skipped: ${commandHostPath(buildDir)} is missing; build lumdra-cmd or set LUMDRA_BUILD_DIR`)

type Seeds = { name: string; size?: number; children?: Seeds }[]

/** One drive under test: its fake and its clients, in the terms the behaviours need. */
interface Subject {
  browser: FileBrowserService
  /** Adds a folder at the root; answers what the browser lists it by. */
  addFolder(name: string, children: Seeds): string | Promise<string>
  /** Whether every listing request carried the drive's client keys. */
  listingsKeyed(): boolean | Promise<boolean>
  /** Creates a folder path through the transfer client; answers what the browser resolves it to. */
  createFolderPath(path: string): Promise<string>
  rootNames(): string[] | Promise<string[]>
  addShare(title: string, items: Seeds): string | Promise<string>
  /** Another drive's share link. */
  otherShareUrl(): string
  /** The root names the transfer client reads from a share link. */
  readShare(url: string): Promise<string[]>
  /** Saves a share into a new folder "/收"; answers whether it says so and what the folder holds. */
  saveShare(url: string): Promise<{ saved: boolean; names: string[] }>
  /** Whether the transfer client refuses a link before any request. */
  refusesLink(url: string): boolean | Promise<boolean>
  /**
   * From now on the drive's folder listings are cut: they repeat their pages
   * (a page token, or the first page, again), answer later pages empty while
   * saying more follow, or fail on a later page. Null: the drive's listing
   * cannot say that more follow an empty page, so an empty page is its end.
   */
  cutPages: Record<Cut, (() => void | Promise<void>) | null>
  /**
   * The transfer client's own reads of a folder it saves into (its before
   * snapshot, the check before a deletion), on a cut folder: whether each
   * refused to take the part for the whole. Null: the core reads them.
   */
  transferReadsRefuse: ((folder: string) => Promise<boolean>) | null
}

type Cut = 'repeat' | 'empty' | 'fail'

function fidSubject(s: FakeDriveSession, fake: FakeDrive, other: FakeDrive, browser: FileBrowserService, transfer: QuarkTransferService | UcTransferService): Subject {
  return {
    browser,
    addFolder: (name, children) => fake.addNodes('u1', '0', [{ name, children }])[0],
    listingsKeyed: () => fake.calls('/1/clouddrive/file/sort').every((call) => call.query.pr === fake.config.pr),
    createFolderPath: (path) => transfer.createFolderPath(path),
    rootNames: () => fake.children('u1', '0').map((node) => node.file_name),
    addShare: (title, items) => fake.shareUrl(fake.addShare({ title, items })),
    otherShareUrl: () => other.shareUrl(other.addShare({ title: 'x', items: files(1) })),
    readShare: async (url) => (await transfer.getShareInfo(url)).fileList.map((entry) => entry.file_name),
    saveShare: async (url) => {
      const target = await transfer.createFolderPath('/收')
      const result = await transfer.transferFile(await transfer.getShareInfo(url), target)
      const hosts = new Set(fake.calls('/1/clouddrive/share/sharepage/detail').map((call) => call.host))
      expect(hosts).toEqual(new Set([new URL(fake.config.shareApi).host]))
      return { saved: result.success && result.resolvedBy === 'transferred_files', names: fake.children('u1', target).map((node) => node.file_name) }
    },
    refusesLink: (url) => {
      expect(() => transfer.parseShareUrlAndPwd(url)).toThrow('无效的分享链接格式')
      return !transfer.validateShareUrl(url).valid
    },
    cutPages: {
      repeat: () => void (fake.repeatPages = true),
      empty: () => void (fake.laterPages = 'empty'),
      fail: () => void (fake.laterPages = 'fail'),
    },
    transferReadsRefuse: async (folder) => (await transfer.safeGetFileList(folder)) === null,
  }
}

function baiduSubject(s: FakeDriveSession, fake: FakeBaidu): Subject {
  const uk = s.baiduUser.uk
  const transfer = new BaiduTransferService(s.baiduUser.cookie, FAST)
  return {
    browser: new BaiduFileBrowserService(s.baiduUser.cookie, FAST),
    addFolder: (name, children) => fake.addNodes(uk, '/', [{ name, children }])[0].path,
    listingsKeyed: () => fake.calls('/rest/2.0/xpan/file', 'list').every((call) => call.query.web === '1' && call.headers.Cookie === s.baiduUser.cookie),
    createFolderPath: async (path) => {
      const clean = `/${path.split('/').filter(Boolean).join('/')}`
      expect(await transfer.createDirectory(clean)).toEqual({ success: true })
      return clean
    },
    rootNames: () => fake.names(uk, '/'),
    addShare: (title, items) => fake.shareUrl(fake.addShare({ title, items })),
    otherShareUrl: () => s.quark.shareUrl(s.quark.addShare({ title: 'x', items: files(1) })),
    readShare: async (url) => (await transfer.verifyShareLink(url)).fileList.map((item) => item.server_filename),
    saveShare: async (url) => {
      expect(await transfer.createDirectory('/收')).toEqual({ success: true })
      const result = await transfer.transferFiles(await transfer.verifyShareLink(url), '/收')
      const produced = result.success ? result.transferredFiles.map((file) => file.filename).sort() : []
      return { saved: result.success && produced.length > 0, names: fake.names(uk, '/收') }
    },
    refusesLink: (url) => transfer.parseShareLinks(url).every((link) => !link.isValid),
    cutPages: {
      repeat: () => void (fake.repeatPages = true),
      // The web listing says neither a total nor "more": an empty page ends it.
      empty: null,
      fail: () => void (fake.laterPages = 'fail'),
    },
    transferReadsRefuse: async (folder) => {
      const deleted = await transfer.deleteFile(`${folder}/不在此处.txt`)
      return deleted.success === false && /^读取父目录失败: 列表已截断: /.test(deleted.error ?? '')
    },
  }
}

/** The Xunlei row's fake and core, started for one check. */
interface NativeXunlei {
  subject: Subject
  stop(): Promise<void>
}

async function startXunleiSubject(s: FakeDriveSession): Promise<NativeXunlei> {
  const home = mkdtempSync(join(tmpdir(), 'lumdra-conformance-'))
  const fake = await serveXunleiFake(buildDir)
  const core = await startServeTransport(buildDir, {}, ['--endpoints', fake.endpointsFile(home)])
  setIpcForTests(core.pageTransport)
  const credential = await fake.credential()
  const tokens = parseXunleiCredential(credential)
  const browser = new XunleiFileBrowserService(credential)
  const access = { fileBrowser: async () => browser, upload: async () => new XunleiUpload(credential) } as unknown as CrossDriveAccess
  // The folder maker of uploads and transfers: a session below the root.
  const createFolderPath = async (path: string) => {
    const session = new XunleiUploadSession(access, '', '')
    await session.init()
    return session.folderId(path.split('/').filter(Boolean).join('/'))
  }
  const transfer = (url: string, parentId: string) =>
    command('xunlei_transfer', { accessToken: tokens.accessToken, deviceId: tokens.deviceId, shareUrl: url, passCode: linkPassCode(url), parentId })
  const childNames = async (parent: string) => (await fake.tree()).filter((item) => item.parent_id === parent).map((item) => item.name).sort()
  let shares = 0
  const subject: Subject = {
    browser,
    addFolder: async (name, children) => {
      const add = async (parent: string, folder: string, seeds: Seeds): Promise<string> => {
        const id = await fake.addFolder(parent, folder)
        for (const child of seeds) {
          if (child.children) await add(id, child.name, child.children)
          else await fake.addFile(id, child.name, 'x'.repeat(child.size ?? 1))
        }
        return id
      }
      return add('', name, children)
    },
    listingsKeyed: async () => {
      const listings = (await fake.requests()).filter((r) => r.method === 'GET' && r.target.split('?')[0] === '/drive/v1/files')
      const has = (headers: [string, string][], name: string) => headers.some(([key, value]) => key.toLowerCase() === name && value !== '')
      return listings.length > 0 && listings.every((r) => ['x-client-id', 'x-device-id', 'x-captcha-token', 'authorization'].every((name) => has(r.headers, name)))
    },
    createFolderPath,
    rootNames: () => childNames(''),
    addShare: (_title, items) => fake.seedShare(`SH${++shares}`, 'ab12', items as XunleiShareSeed[]),
    otherShareUrl: () => s.quark.shareUrl(s.quark.addShare({ title: 'x', items: files(1) })),
    readShare: async (url) => (await new XunleiSyncService(credential).browseShareFolder(url, linkPassCode(url))).files.map((file) => file.name),
    saveShare: async (url) => {
      const target = await createFolderPath('/收')
      const reply = await transfer(url, target)
      return { saved: reply.success === true, names: await childNames(target) }
    },
    // The core's save command takes any share id; links reach it only
    // through the drive's link rules, which the pages route by.
    refusesLink: (url) => {
      const links = driveModule('xunlei').shareLinks
      return links.shareKey(url) === null && links.list(url).length === 0 && links.occurrences(url).length === 0
    },
    // The core follows page tokens through empty pages (the service may skip
    // trashed entries); one that never ends is cut at the page cap.
    cutPages: { repeat: () => fake.repeatPageToken('again'), empty: () => fake.laterPages('empty'), fail: () => fake.laterPages('fail') },
    transferReadsRefuse: null,
  }
  return {
    subject,
    async stop() {
      setIpcForTests(null)
      await core.stop()
      await fake.stop()
      rmSync(home, { recursive: true, force: true })
    },
  }
}

const ROWS: { drive: DiskType; native?: boolean; subject: (s: FakeDriveSession) => Subject | Promise<Subject> }[] = [
  {
    drive: 'quark',
    subject: (s) => fidSubject(s, s.quark, s.uc, new QuarkFileBrowserService(s.cookie, FAST), new QuarkTransferService(s.cookie, FAST)),
  },
  {
    drive: 'uc',
    subject: (s) => fidSubject(s, s.uc, s.quark, new UcFileBrowserService(s.cookie, FAST), new UcTransferService(s.cookie, FAST)),
  },
  { drive: 'baidu', subject: (s) => baiduSubject(s, s.baidu) },
  { drive: 'xunlei', native: true, subject: async (s) => (native = await startXunleiSubject(s)).subject },
]

let s: FakeDriveSession
let native: NativeXunlei | null = null
beforeEach(() => {
  s = startFakeDrives()
})
afterEach(async () => {
  await native?.stop()
  native = null
  stopFakeDrives()
})

describe.each(ROWS)('drive client conformance: $drive', (row) => {
  const runs = !row.native || nativePresent
  const paging = hasCapability(row.drive, 'wholeFolderListing') ? 'whole on page 1' : 'page by page'

  it.skipIf(!runs)(`lists a folder ${paging} and whole`, { timeout: 60_000 }, async () => {
    const subject = await row.subject(s)
    const folder = await subject.addFolder('box', files(130))
    if (hasCapability(row.drive, 'wholeFolderListing')) {
      const first = await subject.browser.getFolderContent(folder, 1, 100)
      expect(first.files).toHaveLength(130)
      expect(first.hasMore).toBe(false)
      expect((await subject.browser.getFolderContent(folder, 2, 100)).files).toHaveLength(0)
    } else {
      const last = await subject.browser.getFolderContent(folder, 2, 100)
      expect(last.files).toHaveLength(30)
      expect(last.hasMore).toBe(false)
    }
    expect(await subject.browser.getAllFolderContent(folder)).toHaveLength(130)
    expect(await subject.listingsKeyed()).toBe(true)
  })

  it.skipIf(!runs)('resolves and creates folder paths, each segment once', { timeout: 60_000 }, async () => {
    const subject = await row.subject(s)
    const made = await subject.createFolderPath('/a//b/')
    expect(await subject.browser.getFolderFidByPath('/a/b')).toBe(made)
    expect(await subject.createFolderPath('a/b')).toBe(made)
    expect(await subject.rootNames()).toEqual(['a'])
  })

  it.skipIf(!runs)('reads a share link of its own host and saves it into a folder', { timeout: 60_000 }, async () => {
    const subject = await row.subject(s)
    const url = await subject.addShare('分享', [{ name: 'dir', children: files(2) }, { name: 'x.txt', size: 3 }])
    expect(await subject.readShare(url)).toEqual(['dir', 'x.txt'])
    expect(await subject.saveShare(url)).toEqual({ saved: true, names: ['dir', 'x.txt'] })
  })

  // A cut listing passes for the folder nowhere: every walk that needs the
  // whole folder fails with the drive's words, a view shows them.
  const CUTS: [string, Cut, RegExp][] = [
    ['repeat their pages', 'repeat', /^列表已截断: /],
    ['answer an empty page that promises more', 'empty', /^列表已截断: /],
    ['fail on a later page', 'fail', /^列表已截断: 第 2 页读取失败: |服务暂时不可用/],
  ]
  it.skipIf(!runs).each(CUTS)('refuses a listing whose pages %s in every walk that needs the whole folder', { timeout: 120_000 }, async (_what, kind, cut) => {
    const subject = await row.subject(s)
    const folder = await subject.addFolder('box', [...files(150), { name: 'zz', children: files(1, 'inner') }])
    const cutPages = subject.cutPages[kind]
    if (!cutPages) return
    await cutPages()
    const listing = await subject.browser.listWholeFolder(folder).then((value) => value, (error: Error) => error)
    if (listing instanceof Error) {
      expect(listing).toBeInstanceOf(ListingCut)
      expect(listing.message).toMatch(cut)
    } else {
      expect(listing).toMatchObject({ complete: false, notice: expect.stringMatching(cut) })
      expect(new Set(listing.files.map((entry) => entry.id)).size).toBe(listing.files.length)
    }
    await expect(subject.browser.getAllFolderContent(folder)).rejects.toThrow(cut)
    await expect(subject.browser.getAllFolderContent(folder, true)).rejects.toThrow(cut)
    // A folder not seen may be in the part not listed: not "missing".
    if (!driveModule(row.drive).browsing?.foldersByPath) {
      await expect(subject.browser.getFolderFidByPath('/box/nowhere')).rejects.toThrow(cut)
      // Nor is a folder made beside one that may already be there (the maker says its step first).
      await expect(subject.createFolderPath('/box/新的')).rejects.toThrow(new RegExp(cut.source.replaceAll('^', '')))
    }
    if (subject.transferReadsRefuse) expect(await subject.transferReadsRefuse(folder)).toBe(true)
    if (hasCapability(row.drive, 'wholeFolderListing') && !(listing instanceof Error)) {
      expect((await subject.browser.getFolderContent(folder, 1, 100)).notice).toMatch(cut)
    }
  })

  it.skipIf(!runs)('rejects a link of another drive', { timeout: 60_000 }, async () => {
    const subject = await row.subject(s)
    expect(await subject.refusesLink(subject.otherShareUrl())).toBe(true)
  })
})
