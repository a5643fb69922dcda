import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installUploadFake } from '../../../../fakes/upload/inProcess'
import { FakeUploadApi } from '../../../../fakes/upload/model'
import { BaiduOfficialFileService, storeTokenSource } from '../../../drives/baidu/officialFiles'
import { BaiduUploadService } from '../../../drives/baidu/upload'
import type { DownloadService } from '../../../drives/contract'
import { QuarkFileBrowserService, QuarkTransferService } from '../../../drives/quark/client'
import { MemorySlotStore } from '../../../drives/testing/baiduSlots'
import { FAST, files, startFakeDrives, stopFakeDrives, type FakeDriveSession } from '../../../drives/testing/fakeDrive'
import type { SourceFile } from '../crossDiskTypes'
import { baiduAdapter, normalizeBaiduPath, type BaiduCrossDriveOwn } from '../../../drives/baidu/crossDrive'
import type { DriveAccess, FileUploadClient, UploadAnswer } from './driveAccess'
import { createAdapterFactory } from './index'
import { QUARK_NOT_SIGNED_IN, quarkAdapter, type QuarkCrossDriveOwn } from '../../../drives/quark/crossDrive'
import { XUNLEI_NOT_SIGNED_IN, xunleiAdapter } from '../../../drives/xunlei/crossDrive'
import { XunleiFileBrowserService } from '../../../drives/xunlei/client'
import { XunleiUpload } from '../../../drives/xunlei/upload'
import type { RecordingIpc } from '../../../bridge/testing'
import { CrossDiskEngine } from '../crossDiskEngine'
import type { NameConflict } from '../crossDiskTypes'
import { FakeSource, MemoryDisk, sourceFiles } from '../testing/fakeCrossDisk'

let s: FakeDriveSession

interface UploadCall {
  localPath?: string
  folder: string
  fileName?: string
  tempDir?: string
}

/** An upload service double that records where each file was sent. */
function recordingUpload(answer: (call: UploadCall) => UploadAnswer = () => ({ success: true, fid: 'new' })) {
  const calls: UploadCall[] = []
  const client: FileUploadClient = {
    uploadFile: async (localPath, folder) => {
      const call = { localPath, folder }
      calls.push(call)
      return answer(call)
    },
    uploadFileStreamed: async (_source, folder, fileName, tempDir) => {
      const call = { folder, fileName, tempDir }
      calls.push(call)
      return answer(call)
    },
  }
  return { calls, client }
}

function access(overrides: Partial<DriveAccess> = {}): DriveAccess {
  const upload = recordingUpload().client
  return {
    fileBrowser: async () => new QuarkFileBrowserService(s.cookie, FAST),
    download: async () => null,
    upload: async () => upload,
    folders: async () => new QuarkTransferService(s.cookie, FAST),
    cookie: (drive) => (drive === 'quark' ? s.cookie : s.baiduUser.cookie),
    sleep: async () => {},
    ...overrides,
  }
}

function baiduOwn(overrides: Partial<BaiduCrossDriveOwn> = {}): BaiduCrossDriveOwn {
  const store = new MemorySlotStore().signIn(s.baiduUser)
  return {
    files: () => new BaiduOfficialFileService(undefined, { ...FAST, tokens: storeTokenSource(() => store) }),
    folderStats: async () => [],
    ...overrides,
  }
}

function quarkOwn(overrides: Partial<QuarkCrossDriveOwn> = {}): QuarkCrossDriveOwn {
  return { folderStats: async () => ({ include_items: 0, include_items_size: 0 }), ...overrides }
}

const relPaths = (list: SourceFile[]) => list.map((file) => file.relPath)

beforeEach(() => {
  s = startFakeDrives()
})
afterEach(stopFakeDrives)

