// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installUploadFake, type InProcessUploads } from '../../../fakes/upload/inProcess'
import { FakeUploadApi, md5Hex } from '../../../fakes/upload/model'
import { resetEndpoints } from '../../bridge/endpoints'
import { installRecordingIpc, uninstallRecordingIpc, type RecordingIpc } from '../../bridge/testing'
import type { FolderUploadProgress } from '../common/upload'
import type { BaiduTokenSource } from './officialFiles'
import { BaiduUploadService, remotePathOf, slicesOf } from './upload'

const MiB = 1024 * 1024
const GiB = 1024 * MiB

let ipc: RecordingIpc
let fake: FakeUploadApi
let local: InProcessUploads
let tokens: BaiduTokenSource & { current: string | null; refreshes: number; next: string | null }

beforeEach(() => {
  ipc = installRecordingIpc()
  fake = new FakeUploadApi()
  local = installUploadFake(ipc, fake)
  fake.tokens.add('at-1')
  tokens = {
    current: 'at-1',
    next: null,
    refreshes: 0,
    accessToken: () => tokens.current,
    async refresh() {
      tokens.refreshes++
      tokens.current = tokens.next
      return tokens.next
    },
  }
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {})
})

afterEach(() => {
  uninstallRecordingIpc()
  resetEndpoints()
  vi.restoreAllMocks()
})

const service = () => new BaiduUploadService('', { tokens })
const forms = (method: string) =>
  ipc
    .argsOf('http_request')
    .map((args) => args.request as { url: string; body: string })
    .filter((request) => new URL(request.url).searchParams.get('method') === method)
    .map((request) => Object.fromEntries(new URLSearchParams(request.body)))

describe('the slice rule', { timeout: 30_000 }, () => {
  it.each([
    [0, 4 * MiB, 1],
    [4 * MiB, 4 * MiB, 1],
    [4 * MiB + 1, 4 * MiB, 2],
    [4 * GiB, 4 * MiB, 1024],
    [4 * GiB + 1, 8 * MiB, 513],
    [8 * GiB + 1, 16 * MiB, 513],
  ])('a file of %i bytes has slices of %i bytes, %i of them', (size, sliceSize, count) => {
    const plan = slicesOf(size)
    expect([plan.sliceSize, plan.slices.length]).toEqual([sliceSize, count])
    expect(plan.slices.reduce((sum, slice) => sum + slice.length, 0)).toBe(size)
    expect(plan.slices.at(-1)!.offset + plan.slices.at(-1)!.length).toBe(size)
  })

  it('sends a file just over 4 GiB as 513 slices of 8 MiB: one MD5, one upload per slice, all named in create', async () => {
    local.disk.add('/data/huge.iso', { size: 4 * GiB + 1 })
    const result = await service().uploadFile('/data/huge.iso', '/备份')
    expect(result).toMatchObject({ success: true, fileName: 'huge.iso', message: '上传成功' })
    expect(ipc.argsOf('file_slice_md5')).toHaveLength(513)
    expect(ipc.argsOf('baidu_official_upload_slice').map((args) => args.partseq)).toEqual([...Array(513).keys()])
    expect(ipc.argsOf('baidu_official_upload_slice').at(-1)).toMatchObject({ offset: 512 * 8 * MiB, length: 1 })
    expect(JSON.parse(forms('precreate')[0].block_list)).toHaveLength(513)
    expect(JSON.parse(forms('create')[0].block_list)).toHaveLength(513)
  })
})

