// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installUploadFake, type InProcessUploads } from '../../../../fakes/upload/inProcess'
import { FakeUploadApi, md5Hex, sha1Hex } from '../../../../fakes/upload/model'
import { resetEndpoints } from '../../../bridge/endpoints'
import { installRecordingIpc, uninstallRecordingIpc, type RecordingIpc } from '../../../bridge/testing'
import { BaiduUploadService } from '../../baidu/upload'
import { QuarkUpload } from '../../quark/upload'
import { DiskServiceFactory } from '../../serviceFactory'
import { MemoryConfig } from '../../../config/testing/memoryConfig'
import { UcUpload } from '../../uc/upload'
import { baseName, hexToBase64, mimeTypeOf, type FileUploadProgress, type FolderUploadProgress } from '../upload'

const MiB = 1024 * 1024
const COOKIE = '__pus=u1; __kp=k'
const NOW = Date.UTC(2024, 0, 2, 3, 4, 5)

let ipc: RecordingIpc
let fake: FakeUploadApi
let local: InProcessUploads

/** Bytes that differ from part to part. */
function bytes(size: number, seed = 1): Uint8Array {
  const out = new Uint8Array(size)
  for (let i = 0; i < size; i++) out[i] = (i * 31 + seed * 7 + (i >> 12)) & 0xff
  return out
}

function setUp(partSize = 4 * MiB) {
  ipc = installRecordingIpc()
  fake = new FakeUploadApi({ partSize })
  local = installUploadFake(ipc, fake)
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {})
}

const quark = () => new QuarkUpload(COOKIE, { now: () => NOW })
const uc = () => new UcUpload(COOKIE, { now: () => NOW })

afterEach(() => {
  uninstallRecordingIpc()
  resetEndpoints()
  vi.restoreAllMocks()
})

describe('the upload helpers', () => {
  it('name content types by the last extension and paths by their last segment', () => {
    expect(['a.PDF', 'b.tar.gz', 'README', 'x.jpeg', 'c.torrent'].map(mimeTypeOf)).toEqual([
      'application/pdf',
      'application/octet-stream',
      'application/octet-stream',
      'image/jpeg',
      'application/x-bittorrent',
    ])
    expect(['/home/u/photos/', 'C:\\data\\a.txt', 'plain'].map(baseName)).toEqual(['photos', 'a.txt', 'plain'])
    expect(hexToBase64(md5Hex(''))).toBe('1B2M2Y8AsgTpgAmY7PhCfg==')
  })
})