describe('quarkAdapter', () => {
  it('walks a folder given by path page by page, reporting each file as it is found', async () => {
    s.quark.addNodes('u1', '0', [{ name: 'Show', children: [...files(130), { name: 'S1', children: [{ name: 'e1.mkv', size: 700 }] }] }])
    const seen: string[] = []

    const prepared = await quarkAdapter(access()).prepareSourceFromFolder({ folderPath: '/Show', onFile: (file) => void seen.push(file.relPath) })

    expect(prepared.title).toBe('Show')
    expect(prepared.sourceFolderId).toBe(s.quark.find('u1', '/Show')!.fid)
    expect(prepared.files).toHaveLength(131)
    expect(relPaths(prepared.files)).toContain('Show/S1/e1.mkv')
    expect(prepared.files.find((file) => file.relPath === 'Show/S1/e1.mkv')?.size).toBe(700)
    expect(seen).toEqual(relPaths(prepared.files))
    const pages = s.quark.calls('/1/clouddrive/file/sort').map((call) => call.query._size)
    expect(pages.every((size) => size === '100')).toBe(true)
  })

  it('takes a hex folder id as it is, without a path lookup', async () => {
    const [show] = s.quark.addNodes('u1', '0', [{ name: 'Show', children: [{ name: 'a.txt', size: 3 }] }])
    expect(show).toMatch(/^[0-9a-f]+$/)
    const prepared = await quarkAdapter(access()).prepareSourceFromFolder({ folderPath: show })
    expect(prepared.title).toBe(show)
    expect(s.quark.calls('/1/clouddrive/file/sort').map((call) => call.query.pdir_fid)).toEqual([show])
  })

  it('fails an empty folder, a missing cookie, and answers statistics or null', async () => {
    s.quark.addNodes('u1', '0', [{ name: 'Empty', children: [] }])
    await expect(quarkAdapter(access()).prepareSourceFromFolder({ folderPath: '/Empty' })).rejects.toThrow('文件夹为空，未枚举到任何文件')
    await expect(quarkAdapter(access({ cookie: () => '' })).prepareSourceFromFolder({ folderPath: '/Empty' })).rejects.toThrow(QUARK_NOT_SIGNED_IN)

    const asked: string[] = []
    const stats = quarkAdapter(
      access(),
      quarkOwn({ folderStats: async (_cookie, fid) => (asked.push(fid), { include_items: 4, include_items_size: 4096 }) }),
    )
    expect(await stats.getFolderStats!('/Empty')).toEqual({ totalSize: 4096, fileCount: 4 })
    expect(asked).toEqual([s.quark.find('u1', '/Empty')!.fid])
    const failing = quarkAdapter(access(), quarkOwn({ folderStats: async () => Promise.reject('dir/detail 请求失败') }))
    expect(await failing.getFolderStats!('/Empty')).toBeNull()
  })

  it('downloads through the download service and names the local copy by the file', async () => {
    const calls: unknown[][] = []
    const service = { downloadFile: async (...args: unknown[]) => (calls.push(args), true) } as unknown as DownloadService
    const adapter = quarkAdapter(access({ download: async () => service }))
    const path = await adapter.downloadOne({ file: { fileId: 'f1', relPath: 'Show/S1/e:1.mkv', size: 9 }, localDir: '/w/3' })
    expect(path).toBe('/w/3/e:1.mkv')
    expect(calls[0].slice(0, 2)).toEqual(['f1', '/w/3'])
    await expect(quarkAdapter(access()).downloadOne({ file: { fileId: 'f1', relPath: 'a', size: 1 }, localDir: '/w' })).rejects.toThrow('夸克下载服务不可用')
  })
})