describe('BaiduUploadService against the fake open platform', { timeout: 30_000 }, () => {
  it('uploads a file: slice MD5s, precreate, locate, slices, create; the drive holds its bytes', async () => {
    const content = new Uint8Array(5 * MiB)
    for (let i = 0; i < content.length; i++) content[i] = (i * 7 + (i >> 12)) & 0xff
    local.disk.add('/home/u/视频 1.mp4', content)
    const progress: number[] = []

    const result = await service().uploadFile('/home/u/视频 1.mp4', '/a/', (p) => progress.push(p.percentage), undefined, 'b')

    expect(result).toEqual({ success: true, fid: fake.files[0].fid, fileName: '视频 1.mp4', message: '上传成功' })
    expect(fake.log).toEqual(['xpan precreate', 'pcs locateupload', 'pcs upload 0', 'pcs upload 1', 'xpan create'])
    expect(fake.files[0].parent).toBe('/a/b/视频 1.mp4')
    expect(Buffer.from(fake.files[0].content).equals(Buffer.from(content))).toBe(true)
    expect(forms('precreate')[0]).toEqual({
      path: '/a/b/视频 1.mp4',
      size: String(content.length),
      isdir: '0',
      autoinit: '1',
      rtype: '3',
      block_list: JSON.stringify([md5Hex(content.subarray(0, 4 * MiB)), md5Hex(content.subarray(4 * MiB))]),
    })
    expect(Object.keys(forms('create')[0])).toEqual(['path', 'size', 'isdir', 'rtype', 'uploadid', 'block_list'])
    expect(progress).toEqual([0, 50, 100, 100])
  })

  it('sends an empty file as one empty slice', async () => {
    local.disk.add('/e/empty.txt', new Uint8Array())
    await service().uploadFile('/e/empty.txt', '')
    expect(forms('precreate')[0]).toMatchObject({ path: '/empty.txt', size: '0', block_list: JSON.stringify([md5Hex('')]) })
    expect(ipc.argsOf('baidu_official_upload_slice')).toEqual([expect.objectContaining({ partseq: 0, offset: 0, length: 0 })])
    expect(fake.files).toHaveLength(1)
  })

  it.each([
    ['', '', '/x.txt'],
    ['/', '', '/x.txt'],
    ['/a/', 'b', '/a/b/x.txt'],
    ['/a//', 'b/c', '/a/b/c/x.txt'],
  ])('target %j with sub-folder %j gives %s', (target, sub, path) => {
    expect(remotePathOf(target, sub, 'x.txt')).toBe(path)
  })

  it('refreshes an expired token once at precreate; a second -6 fails', async () => {
    local.disk.add('/f/a.txt', new Uint8Array([1, 2]))
    fake.expiredTokens.add('at-1')
    tokens.next = 'at-2'
    fake.tokens.add('at-2')
    expect(await service().uploadFile('/f/a.txt', '/')).toMatchObject({ success: true })
    expect(tokens.refreshes).toBe(1)
    expect(ipc.argsOf('baidu_official_upload_slice')[0].accessToken).toBe('at-2')

    fake.expiredTokens.add('at-2')
    tokens.next = 'at-3'
    fake.expiredTokens.add('at-3')
    await expect(service().uploadFile('/f/a.txt', '/')).rejects.toThrow('预上传失败，errno=-6')
    expect(tokens.refreshes).toBe(2)

    tokens.next = null
    tokens.current = 'at-2'
    await expect(service().uploadFile('/f/a.txt', '/')).rejects.toThrow('授权已过期，请在「账户管理」重新完成「开放平台授权」')
    tokens.current = null
    await expect(service().uploadFile('/f/a.txt', '/')).rejects.toThrow('请先在「账户管理」对该百度账号完成「开放平台授权」后再上传')
  })

  it('goes on with the default upload host when locate fails', async () => {
    local.disk.add('/f/a.txt', new Uint8Array([1]))
    ipc.refuse('baidu_official_locate_upload', 'locateupload 请求失败: timeout')
    expect(await service().uploadFile('/f/a.txt', '/')).toMatchObject({ success: true })
    expect(ipc.argsOf('baidu_official_upload_slice')[0].uploadHost).toBe('')
  })

  it('stops before the next slice once aborted and never creates', async () => {
    local.disk.add('/f/big.bin', { size: 9 * MiB })
    const abort = new AbortController()
    fake.onCall('pcs upload 0', () => abort.abort())
    await expect(service().uploadFile('/f/big.bin', '/', undefined, abort.signal)).rejects.toThrow('已取消')
    expect(fake.log).toEqual(['xpan precreate', 'pcs locateupload', 'pcs upload 0'])
  })

  it('uploads a folder under the target with the walked folder’s own name first', async () => {
    local.disk.add('/home/u/photos/a.jpg', new Uint8Array([1])).add('/home/u/photos/trip/b.jpg', new Uint8Array([2]))
    const progress: FolderUploadProgress[] = []
    const results = await service().uploadFolder('/home/u/photos', '/相册', (p) => progress.push(p))
    expect(results.map((r) => r.success)).toEqual([true, true])
    expect(fake.files.map((file) => file.parent)).toEqual(['/相册/photos/a.jpg', '/相册/photos/trip/b.jpg'])
    expect(progress.at(-1)).toEqual({ status: '完成', completed: 2, total: 2 })
  })
})
