// @vitest-environment node
/// <reference types="node" />
// The Xunlei services and processors through the real core (`lumdra-cmd
// --serve`, the native Xunlei commands) against the native Xunlei fake:
// what the drive holds afterwards, and the local files, are the checks.
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs'
import { DiskServiceFactory } from './serviceFactory'
import { tmpdir } from 'node:os'
import { join, relative } from 'node:path'
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { buildDirFromEnv, commandHostPath, hasCommandHost, startServeTransport, type ServeCore } from '../bridge/http/testing/serveTransport'
import { setIpcForTests } from '../bridge/ipc'
import { installConfigService } from '../config/access'
import { getUnifiedService } from '../tasks/processors/unifiedServiceFactory'
import type { StreamItem } from '../tasks/processors/types'
import { MemoryConfig, batchPageDocument } from '../config/testing/memoryConfig'
import { serveXunleiFake, type ServedXunlei } from './testing/xunleiFake'
import { XUNLEI_CREDENTIAL_MISSING, XunleiFileBrowserService } from './xunlei/client'
import { XunleiDownloadService } from './xunlei/download'
import { XunleiUpload } from './xunlei/upload'
import { xunleiAdapter } from './xunlei/crossDrive'
import type { CrossDriveAccess } from './crossDrive'

const buildDir = buildDirFromEnv()
const present = hasCommandHost(buildDir)
if (!present) console.warn(`[integration] skipped: ${commandHostPath(buildDir)} is missing; build lumdra-cmd or set LUMDRA_BUILD_DIR`)

function filesBelow(folder: string): Record<string, string> {
  const found: Record<string, string> = {}
  const walk = (dir: string) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name)
      if (entry.isDirectory()) walk(path)
      else found[relative(folder, path)] = readFileSync(path, 'utf8')
    }
  }
  walk(folder)
  return found
}

async function collect(stream: AsyncIterable<StreamItem>): Promise<StreamItem[]> {
  const out: StreamItem[] = []
  for await (const entry of stream) out.push(entry)
  return out
}