describe('QuarkUpload and UcUpload against the fake upload API', { timeout: 30_000 }, () => {
  beforeEach(() => setUp())

  it('sends a small file as one signed form and finishes it', async () => {
    const content = new TextEncoder().encode('hello drive')
    local.disk.add('/home/u/notes.txt', content)
    const progress: FileUploadProgress[] = []

    const result = await quark().uploadFile('/home/u/notes.txt', 'folder-9', (p) => progress.push(p))

    expect(result).toEqual({ success: true, fid: fake.files[0].fid, fileName: 'notes.txt', message: '上传成功' })
    expect(fake.log).toEqual(['formupload/pre', 'oss post', 'upload/finish'])
    expect(fake.refusals).toEqual([])
    expect(fake.files[0]).toMatchObject({ drive: 'quark', parent: 'folder-9', dirName: '', fileName: 'notes.txt', instant: false })
    expect(Buffer.from(fake.files[0].content)).toEqual(Buffer.from(content))
    const pre = ipc.argsOf('http_request').map((args) => args.request as { url: string; body: string })[0]
    expect(new URL(pre.url).search).toBe('?pr=ucpro&fr=pc&mi=')
    expect(JSON.parse(pre.body)).toEqual({
      sha1: sha1Hex(content),
      md5: md5Hex(content),
      size: content.length,
      pdir_fid: 'folder-9',
      file_name: 'notes.txt',
      format_type: 'text/plain',
      dir_name: '',
      l_created_at: 1700000000000,
      l_updated_at: 1700000000000,
      file_local_path: '/home/u/notes.txt',
    })
    expect(progress.at(0)).toEqual({ fileName: 'notes.txt', doneBytes: 0, totalBytes: 0, percentage: 0 })
    expect(progress.at(-1)).toEqual({ fileName: 'notes.txt', doneBytes: content.length, totalBytes: content.length, percentage: 100 })
  })

  it.each([
    ['a form upload', 5],
    ['a multipart upload', 8 * MiB],
  ])('names the drive file as asked, not as the local copy, in %s', async (_case, size) => {
    local.disk.add('/w/1/_CON.txt', { size })
    const result = await quark().uploadFile('/w/1/_CON.txt', 'folder-9', undefined, undefined, '', { fileName: 'CON.txt' })
    expect(result.fileName).toBe('CON.txt')
    expect(fake.files[0]).toMatchObject({ parent: 'folder-9', fileName: 'CON.txt' })
  })

  it.each([
    [0, 'formupload/pre'],
    [8 * MiB - 1, 'formupload/pre'],
    [8 * MiB, 'upload/pre'],
  ])('a file of %i bytes starts with %s', async (size, first) => {
    local.disk.add('/d/f.bin', { size })
    await quark().uploadFile('/d/f.bin', '0')
    expect(fake.log[0]).toBe(first)
    expect(fake.refusals).toEqual([])
  })

  it('sends parts in order, each signed just before (the next while the current is sent), then closes and finishes', async () => {
    const content = bytes(8 * MiB + 5)
    local.disk.add('/d/big.bin', content)
    const held = local.holdHashes()
    fake.onCall('oss PUT 3', held.release)

    const result = await quark().uploadFile('/d/big.bin', 'folder-1')

    expect(fake.refusals).toEqual([])
    expect(fake.log).toEqual([
      'upload/pre',
      'upload/auth',
      'oss PUT 1',
      'upload/auth',
      'oss PUT 2',
      'upload/auth',
      'oss PUT 3',
      'update/hash',
      'upload/auth',
      'oss complete',
      'upload/finish',
    ])
    expect(result).toEqual({ success: true, fid: fake.files[0].fid, fileName: 'big.bin', message: '上传成功(分片)' })
    expect(Buffer.from(fake.files[0].content).equals(Buffer.from(content))).toBe(true)
    // The texts the drive signed, as the object store recomputes them from what arrived.
    const date = 'Tue, 02 Jan 2024 03:04:05 GMT'
    const key = `/oss/quark/2/big.bin`
    expect(fake.signedTexts[0]).toBe(
      ['PUT', '', 'application/octet-stream', date, `x-oss-date:${date}`, 'x-oss-user-agent:aliyun-sdk-js/6.0.0 Quark', `${key}?partNumber=1&uploadId=upload-2`].join('\n'),
    )
    const callback = Buffer.from(JSON.stringify({ callbackUrl: 'http://callback.local/upload', callbackBody: 'bucket=${bucket}&object=${object}' })).toString('base64')
    const closing = fake.signedTexts[3].split('\n')
    expect(closing.slice(0, 2)).toEqual(['POST', expect.stringMatching(/^[A-Za-z0-9+/]{22}==$/)])
    expect(closing.slice(2)).toEqual([
      'application/xml',
      date,
      `x-oss-callback:${callback}`,
      `x-oss-date:${date}`,
      'x-oss-user-agent:aliyun-sdk-js/6.0.0 Quark',
      `${key}?uploadId=upload-2`,
    ])
    const put = ipc.argsOf('quark_oss_put_part')[0]
    expect(put.url).toBe(`https://oss.upload.localhost:47102/quark/2/big.bin?partNumber=1&uploadId=upload-2`)
  })

  it('reports progress by the count of parts done', async () => {
    fake.partSize = 3 * MiB
    local.disk.add('/d/odd.bin', { size: 9 * MiB + 1 })
    const progress: FileUploadProgress[] = []
    await quark().uploadFile('/d/odd.bin', '0', (p) => progress.push(p))
    expect(progress.slice(1, 5).map((p) => [p.percentage, p.doneBytes])).toEqual([
      [25, 3 * MiB],
      [50, 6 * MiB],
      [75, 9 * MiB],
      [100, 9 * MiB + 1],
    ])
  })

  it('ends as an instant upload when the digests, ready during part 3, are known to the drive', async () => {
    const content = bytes(8 * MiB, 3)
    fake.partSize = 2 * MiB
    fake.addKnownContent(content)
    local.disk.add('/d/known.mp4', content)
    const held = local.holdHashes()
    fake.onCall('oss PUT 3', held.release)
    const progress: FileUploadProgress[] = []

    const result = await quark().uploadFile('/d/known.mp4', '0', (p) => progress.push(p))

    expect(result).toEqual({ success: true, fid: fake.files[0].fid, fileName: 'known.mp4', instantUpload: true, message: '秒传命中' })
    const after3 = fake.log.slice(fake.log.indexOf('oss PUT 3') + 1)
    expect(after3).toEqual(['upload/auth', 'update/hash'])
    expect(fake.log).not.toContain('oss PUT 4')
    expect(fake.log).not.toContain('oss complete')
    expect(progress.at(-1)).toEqual({ fileName: 'known.mp4', doneBytes: content.length, totalBytes: content.length, percentage: 100, instantUpload: true })
    expect(ipc.argsOf('http_request').map((args) => JSON.parse(String((args.request as { body: string }).body))).find((body) => 'md5' in body && 'task_id' in body)).toEqual({
      task_id: expect.any(String),
      md5: md5Hex(content),
      sha1: sha1Hex(content),
    })
  })

  it('answers a small known file at once, without touching the object store', async () => {
    const content = new TextEncoder().encode('known')
    fake.addKnownContent(content)
    local.disk.add('/d/k.txt', content)
    const result = await quark().uploadFile('/d/k.txt', '0')
    expect(result).toMatchObject({ success: true, instantUpload: true, message: '秒传命中' })
    expect(fake.log).toEqual(['formupload/pre'])
  })

  it('UC: its own client keys and user agent, and a multipart result without fid (no finish call)', async () => {
    const content = bytes(8 * MiB + 1, 5)
    local.disk.add('/d/u.zip', content)
    const form = new TextEncoder().encode('tiny')
    local.disk.add('/d/t.md', form)

    const big = await uc().uploadFile('/d/u.zip', 'uc-folder')
    const small = await uc().uploadFile('/d/t.md', 'uc-folder')

    expect(big).toEqual({ success: true, fileName: 'u.zip', message: '上传成功(分片)' })
    expect(small).toMatchObject({ success: true, message: '上传成功', fid: expect.any(String) })
    expect(fake.log.slice(fake.log.indexOf('oss complete'), fake.log.indexOf('oss complete') + 2)).toEqual(['oss complete', 'formupload/pre'])
    expect(fake.refusals).toEqual([])
    expect(Buffer.from(fake.files[0].content).equals(Buffer.from(content))).toBe(true)
    const first = ipc.argsOf('http_request')[0].request as { url: string; headers: Record<string, string> }
    expect(new URL(first.url).searchParams.get('pr')).toBe('UCBrowser')
    expect(first.headers['User-Agent']).toBe('Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36')
    expect(first.headers.Cookie).toBe(COOKIE)
  })

  it('stops before the next part once aborted, and names the failing step of the drive', async () => {
    local.disk.add('/d/big.bin', { size: 8 * MiB + 1 })
    const abort = new AbortController()
    fake.onCall('oss PUT 1', () => abort.abort())
    await expect(quark().uploadFile('/d/big.bin', '0', undefined, abort.signal)).rejects.toThrow('已取消')
    expect(fake.log).not.toContain('oss PUT 2')

    fake.failNext('formupload/pre', 41013, 'quota exceeded')
    local.disk.add('/d/s.txt', new Uint8Array(3))
    await expect(quark().uploadFile('/d/s.txt', '0')).rejects.toThrow('formupload/pre 失败: code=41013 quota exceeded')

    fake.partSize = 0
    await expect(quark().uploadFile('/d/big.bin', '0')).rejects.toThrow('upload/pre 缺少 metadata.part_size')
  })

  it('sends one part at a time, the next only once the previous ETag is back, and closes with every part in order', async () => {
    fake.partSize = 2 * MiB
    const content = bytes(9 * MiB + 1, 6)
    local.disk.add('/d/five.bin', content)
    const progress: FileUploadProgress[] = []

    const result = await quark().uploadFile('/d/five.bin', '0', (p) => progress.push(p))

    expect(result).toEqual({ success: true, fid: fake.files[0].fid, fileName: 'five.bin', message: '上传成功(分片)' })
    expect(fake.refusals).toEqual([])
    expect(Buffer.from(fake.files[0].content).equals(Buffer.from(content))).toBe(true)
    // Each reply takes a turn of the event loop while the next signing is done at once:
    // a second part started before the first ETag would show here.
    expect(local.mostPartsInFlight).toBe(1)
    expect(progress.slice(1, 6).map((p) => [p.percentage, p.doneBytes])).toEqual([
      [20, 2 * MiB],
      [40, 4 * MiB],
      [60, 6 * MiB],
      [80, 8 * MiB],
      [100, 9 * MiB + 1],
    ])
    const close = ipc.argsOf('quark_oss_complete')[0].body as string
    expect([...close.matchAll(/<PartNumber>(\d+)<\/PartNumber>/g)].map((m) => Number(m[1]))).toEqual([1, 2, 3, 4, 5])
  })

  it.each([
    ['a refused part', 2, '分片 PUT 失败 HTTP 400 Bad Request: <Error><Code>RequestTimeout</Code><Message>part 2</Message></Error>', [1, 2]],
    ['a cancel', 0, '已取消', [1, 2]],
  ])('ends on %s with the failing step, sends no later part and leaves nothing on the wire', async (_case, refused, message, sentParts) => {
    fake.partSize = 2 * MiB
    local.disk.add('/d/five.bin', { size: 9 * MiB + 1 })
    const abort = new AbortController()
    if (refused) fake.refusedParts.add(refused)
    else fake.onCall('oss PUT 2', () => abort.abort())
    let inFlightAtTheEnd = -1

    await expect(
      quark()
        .uploadFile('/d/five.bin', '0', undefined, abort.signal)
        .finally(() => (inFlightAtTheEnd = local.partsInFlight)),
    ).rejects.toThrow(message)

    expect(inFlightAtTheEnd).toBe(0)
    expect(fake.log.filter((word) => word.startsWith('oss PUT'))).toEqual(sentParts.map((n) => `oss PUT ${n}`))
    expect(fake.log).not.toContain('oss complete')
    expect(fake.log).not.toContain('upload/finish')
  })

  it('uploads a folder file by file into the walked folders, keeping a failed file as a record', async () => {
    local.disk.add('/home/u/photos/a.jpg', new Uint8Array([1])).add('/home/u/photos/trip/b.jpg', new Uint8Array([2])).add('/home/u/photos/c.png', new Uint8Array([3]))
    fake.onCall('oss post', () => fake.failNext('upload/finish', 50000, 'busy'))
    const progress: FolderUploadProgress[] = []

    const results = await quark().uploadFolder('/home/u/photos/', 'target', (p) => progress.push(p))

    expect(results.map((r) => [r.success, r.fileName, r.message])).toEqual([
      [false, 'a.jpg', 'upload/finish 失败: code=50000 busy'],
      [true, 'b.jpg', '上传成功'],
      [true, 'c.png', '上传成功'],
    ])
    expect(fake.files.map((file) => [file.dirName, file.fileName])).toEqual([
      ['photos/trip', 'b.jpg'],
      ['photos', 'c.png'],
    ])
    expect(progress).toEqual([
      { status: '上传中', currentFile: 'a.jpg', completed: 0, total: 3 },
      { status: '上传中', currentFile: 'b.jpg', completed: 1, total: 3 },
      { status: '上传中', currentFile: 'c.png', completed: 2, total: 3 },
      { status: '完成', completed: 3, total: 3 },
    ])
  })
})