describe('QuarkUploadSession', () => {
  it.each([
    ['/', '0'],
    ['0', '0'],
    ['', '0'],
  ])('target %j uploads to the root', async (target, root) => {
    const upload = recordingUpload()
    const session = await quarkAdapter(access({ upload: async () => upload.client })).createUploadSession(target, 'Show')
    await session.uploadOne('/w/1/a.txt', 'a.txt', 1)
    expect(upload.calls[0].folder).toBe(root)
  })

  it('recreates the relative folders once below a target path, reusing ones that exist', async () => {
    const [dst] = s.quark.addNodes('u1', '0', [{ name: 'dst', children: [{ name: 'Show', children: [] }] }])
    const upload = recordingUpload()
    const session = await quarkAdapter(access({ upload: async () => upload.client })).createUploadSession('/dst', 'Show')
    const phases: string[] = []

    await session.uploadOne('/w/1/a.txt', 'Show/S1/a.txt', 1, null, (text) => phases.push(text))
    await session.uploadOne('/w/2/b.txt', 'Show/S1/b.txt', 1)
    await session.uploadOneStreamed!({ url: 'http://src/x', headers: {}, size: 5 }, 'Show/S2/c.bin', '/w', null)

    const show = s.quark.find('u1', '/dst/Show')!
    expect(show.pdir_fid).toBe(dst)
    const s1 = s.quark.find('u1', '/dst/Show/S1')!.fid
    const s2 = s.quark.find('u1', '/dst/Show/S2')!.fid
    expect(upload.calls).toEqual([
      { localPath: '/w/1/a.txt', folder: s1 },
      { localPath: '/w/2/b.txt', folder: s1 },
      { folder: s2, fileName: 'c.bin', tempDir: '/w' },
    ])
    expect(phases).toEqual(['上传中：Show/S1/a.txt'])
    // "Show" existed: only S1 and S2 were made.
    expect(s.quark.calls('/1/clouddrive/file').filter((call) => call.method === 'POST')).toHaveLength(2)
    expect(session.supportsStreaming).toBe(true)
  })

  it('uploads each file under the drive’s own name, not the cleaned name of its local copy', async () => {
    const names: (string | undefined)[] = []
    const client: FileUploadClient = {
      uploadFile: async (_path, _folder, _progress, _signal, _sub, options) => {
        names.push(options?.fileName)
        return { success: true, fid: 'new' }
      },
    }
    const session = await quarkAdapter(access({ upload: async () => client })).createUploadSession('/', 'Show')
    await session.uploadOne('/w/1/_CON.txt', 'Show/CON.txt', 1)
    await session.uploadOne('/w/2/notes', 'Show/notes.', 1)
    expect(names).toEqual(['CON.txt', 'notes.'])
  })

  it('an answer without a file id is a failed upload; a missing upload service fails the session', async () => {
    const upload = recordingUpload(() => ({ success: true }))
    const session = await quarkAdapter(access({ upload: async () => upload.client })).createUploadSession('/', 'Show')
    await expect(session.uploadOne('/w/1/a.txt', 'Show/a.txt', 1)).rejects.toThrow('上传失败：Show/a.txt')
    await expect(session.uploadOneStreamed!({ url: 'u', headers: {}, size: 1 }, 'Show/a.txt', '/w')).rejects.toThrow('流式上传失败：Show/a.txt')
    await expect(quarkAdapter(access({ upload: async () => null })).createUploadSession('/', 'x')).rejects.toThrow('夸克网盘未登录或上传服务不可用')
  })
})