describe.skipIf(!present)('Xunlei through lumdra-cmd --serve and the Xunlei fake', { timeout: 60_000 }, () => {
  let core: ServeCore
  let fake: ServedXunlei
  let home: string
  let credential: string

  beforeAll(async () => {
    home = mkdtempSync(join(tmpdir(), 'lumdra-xunlei-'))
    fake = await serveXunleiFake(buildDir)
    core = await startServeTransport(buildDir, {}, ['--endpoints', fake.endpointsFile(home)])
    setIpcForTests(core.pageTransport)
    for (const level of ['log', 'warn'] as const) vi.spyOn(console, level).mockImplementation(() => {})
  })

  beforeEach(async () => {
    credential = await fake.credential()
  })

  afterAll(async () => {
    setIpcForTests(null)
    vi.restoreAllMocks()
    await core?.stop()
    await fake?.stop()
    rmSync(home, { recursive: true, force: true })
  })

  const namesOf = (tree: { name: string; parent_id: string }[], parent: string) =>
    tree.filter((item) => item.parent_id === parent).map((item) => item.name).sort()

  describe('the file browser', () => {
    it('lists a folder whole on page 1, folders first, in the asked order; later pages are empty', async () => {
      const folder = await fake.addFolder('', '浏览')
      await fake.addFile(folder, 'b.txt', 'bb')
      await fake.addFile(folder, 'a.txt', 'aaaa')
      await fake.addFolder(folder, '子目录')
      const browser = new XunleiFileBrowserService(credential)

      const byName = await browser.getFolderContent(folder, 1, 100, { sortBy: 'name' })
      expect(byName.files.map((entry) => [entry.name, entry.isDirectory, entry.size])).toEqual([
        ['子目录', true, 0],
        ['a.txt', false, 4],
        ['b.txt', false, 2],
      ])
      expect(byName).toMatchObject({ hasMore: false, total: 3 })
      expect((await browser.getFolderContent(folder, 1, 100, { sortBy: 'size' })).files.map((entry) => entry.name)).toEqual(['子目录', 'b.txt', 'a.txt'])
      expect(await browser.getFolderContent(folder, 2)).toEqual({ files: [], hasMore: false, total: 0 })
      expect(await browser.getFolderFidByPath('/浏览/子目录')).toBe(byName.files[0].id)
      expect((await browser.searchFiles('a.t')).files.map((entry) => entry.name)).toEqual(['a.txt'])
      expect((await browser.searchFiles('')).files).toEqual([])
    })

    it('renames, copies, moves to the recycle bin and shares on the drive', async () => {
      const folder = await fake.addFolder('', '改动')
      const file = await fake.addFile(folder, 'old.txt', 'x')
      const browser = new XunleiFileBrowserService(credential)
      expect(await browser.renameFile(file, 'new.txt')).toEqual({ success: true })
      const made = await browser.createFolder(folder, '副本')
      expect(made.success).toBe(true)
      const copyTarget = made.success ? made.fid : ''
      expect(await browser.copyIntoFolder({ fid: file }, { fid: copyTarget })).toEqual({ success: true })
      const share = await browser.createShareLink([file], '分享', { period: 7 })
      expect(share).toMatchObject({ success: true, message: '分享成功' })
      expect(share.success && share.shareUrl).toContain(`?pwd=${share.success ? share.sharePassword : ''}`)
      expect(await browser.deleteFiles([file])).toEqual({ success: true, taskId: '' })
      const tree = await fake.tree()
      expect(namesOf(tree, folder)).toEqual(['副本'])
      expect(namesOf(tree, copyTarget)).toEqual(['new.txt'])
    })

    it('fails without a credential before any request', async () => {
      const before = (await fake.paths()).length
      await expect(new XunleiFileBrowserService('').getFolderContent('0')).rejects.toThrow(XUNLEI_CREDENTIAL_MISSING)
      await expect(new XunleiDownloadService('{"accessToken":"a"}').getDownloadUrl('x')).rejects.toThrow(XUNLEI_CREDENTIAL_MISSING)
      await expect(new XunleiUpload('not json').uploadFile('/tmp/x', '0')).rejects.toThrow(XUNLEI_CREDENTIAL_MISSING)
      expect((await fake.paths()).length).toBe(before)
    })
  })

  describe('downloads', () => {
    it('stores a file under its cleaned name inside the chosen folder, with progress of that file', async () => {
      const folder = await fake.addFolder('', '下载')
      const odd = await fake.addFile(folder, 'a:b?"c"|.txt', 'odd name')
      const climbing = await fake.addFile(folder, '..', 'dots')
      const target = mkdtempSync(join(home, 'dl-'))
      const service = new XunleiDownloadService(credential)
      const heard: number[] = []

      expect(await service.downloadFile(odd, target, (progress) => heard.push(progress.percentage))).toBe(true)
      expect(await service.downloadFile(climbing, target)).toBe(true)

      expect(filesBelow(target)).toEqual({ 'a_b__c__.txt': 'odd name', _: 'dots' })
      expect(heard.at(-1)).toBe(100)
      expect(await service.getRangeDownload(odd)).toMatchObject({ url: expect.stringContaining(`/download/${odd}`), size: 8, headers: { 'User-Agent': expect.stringContaining('Mozilla/5.0') } })
      await expect(service.getDownloadUrl('missing')).rejects.toThrow('未取到下载直链')
    })

    it('recreates a folder tree inside the chosen folder under its own name and reports each file, then the count', async () => {
      const folder = await fake.addFolder('', '整夹')
      await fake.addFile(folder, 'top.txt', 'top')
      const inner = await fake.addFolder(folder, '内层')
      await fake.addFile(inner, 'deep.txt', 'deep')
      await fake.addFolder(folder, '空的')
      const other = await fake.addFolder('', '别夹')
      await fake.addFile(other, 'top.txt', 'other top')
      const target = mkdtempSync(join(home, 'dl-folder-'))
      const statuses: string[] = []

      expect(await new XunleiDownloadService(credential).downloadFolder(folder, target, (progress) => statuses.push(progress.status))).toBe(true)
      // A second folder with a same-named file lands beside the first, not over it.
      expect(await new XunleiDownloadService(credential).downloadFolder(other, target)).toBe(true)

      expect(filesBelow(target)).toEqual({
        [join('整夹', 'top.txt')]: 'top',
        [join('整夹', '内层', 'deep.txt')]: 'deep',
        [join('别夹', 'top.txt')]: 'other top',
      })
      expect(readdirSync(target).sort()).toEqual(['别夹', '整夹'].sort())
      expect(readdirSync(join(target, '整夹')).sort()).toEqual(['内层', '空的', 'top.txt'].sort())
      expect(statuses[0]).toBe('正在枚举文件夹...')
      expect(statuses.filter((status) => status.startsWith('下载中: ')).sort()).toEqual(['下载中: deep.txt', '下载中: top.txt'])
      expect(statuses.at(-1)).toBe('完成 2/2')
      const empty = await fake.addFolder('', '空夹')
      const seen: string[] = []
      expect(await new XunleiDownloadService(credential).downloadFolder(empty, target, (progress) => seen.push(progress.status))).toBe(false)
      expect(seen.at(-1)).toBe('文件夹为空')
    })
  })

  describe('uploads', () => {
    it('posts a new file by the drive form; the same content again is instant', async () => {
      const folder = await fake.addFolder('', '上传')
      const local = join(home, '报告.txt')
      writeFileSync(local, '上传的内容')
      const upload = new XunleiUpload(credential)

      const first = await upload.uploadFile(local, folder)
      expect(first).toMatchObject({ success: true, fileName: '报告.txt', message: '上传成功' })
      expect((await fake.content(first.fid)).toString('utf8')).toBe('上传的内容')

      const again = await upload.uploadFile(local, '0', undefined, undefined, '', { fileName: '再来.txt' })
      expect(again).toMatchObject({ success: true, message: '秒传命中', instantUpload: true })
      expect((await fake.content(again.fid)).toString('utf8')).toBe('上传的内容')
      const tree = await fake.tree()
      expect(namesOf(tree, folder)).toEqual(['报告.txt'])
      expect(namesOf(tree, '')).toContain('再来.txt')
    })

    it('uploads a folder into the same folders, each remote folder made once', async () => {
      const target = await fake.addFolder('', '目标')
      const local = join(home, 'photos')
      mkdirSync(join(local, 'trip'), { recursive: true })
      writeFileSync(join(local, 'a.txt'), 'A')
      writeFileSync(join(local, 'trip', 'b.txt'), 'B')
      writeFileSync(join(local, 'trip', 'c.txt'), 'C')
      const statuses: string[] = []

      const results = await new XunleiUpload(credential).uploadFolder(local, target, (progress) => statuses.push(progress.status))

      expect(results.map((result) => [result.fileName, result.success]).sort()).toEqual([
        ['a.txt', true],
        ['b.txt', true],
        ['c.txt', true],
      ])
      const tree = await fake.tree()
      const photos = tree.filter((item) => item.parent_id === target)
      expect(photos.map((item) => item.name)).toEqual(['photos'])
      expect(namesOf(tree, photos[0].id)).toEqual(['a.txt', 'trip'])
      const trip = tree.find((item) => item.parent_id === photos[0].id && item.name === 'trip')!
      expect(namesOf(tree, trip.id)).toEqual(['b.txt', 'c.txt'])
      expect(statuses.at(-1)).toBe('完成')
    })
  })

  describe('the cleaner and rename processors', () => {
    let config: MemoryConfig

    beforeEach(() => {
      config = new MemoryConfig({ document: batchPageDocument() })
      config.document.globalSettings = { randomDelay: { min: 0, max: 0 } }
      installConfigService(config)
      DiskServiceFactory.resetInstanceForTests()
      config.signIn('xunlei', 1, credential)
    })

    async function run(type: string, root: string, options: Record<string, unknown>) {
      const processor = (await getUnifiedService(type, 'xunlei'))!
      const scanned = await collect(processor.scanTargets(root, options))
      const targets = scanned.flatMap((entry) => (entry.type === 'scanned' ? entry.items : []))
      return collect(processor.executeTargets(root, options, targets))
    }

    it('renames by the rules through a folder tree given by id', async () => {
      const folder = await fake.addFolder('', '重命名')
      await fake.addFile(folder, 'ep1.mp4', '1')
      const inner = await fake.addFolder(folder, 'season')
      await fake.addFile(inner, 'ep2.mp4', '2')

      const results = await run('rename', folder, { rules: [{ type: 'prefix', pattern: '[新]' }] })

      expect(results.filter((entry) => entry.type === 'result' && entry.success)).toHaveLength(3)
      const tree = await fake.tree()
      expect(namesOf(tree, folder)).toEqual(['[新]ep1.mp4', '[新]season'])
      expect(namesOf(tree, inner)).toEqual(['[新]ep2.mp4'])
    })

    it("a listing the service refuses fails with the service's description, not as a missing folder", async () => {
      await fake.addFolder('', 'X资料')
      const refusal = { error: 'unauthenticated', error_code: 16, error_url: '', error_description: '登录已失效，请重新登录' }
      for (const type of ['rename', 'cleaner']) {
        await fake.queue('/drive/v1/files', refusal)
        const processor = (await getUnifiedService(type, 'xunlei'))!
        const scanned = await collect(processor.scanTargets('/X资料', { rules: [{ type: 'prefix', pattern: '[新]' }] }))
        const errors = scanned.flatMap((entry) => (entry.type === 'error' ? [entry.error] : []))
        expect(errors.join('\n'), type).toContain('列表失败: 登录已失效，请重新登录')
        expect(errors.join('\n'), type).not.toMatch(/找不到文件夹|\{/)
        expect(scanned.filter((entry) => entry.type === 'scanned'), type).toEqual([])
      }
      await fake.queue('/drive/v1/files', refusal)
      await expect(new XunleiFileBrowserService(credential).getFolderContent('0')).rejects.toThrow(/^列表失败: 登录已失效，请重新登录$/)
    })

    it('moves the advertising files to the recycle bin and keeps the rest', async () => {
      config.document.cleanKeywords = [{ id: 'k0', enabled: true, createdAt: '', updatedAt: '', keyword: '广告' }]
      const folder = await fake.addFolder('', '清理')
      await fake.addFile(folder, '电影.mp4', 'm')
      await fake.addFile(folder, '【广告】关注.txt', 'ad')

      await run('cleaner', folder, {})

      expect(namesOf(await fake.tree(), folder)).toEqual(['电影.mp4'])
    })
  })

  describe('the cross-drive adapter', () => {
    it('walks a source folder and uploads into folders it makes below the target', async () => {
      const source = await fake.addFolder('', '迁移源')
      await fake.addFile(source, 'one.txt', '1')
      const sub = await fake.addFolder(source, 'sub')
      await fake.addFile(sub, 'two.txt', '22')
      const target = await fake.addFolder('', '迁移目标')
      const access = {
        fileBrowser: async () => new XunleiFileBrowserService(credential),
        download: async () => new XunleiDownloadService(credential),
        upload: async () => new XunleiUpload(credential),
      } as unknown as CrossDriveAccess
      const adapter = xunleiAdapter(access)

      const prepared = await adapter.prepareSourceFromFolder({ folderPath: source })
      expect(prepared.files.map((file) => [file.relPath.slice(prepared.title.length + 1), file.size]).sort()).toEqual([
        ['one.txt', 1],
        ['sub/two.txt', 2],
      ])

      const local = mkdtempSync(join(home, 'cross-'))
      const two = prepared.files.find((file) => file.relPath.endsWith('two.txt'))!
      const path = await adapter.downloadOne({ file: two, localDir: local })
      expect(readFileSync(path, 'utf8')).toBe('22')
      const session = await adapter.createUploadSession(target, prepared.title)
      await session.uploadOne(path, 'copy/sub/two.txt', 2)
      const tree = await fake.tree()
      const copy = tree.find((item) => item.parent_id === target && item.name === 'copy')!
      const copiedSub = tree.find((item) => item.parent_id === copy.id && item.name === 'sub')!
      expect(namesOf(tree, copiedSub.id)).toEqual(['two.txt'])
    })
  })
})
