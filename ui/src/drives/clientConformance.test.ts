// One table of behaviours every drive client runs against its fake. A drive
// joins by adding a row.
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import type { FileBrowserService, ShareTransferService } from './contract'
import { QuarkFileBrowserService, QuarkTransferService } from './quark/client'
import { FAST, files, startFakeDrives, stopFakeDrives, type FakeDrive, type FakeDriveSession } from './testing/fakeDrive'
import { UcFileBrowserService, UcTransferService } from './uc/client'

interface Row {
  drive: string
  fake: (s: FakeDriveSession) => FakeDrive
  other: (s: FakeDriveSession) => FakeDrive
  browser: (cookie: string) => FileBrowserService
  transfer: (cookie: string) => ShareTransferService
}

const ROWS: Row[] = [
  {
    drive: 'quark',
    fake: (s) => s.quark,
    other: (s) => s.uc,
    browser: (cookie) => new QuarkFileBrowserService(cookie, FAST),
    transfer: (cookie) => new QuarkTransferService(cookie, FAST),
  },
  {
    drive: 'uc',
    fake: (s) => s.uc,
    other: (s) => s.quark,
    browser: (cookie) => new UcFileBrowserService(cookie, FAST),
    transfer: (cookie) => new UcTransferService(cookie, FAST),
  },
]

let s: FakeDriveSession
beforeEach(() => {
  s = startFakeDrives()
})
afterEach(stopFakeDrives)

describe.each(ROWS)('drive client conformance: $drive', (row) => {
  it('lists a folder page by page and whole', async () => {
    const fake = row.fake(s)
    const [folder] = fake.addNodes('u1', '0', [{ name: 'box', children: files(130) }])
    const browser = row.browser(s.cookie)
    expect(await browser.getFolderContent(folder, 2, 100)).toMatchObject({ total: 130, hasMore: false })
    expect(await browser.getAllFolderContent(folder)).toHaveLength(130)
    expect(fake.calls('/1/clouddrive/file/sort').every((call) => call.query.pr === fake.config.pr)).toBe(true)
  })

  it('resolves and creates folder paths, each segment once', async () => {
    const fake = row.fake(s)
    const transfer = row.transfer(s.cookie)
    const fid = await transfer.createFolderPath('/a//b/')
    expect(await row.browser(s.cookie).getFolderFidByPath('/a/b')).toBe(fid)
    expect(await transfer.createFolderPath('a/b')).toBe(fid)
    expect(fake.children('u1', '0').map((node) => node.file_name)).toEqual(['a'])
  })

  it('reads a share link of its own host and saves it into a folder', async () => {
    const fake = row.fake(s)
    const share = fake.addShare({ title: '分享', items: [{ name: 'dir', children: files(2) }, { name: 'x.txt', size: 3 }] })
    const transfer = row.transfer(s.cookie)
    const info = await transfer.getShareInfo(fake.shareUrl(share))
    expect(info.fileList.map((entry) => entry.file_name)).toEqual(['dir', 'x.txt'])
    const target = await transfer.createFolderPath('/收')
    expect(await transfer.transferFile(info, target)).toMatchObject({ success: true, resolvedBy: 'transferred_files' })
    expect(fake.children('u1', target).map((node) => node.file_name)).toEqual(['dir', 'x.txt'])
    const hosts = new Set(fake.calls('/1/clouddrive/share/sharepage/detail').map((call) => call.host))
    expect(hosts).toEqual(new Set([new URL(fake.config.shareApi).host]))
  })

  it('rejects a link of the other drive', async () => {
    const other = row.other(s)
    const share = other.addShare({ title: 'x', items: files(1) })
    const transfer = row.transfer(s.cookie)
    expect(() => transfer.parseShareUrlAndPwd(other.shareUrl(share))).toThrow('无效的分享链接格式')
    expect(transfer.validateShareUrl(other.shareUrl(share)).valid).toBe(false)
  })
})
