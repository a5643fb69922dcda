// One table of behaviours every drive client runs against its fake. A drive
// joins by adding a row: how its fake sets fixtures up and reads results,
// and how its clients are built.
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { BaiduTransferService } from './baidu/shareTransfer'
import { BaiduFileBrowserService } from './baidu/webBrowser'
import type { FileBrowserService } from './contract'
import { QuarkFileBrowserService, QuarkTransferService } from './quark/client'
import { FAST, files, startFakeDrives, stopFakeDrives, type FakeDrive, type FakeDriveSession, type FakeBaidu } from './testing/fakeDrive'
import { UcFileBrowserService, UcTransferService } from './uc/client'

type Specs = { name: string; size?: number; children?: Specs }[]

/** One drive under test: its fake and its clients, in the terms the behaviours need. */
interface Subject {
  browser: FileBrowserService
  /** Adds a folder at the root; answers what the browser lists it by. */
  addFolder(name: string, children: Specs): string
  /** Whether every listing request carried the drive's client keys. */
  listingsKeyed(): boolean
  /** Creates a folder path through the transfer client; answers what the browser resolves it to. */
  createFolderPath(path: string): Promise<string>
  rootNames(): string[]
  addShare(title: string, items: Specs): string
  /** Another drive's share link. */
  otherShareUrl(): string
  /** The root names the transfer client reads from a share link. */
  readShare(url: string): Promise<string[]>
  /** Saves a share into a new folder "/收"; answers whether it says so and what the folder holds. */
  saveShare(url: string): Promise<{ saved: boolean; names: string[] }>
  /** Whether the transfer client refuses a link before any request. */
  refusesLink(url: string): boolean
}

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
  }
}

const ROWS: { drive: string; subject: (s: FakeDriveSession) => Subject }[] = [
  {
    drive: 'quark',
    subject: (s) => fidSubject(s, s.quark, s.uc, new QuarkFileBrowserService(s.cookie, FAST), new QuarkTransferService(s.cookie, FAST)),
  },
  {
    drive: 'uc',
    subject: (s) => fidSubject(s, s.uc, s.quark, new UcFileBrowserService(s.cookie, FAST), new UcTransferService(s.cookie, FAST)),
  },
  { drive: 'baidu', subject: (s) => baiduSubject(s, s.baidu) },
]

let s: FakeDriveSession
beforeEach(() => {
  s = startFakeDrives()
})
afterEach(stopFakeDrives)

describe.each(ROWS)('drive client conformance: $drive', (row) => {
  it('lists a folder page by page and whole', async () => {
    const subject = row.subject(s)
    const folder = subject.addFolder('box', files(130))
    const last = await subject.browser.getFolderContent(folder, 2, 100)
    expect(last.files).toHaveLength(30)
    expect(last.hasMore).toBe(false)
    expect(await subject.browser.getAllFolderContent(folder)).toHaveLength(130)
    expect(subject.listingsKeyed()).toBe(true)
  })

  it('resolves and creates folder paths, each segment once', async () => {
    const subject = row.subject(s)
    const made = await subject.createFolderPath('/a//b/')
    expect(await subject.browser.getFolderFidByPath('/a/b')).toBe(made)
    expect(await subject.createFolderPath('a/b')).toBe(made)
    expect(subject.rootNames()).toEqual(['a'])
  })

  it('reads a share link of its own host and saves it into a folder', async () => {
    const subject = row.subject(s)
    const url = subject.addShare('分享', [{ name: 'dir', children: files(2) }, { name: 'x.txt', size: 3 }])
    expect(await subject.readShare(url)).toEqual(['dir', 'x.txt'])
    expect(await subject.saveShare(url)).toEqual({ saved: true, names: ['dir', 'x.txt'] })
  })

  it('rejects a link of another drive', () => {
    const subject = row.subject(s)
    expect(subject.refusesLink(subject.otherShareUrl())).toBe(true)
  })
})