describe('baiduAdapter', () => {
  it.each([
    ['', '/'],
    ['/', '/'],
    ['a/b/', '/a/b'],
    ['//x//', '/x'],
  ])('normalises %j to %j', (path, normal) => {
    expect(normalizeBaiduPath(path)).toBe(normal)
  })

  it('walks by the open-platform listing with statistics, relative paths under the title', async () => {
    s.baidu.addNodes(s.baiduUser.uk, '/', [{ name: 'Root', children: [{ name: 'a.txt', size: 10 }, { name: 'sub', children: [{ name: 'b.bin', size: 20 }] }] }])
    const progress: [number, number | undefined][] = []
    const asked: string[] = []
    const adapter = baiduAdapter(access(), baiduOwn({ folderStats: async (_cookie, path) => (asked.push(path), [{ filenum: 2, size: 30 }]) }))

    const prepared = await adapter.prepareSourceFromFolder({ folderPath: 'Root/', onProgress: (found, total) => progress.push([found, total]) })

    expect(prepared.title).toBe('Root')
    expect(relPaths(prepared.files).sort()).toEqual(['Root/a.txt', 'Root/sub/b.bin'])
    expect(prepared.files.find((f) => f.relPath === 'Root/a.txt')?.fileId).toBe(String(s.baidu.find(s.baiduUser.uk, '/Root/a.txt')!.fs_id))
    expect(prepared.stats).toEqual({ totalSize: 30, fileCount: 2 })
    expect(asked).toEqual(['/Root'])
    expect(progress[0]).toEqual([1, 2])
    expect(progress.at(-1)).toEqual([2, 2])
  })

  it('pauses before the 10th and 20th list call of a walk and writes no progress line below 50', async () => {
    s.baidu.addNodes(s.baiduUser.uk, '/', [{ name: 'Root', children: Array.from({ length: 24 }, (_, k) => ({ name: `d${k}`, children: [{ name: 'x', size: 1 }] })) }])
    const sleeps: number[] = []
    let calls = 0
    const files = new BaiduOfficialFileService(undefined, { ...FAST, tokens: storeTokenSource(() => new MemorySlotStore().signIn(s.baiduUser)) })
    const lister = {
      list: (...args: Parameters<BaiduOfficialFileService['list']>) => {
        calls++
        return files.list(...args)
      },
    }
    const log = vi.spyOn(console, 'log')
    const adapter = baiduAdapter(access({ sleep: async () => void sleeps.push(calls) }), baiduOwn({ files: () => lister }))

    await adapter.prepareSourceFromFolder({ folderPath: '/Root' })

    expect(calls).toBe(25)
    // The pause comes before the call is made: after 9 and 19 calls.
    expect(sleeps).toEqual([9, 19])
    expect(log.mock.calls.some((args) => String(args[0]).includes('[recursiveListBaidu]'))).toBe(false)
  })

  it('wraps a failed listing and fails an empty folder', async () => {
    const broken = { list: async () => Promise.reject(new Error('列目录失败 errno=-7')) }
    await expect(baiduAdapter(access(), baiduOwn({ files: () => broken })).prepareSourceFromFolder({ folderPath: '/x' })).rejects.toThrow(
      '递归列目录失败 [/x]：列目录失败 errno=-7',
    )
    s.baidu.addNodes(s.baiduUser.uk, '/', [{ name: 'Empty', children: [] }])
    await expect(baiduAdapter(access(), baiduOwn()).prepareSourceFromFolder({ folderPath: '/Empty' })).rejects.toThrow('文件夹为空，未枚举到任何文件')
  })

  it('uploads to the target path joined with the relative folder, wrapping failures', async () => {
    const upload = recordingUpload((call) => (call.localPath?.endsWith('bad') ? { success: false, fileName: 'bad', message: '创建文件失败，errno=31061' } as UploadAnswer : { success: true }))
    const adapter = baiduAdapter(access({ upload: async () => upload.client }), baiduOwn())
    const atRoot = await adapter.createUploadSession('/', 'Show')
    const below = await adapter.createUploadSession('/dst/', 'Show')

    await atRoot.uploadOne('/w/1/a.txt', 'a.txt', 1)
    await below.uploadOne('/w/2/b.txt', 'Show/S1/b.txt', 1)
    await expect(below.uploadOne('/w/3/bad', 'Show/bad', 1)).rejects.toThrow('上传失败：Show/bad（创建文件失败，errno=31061）')

    expect(upload.calls.map((call) => call.folder)).toEqual(['/', '/dst/Show/S1', '/dst/Show'])
    expect(atRoot.supportsStreaming).toBe(false)
  })
})

