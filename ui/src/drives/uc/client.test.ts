import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { UC_FAKE } from '../../../fakes/quark/model'
import { FAST, files, startFakeDrives, stopFakeDrives, type FakeDriveSession } from '../testing/fakeDrive'
import { UcFileBrowserService, UcTransferService } from './client'

let s: FakeDriveSession
afterEach(stopFakeDrives)

describe('UC file operations', () => {
  beforeEach(() => {
    s = startFakeDrives()
  })

  it('creates, renames, moves and deletes with the keys in the path; folder creation is one request', async () => {
    const browser = new UcFileBrowserService(s.cookie, FAST)
    const made = await browser.createFolder('0', '目录')
    expect(made).toMatchObject({ success: true })
    const fid = (made as { fid: string }).fid
    const [file] = s.uc.addNodes('u1', '0', files(1))
    expect(await browser.renameFile(file, '改名.txt')).toEqual({ success: true })
    expect(await browser.moveFiles([file], fid)).toMatchObject({ success: true, taskId: expect.any(String) })
    expect(s.uc.find('u1', '/目录/改名.txt')).toBeDefined()
    expect(await browser.deleteFiles([fid])).toMatchObject({ success: true })
    expect(s.uc.children('u1', '0')).toEqual([])
    expect(s.uc.calls('/1/clouddrive/file')).toHaveLength(1)
    expect(await browser.renameFile('missing', 'x')).toMatchObject({ success: false, error: expect.stringContaining('file not found') })

    // The transfer service makes folders under a temporary name, then renames.
    await new UcTransferService(s.cookie, FAST).createFolder('0', '转存')
    expect(s.uc.calls('/1/clouddrive/file')[1].body!.file_name).toMatch(/^新建文件夹-/)
    expect(s.uc.calls('/1/clouddrive/file/rename').at(-1)!.body).toMatchObject({ file_name: '转存' })
  })

  it('creates a share answered at once without polling, and sets or reads its password', async () => {
    const browser = new UcFileBrowserService(s.cookie, FAST)
    const [fid] = s.uc.addNodes('u1', '0', files(1))
    const made = await browser.createShare([fid], '标题')
    expect(made).toMatchObject({ success: true, shareUrl: expect.stringContaining('/s/') })
    expect(s.uc.calls('/1/clouddrive/task')).toHaveLength(0)
    const shareId = (made as { shareId: string }).shareId
    await browser.setSharePassword(shareId, '')
    expect(s.uc.calls('/1/clouddrive/share/password').at(-1)!.body).toEqual({ share_id: shareId })
    await browser.setSharePassword(shareId, 'q1w2')
    expect(s.uc.calls('/1/clouddrive/share/password').at(-1)!.body).toEqual({ share_id: shareId, password: 'q1w2' })
  })
})

describe('UC share creation by task', () => {
  beforeEach(() => {
    s = startFakeDrives({ uc: { ...UC_FAKE, syncShareCreation: false } })
  })

  it('polls the share task, and reports the invalid reason of a refused one', async () => {
    const browser = new UcFileBrowserService(s.cookie, { ...FAST, taskGapMs: 1 })
    const fids = s.uc.addNodes('u1', '0', files(3))
    expect(await browser.createShare(fids.slice(0, 1), 'one')).toMatchObject({ success: true })
    expect(s.uc.calls('/1/clouddrive/task')).toHaveLength(1)
    s.uc.shareLimit = 2
    expect(await browser.createShare(fids, 'three')).toEqual({ success: false, error: '文件个数超出限制' })
  })
})