describe('QuarkUpload.uploadFileStreamed', { timeout: 30_000 }, () => {
  beforeEach(() => setUp(2 * MiB))

  it('moves a remote file up range by range through part files that it deletes, hashing as it goes', async () => {
    const content = bytes(5 * MiB + 3, 9)
    const url = fake.addSource('movie.mp4', content)
    const progress: FileUploadProgress[] = []

    const result = await quark().uploadFileStreamed({ url, headers: { Referer: 'https://src' }, size: content.length }, 'dest', 'movie.mp4', '/tmp/stage', (p) => progress.push(p))

    expect(result).toEqual({ success: true, fid: fake.files[0].fid, fileName: 'movie.mp4', message: '上传成功(流式)' })
    expect(Buffer.from(fake.files[0].content).equals(Buffer.from(content))).toBe(true)
    expect(fake.refusals).toEqual([])
    expect(fake.log.filter((word) => /^(source|oss PUT)/.test(word))).toEqual([
      `source 0-${2 * MiB - 1}`,
      'oss PUT 1',
      `source ${2 * MiB}-${4 * MiB - 1}`,
      'oss PUT 2',
      `source ${4 * MiB}-${5 * MiB + 2}`,
      'oss PUT 3',
    ])
    const task = fake.files[0] && String((ipc.argsOf('download_range_to_file')[0].filePath as string).match(/qpart_(task-\d+)_/)?.[1])
    expect(local.disk.removed).toEqual([1, 2, 3].map((n) => `/tmp/stage/.qpart_${task}_${NOW}_${n}`))
    expect([...local.disk.files.keys()]).toEqual([])
    expect(ipc.argsOf('stream_hash_finish')).toEqual([{ hashId: `stream_${task}_${NOW}` }])
    const hashBody = ipc.argsOf('http_request').map((args) => String((args.request as { body?: string }).body ?? '')).find((body) => body.includes('"md5"'))
    expect(JSON.parse(hashBody!)).toMatchObject({ md5: md5Hex(content), sha1: sha1Hex(content) })
    expect(progress.map((p) => p.percentage)).toEqual([0, (1 / 3) * 100, (2 / 3) * 100, 100, 100])
  })

  it('ends as an instant upload when the streamed digests are known, and drops the session after a failure', async () => {
    const content = bytes(3 * MiB, 4)
    fake.addKnownContent(content)
    const url = fake.addSource('k.bin', content)
    const instant = await quark().uploadFileStreamed({ url, headers: {}, size: content.length }, '0', 'k.bin', '/tmp')
    expect(instant).toMatchObject({ instantUpload: true, message: '秒传命中' })
    expect(fake.log).not.toContain('oss complete')

    const before = ipc.argsOf('stream_hash_finish').length
    const missing = `${url}-gone`
    await expect(quark().uploadFileStreamed({ url: missing, headers: {}, size: 10 }, '0', 'x.bin', '/tmp')).rejects.toThrow('Range 下载状态码异常: 404 Not Found')
    expect(ipc.argsOf('stream_hash_finish').length - before).toBe(1)
    expect([...local.disk.files.keys()]).toEqual([])

    await expect(quark().uploadFileStreamed({ url, headers: {}, size: 0 }, '0', 'x.bin', '/tmp')).rejects.toThrow('源文件大小未知，无法流式上传')
  })
})

describe('the registry', () => {
  beforeEach(() => setUp())

  it('answers kind "upload" of each drive with its upload service, carrying the slot’s cookie', async () => {
    const config = new MemoryConfig()
    const factory = new DiskServiceFactory(() => config)
    config.signIn('quark', 1, COOKIE)
    config.signIn('uc', 1, '__pus=u9')
    config.signIn('baidu', 1, 'BDUSS=b', { credentials: { accessToken: 'at-1' } })

    const quarkUpload = await factory.getService('quark', 'upload')
    const ucUpload = await factory.getService('uc', 'upload')
    expect(quarkUpload).toBeInstanceOf(QuarkUpload)
    expect(ucUpload).toBeInstanceOf(UcUpload)
    expect(await factory.getService('baidu', 'upload')).toBeInstanceOf(BaiduUploadService)
    expect((ucUpload as UcUpload).cookie).toBe('__pus=u9')

    config.signIn('quark', 1, '__pus=u1; renewed=1')
    expect(await factory.getService('quark', 'upload')).toBe(quarkUpload)
    expect((quarkUpload as QuarkUpload).httpClient.getCookie()).toBe('__pus=u1; renewed=1')
  })
})