describe('a migration into a folder that already holds a name', () => {
  // A name of 255 UTF-8 bytes, the most a drive takes: its copy's stem is shortened.
  const long = `${'长'.repeat(83)}ab.mp4`
  const longCopy = `${'长'.repeat(79)}（副本）.mp4`
  it.each<[string, NameConflict, string, string[], string]>([
    ['skip', 'skip', 'same.txt', ['new.txt', 'same.txt', 'same（副本）.txt'], '目标[quark] 已有同名文件，跳过：Show/same.txt'],
    ['copy', 'copy', 'same.txt', ['new.txt', 'same.txt', 'same（副本2）.txt', 'same（副本）.txt'], '目标[quark] 已有同名文件，另存为副本：Show/same（副本2）.txt'],
    ['copy of a 255-byte name', 'copy', long, [long, longCopy, 'new.txt', 'same.txt', 'same（副本）.txt'], `目标[quark] 已有同名文件，另存为副本：Show/${longCopy}`],
  ])('%s: never two files of one name on the Quark target', async (_label, conflict, name, names, line) => {
    expect(new TextEncoder().encode(long).length).toBe(255)
    expect(new TextEncoder().encode(longCopy).length).toBeLessThanOrEqual(255)
    const existing = [...new Set(['same.txt', 'same（副本）.txt', name])].map((entry) => ({ name: entry, size: 4 }))
    const [dst] = s.quark.addNodes('u1', '0', [{ name: 'dst', children: [{ name: 'Show', children: existing }] }])
    // The upload service puts each file into the fake drive's folder under the name it was given.
    const client: FileUploadClient = {
      uploadFile: async (_path, folder, _progress, _signal, _sub, options) => {
        s.quark.addNodes('u1', folder, [{ name: options!.fileName!, size: 1 }])
        return { success: true, fid: 'new' }
      },
    }
    const disk = new MemoryDisk()
    const source = new FakeSource(disk, sourceFiles(`Show/${name}:4`, 'Show/new.txt:3'), { stats: { totalSize: 7, fileCount: 2 } })
    const target = quarkAdapter(access({ upload: async () => client }))
    const engine = new CrossDiskEngine({ adapterFor: (drive) => (drive === 'quark' ? target : source), disk, now: () => 1700000000000 })
    const logs: string[] = []

    const totals = await engine.runDiskMigration(
      [{ id: 'r1', sourceDisk: 'baidu', sourceFolder: '/Show', targetDisk: 'quark', targetFolder: '/dst' }],
      { updateTask: () => {}, addLog: (text) => void logs.push(text), conflict },
    )

    expect(s.quark.find('u1', '/dst')!.fid).toBe(dst)
    expect(s.quark.children('u1', s.quark.find('u1', '/dst/Show')!.fid).map((node) => node.file_name).sort()).toEqual([...names].sort())
    expect(logs).toContain(line)
    expect(totals).toEqual({ success: 2, failed: 0 })
  })
})

describe('BaiduUploadSession on the fake open platform', () => {
  it('keeps the drive’s own names and never replaces a file already under the target', async () => {
    const fake = new FakeUploadApi()
    const local = installUploadFake(s.ipc, fake)
    fake.tokens.add('at-1')
    fake.files.push({ drive: 'baidu', fid: '1', parent: '/备份/Show/a.txt', dirName: '/备份/Show', fileName: 'a.txt', content: Buffer.from('mine'), instant: false })
    const upload = new BaiduUploadService('', { tokens: { accessToken: () => 'at-1', refresh: async () => null } })
    const session = await baiduAdapter(access({ upload: async () => upload }), baiduOwn()).createUploadSession('/备份', 'Show')
    // The local copies carry the cleaned names; the drive names go with the relative paths.
    const sent: [string, string][] = [
      ['/w/1/a.txt', 'Show/a.txt'],
      ['/w/2/_CON.txt', 'Show/CON.txt'],
      ['/w/3/notes', 'Show/notes.'],
    ]
    for (const [path, relPath] of sent) {
      local.disk.add(path, new TextEncoder().encode(relPath))
      await session.uploadOne(path, relPath, relPath.length)
    }
    const stored = Object.fromEntries(fake.files.map((file) => [file.parent, file.content.toString('utf8')]))
    expect(stored).toEqual({
      '/备份/Show/a.txt': 'mine',
      '/备份/Show/a_1.txt': 'Show/a.txt',
      '/备份/Show/CON.txt': 'Show/CON.txt',
      '/备份/Show/notes.': 'Show/notes.',
    })
  })
})

describe('the adapter factory', () => {
  it('knows quark, baidu and xunlei (which needs its signed-in account); anything else is refused', async () => {
    const factory = createAdapterFactory(access({ fileBrowser: async (drive) => (drive === 'xunlei' ? null : new QuarkFileBrowserService(s.cookie, FAST)) }))
    expect(typeof factory('quark').createUploadSession).toBe('function')
    expect(typeof factory('baidu').getFolderStats).toBe('function')
    await expect(factory('xunlei').prepareSourceFromFolder({ folderPath: '' })).rejects.toThrow(XUNLEI_NOT_SIGNED_IN)
    expect(() => factory('uc')).toThrow('不支持的网盘类型: uc')
  })
})

/**
 * The Xunlei drive behind its core commands: folders by id, and an upload's
 * file made at its creation (listed pending with the announced size, holding
 * nothing) and filled by its form post.
 */
function xunleiDrive(ipc: RecordingIpc) {
  const items: { id: string; parent: string; name: string; dir: boolean; size: number; done: boolean }[] = [
    { id: 'dst', parent: '', name: 'dst', dir: true, size: 0, done: true },
  ]
  let next = 0
  const drive = {
    items,
    /** Called at each upload's creation; a test stops the run from here. */
    onCreate: (_name: string) => {},
    /** Names whose creation is made on the drive but whose answer never comes back (a reload cut it). */
    answerLost: new Set<string>(),
    trashRefused: false,
    files: (parent: string) => items.filter((item) => item.parent === parent && !item.dir),
  }
  const ok = (fields: Record<string, unknown> = {}) => ({ success: true, message: null, ...fields })
  ipc.reply('xunlei_drive_list', (args) =>
    ok({
      files: items
        .filter((item) => item.parent === args.parentId)
        .map((item) => ({ id: item.id, name: item.name, is_dir: item.dir, size: String(item.size), modified_time: '', phase: item.done ? 'PHASE_TYPE_COMPLETE' : 'PHASE_TYPE_PENDING' })),
    }),
  )
  ipc.reply('xunlei_mkdir', (args) => {
    items.push({ id: `d${++next}`, parent: String(args.parentId), name: String(args.name), dir: true, size: 0, done: true })
    return ok({ id: `d${next}` })
  })
  ipc.reply('xunlei_file_gcid', (args) => ({ gcid: `G${String(args.filePath)}`, size: '4' }))
  ipc.reply('xunlei_create_upload', (args) => {
    const id = `f${++next}`
    items.push({ id, parent: String(args.parentId), name: String(args.name), dir: false, size: Number(args.size), done: false })
    drive.onCreate(String(args.name))
    if (drive.answerLost.has(String(args.name))) throw new Error('request failed')
    return { ...credentialOf(id), form_url: `https://oss.example/${id}` }
  })
  ipc.reply('xunlei_oss_post_object', (args) => {
    const item = items.find((entry) => `https://oss.example/${entry.id}` === args.url)!
    Object.assign(item, { size: 4, done: true })
    return null
  })
  ipc.reply('xunlei_trash', (args) => {
    if (drive.trashRefused) return { success: false, message: '网络不可用' }
    items.splice(items.findIndex((item) => item.id === args.fileId), 1)
    return ok({ id: args.fileId })
  })
  return drive
}

function credentialOf(fileId: string) {
  const blank = { oss_access_key_id: '', oss_access_key_secret: '', oss_security_token: '', oss_bucket: '', oss_endpoint: '', oss_key: '', oss_provider: '', oss_region: '' }
  return { success: true, message: null, complete: false, file_id: fileId, phase: 'PHASE_TYPE_PENDING', upload_type: 'UPLOAD_TYPE_FORM', form_fields: {}, ...blank }
}

/** A migration of the given source files of 4 bytes each into the Xunlei folder "dst". */
function migrationToXunlei(...paths: string[]) {
  const credential = JSON.stringify({ accessToken: 'at', deviceId: 'dev' })
  const target = xunleiAdapter(access({ fileBrowser: async () => new XunleiFileBrowserService(credential), upload: async () => new XunleiUpload(credential) }))
  const disk = new MemoryDisk()
  const source = new FakeSource(disk, sourceFiles(...paths), { stats: { totalSize: 4 * paths.length, fileCount: paths.length } })
  const engine = new CrossDiskEngine({ adapterFor: (id) => (id === 'xunlei' ? target : source), disk, now: () => 1700000000000 })
  return { engine, item: { id: 'r1', sourceDisk: 'baidu', sourceFolder: '/Show', targetDisk: 'xunlei', targetFolder: 'dst' } }
}

describe('a migration to Xunlei stopped between an upload\'s creation and its bytes, then run again with "skip"', () => {
  beforeEach(() => localStorage.clear())

  it.each([
    ['the stopped run removes the empty file', false],
    ['the next run replaces the empty file the stopped one could not remove', true],
  ])('%s: every file lands whole, once', async (_name, trashRefused) => {
    const drive = xunleiDrive(s.ipc)
    const { engine, item } = migrationToXunlei('Show/a.txt:4', 'Show/b.txt:4', 'Show/c.txt:4')

    const stop = new AbortController()
    drive.trashRefused = trashRefused
    drive.onCreate = (name) => {
      if (name === 'b.txt') stop.abort()
    }
    await engine.runDiskMigration([item], { updateTask: () => {}, addLog: () => {}, conflict: 'skip', signal: stop.signal })
    const show = drive.items.find((entry) => entry.name === 'Show')!.id
    expect(drive.files(show).map((file) => [file.name, file.done])).toEqual(trashRefused ? [['a.txt', true], ['b.txt', false]] : [['a.txt', true]])

    drive.trashRefused = false
    drive.onCreate = () => {}
    const logs: string[] = []
    const totals = await engine.runDiskMigration([item], { updateTask: () => {}, addLog: (text) => void logs.push(text), conflict: 'skip' })
    expect(drive.files(show).map((file) => [file.name, file.done]).sort()).toEqual([['a.txt', true], ['b.txt', true], ['c.txt', true]])
    expect(logs).toContain('目标[xunlei] 已有同名文件，跳过：Show/a.txt')
    expect(logs).not.toContain('目标[xunlei] 已有同名文件，跳过：Show/b.txt')
    expect(totals).toEqual({ success: 3, failed: 0 })
  })

  it('a creation whose answer was lost leaves a placeholder the next run replaces, never counts', async () => {
    const drive = xunleiDrive(s.ipc)
    const { engine, item } = migrationToXunlei('Show/a.txt:4', 'Show/b.txt:4', 'Show/c.txt:4')
    const stop = new AbortController()
    drive.answerLost.add('b.txt')
    drive.onCreate = (name) => {
      if (name === 'b.txt') stop.abort()
    }
    await engine.runDiskMigration([item], { updateTask: () => {}, addLog: () => {}, conflict: 'skip', signal: stop.signal })
    const show = drive.items.find((entry) => entry.name === 'Show')!.id
    expect(drive.files(show).map((file) => [file.name, file.size, file.done])).toEqual([['a.txt', 4, true], ['b.txt', 4, false]])

    drive.answerLost.clear()
    drive.onCreate = () => {}
    const logs: string[] = []
    const totals = await engine.runDiskMigration([item], { updateTask: () => {}, addLog: (text) => void logs.push(text), conflict: 'skip' })
    expect(drive.files(show).map((file) => [file.name, file.done]).sort()).toEqual([['a.txt', true], ['b.txt', true], ['c.txt', true]])
    expect(logs).not.toContain('目标[xunlei] 已有同名文件，跳过：Show/b.txt')
    expect(totals).toEqual({ success: 3, failed: 0 })
  })

  it('reports a file whose empty copy cannot be removed, never as done', async () => {
    const drive = xunleiDrive(s.ipc)
    const { engine, item } = migrationToXunlei('Show/a.txt:4')
    const stop = new AbortController()
    drive.trashRefused = true
    drive.onCreate = () => stop.abort()
    await engine.runDiskMigration([item], { updateTask: () => {}, addLog: () => {}, conflict: 'skip', signal: stop.signal })

    drive.onCreate = () => {}
    const logs: string[] = []
    const totals = await engine.runDiskMigration([item], { updateTask: () => {}, addLog: (text) => void logs.push(text), conflict: 'skip' })
    expect(totals).toEqual({ success: 0, failed: 1 })
    expect(logs.some((line) => line.includes('上次未完成的上传未能清除：a.txt'))).toBe(true)
    expect(drive.items.filter((entry) => entry.name === 'a.txt').map((file) => file.done)).toEqual([false])
  })
})
