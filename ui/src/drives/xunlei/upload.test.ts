// The Xunlei upload's choice between the drive's answers (instant, form,
// object-store parts) and its refusals, with the core's commands recorded;
// the form and instant roads run against the real core in
// xunlei.integration.test.ts.
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { installRecordingIpc, uninstallRecordingIpc, type RecordingIpc } from '../../bridge/testing'
import type { FileUploadProgress } from '../common/upload'
import { NO_OSS_CREDENTIALS, NO_UPLOAD_FORM, XUNLEI_RESUMABLE_BYTES, XUNLEI_UPLOAD_PROGRESS_EVENT, XunleiUpload } from './upload'

const CREDENTIAL = JSON.stringify({ accessToken: 'at', deviceId: 'dev' })
const BIG = String(XUNLEI_RESUMABLE_BYTES)

const credential = (fields: Record<string, unknown>) => ({
  success: true,
  complete: false,
  file_id: 'f1',
  phase: 'PHASE_TYPE_PENDING',
  upload_type: '',
  form_url: '',
  form_fields: {},
  oss_access_key_id: '',
  oss_access_key_secret: '',
  oss_security_token: '',
  oss_bucket: '',
  oss_endpoint: '',
  oss_key: '',
  ...fields,
})

let ipc: RecordingIpc
beforeEach(() => {
  localStorage.clear()
  ipc = installRecordingIpc()
})
afterEach(uninstallRecordingIpc)

describe('XunleiUpload', () => {
  it('sends a file of 16 MiB as parts with the issued keys, forwarding the progress of that file only', async () => {
    ipc.reply('xunlei_file_gcid', () => ({ gcid: 'G', size: BIG }))
    ipc.reply('xunlei_create_upload', () =>
      credential({
        upload_type: 'UPLOAD_TYPE_RESUMABLE',
        oss_access_key_id: 'AK',
        oss_access_key_secret: 'SK',
        oss_security_token: 'ST',
        oss_bucket: 'bkt',
        oss_endpoint: 'oss.example',
        oss_key: 'k/big.bin',
      }),
    )
    ipc.reply('xunlei_oss_multipart_upload', () => {
      ipc.emit(XUNLEI_UPLOAD_PROGRESS_EVENT, { file_path: '/other/x.bin', uploaded: 1, total: 2, percentage: 50 })
      ipc.emit(XUNLEI_UPLOAD_PROGRESS_EVENT, { file_path: '/local/big.bin', uploaded: 8, total: 16, percentage: 50 })
      return 'etag'
    })
    const heard: FileUploadProgress[] = []

    const result = await new XunleiUpload(CREDENTIAL).uploadFile('/local/big.bin', '0', (progress) => heard.push(progress))

    expect(result).toEqual({ success: true, fid: 'f1', fileName: 'big.bin', message: '上传成功(分片)' })
    expect(ipc.argsOf('xunlei_create_upload')).toEqual([
      { accessToken: 'at', deviceId: 'dev', parentId: '', name: 'big.bin', gcid: 'G', size: BIG, uploadType: 'UPLOAD_TYPE_RESUMABLE' },
    ])
    expect(ipc.argsOf('xunlei_oss_multipart_upload')).toEqual([
      { accessKeyId: 'AK', accessKeySecret: 'SK', securityToken: 'ST', bucket: 'bkt', endpoint: 'oss.example', key: 'k/big.bin', filePath: '/local/big.bin' },
    ])
    expect(heard.map((progress) => progress.percentage)).toEqual([0, 50, 100])
  })

  it('records the upload before its creation is sent, with the file id once answered, and forgets it once the file is whole', async () => {
    const stored = () => JSON.parse(localStorage.getItem('lumdra-xunlei-unfinished-uploads') ?? '[]') as unknown[]
    const seen: unknown[][] = []
    ipc.reply('xunlei_file_gcid', () => ({ gcid: 'G', size: '10' }))
    ipc.reply('xunlei_create_upload', () => {
      seen.push(stored())
      return credential({ form_url: 'https://up/', upload_type: 'UPLOAD_TYPE_FORM' })
    })
    ipc.reply('xunlei_oss_post_object', () => {
      seen.push(stored())
      return null
    })

    await new XunleiUpload(CREDENTIAL).uploadFile('/local/a.bin', 'fo1')

    expect(seen).toEqual([[{ fileId: '', parentId: 'fo1', name: 'a.bin' }], [{ fileId: 'f1', parentId: 'fo1', name: 'a.bin' }]])
    expect(stored()).toEqual([])
  })

  it.each([
    ['parts without their keys', BIG, credential({ upload_type: 'UPLOAD_TYPE_RESUMABLE' }), NO_OSS_CREDENTIALS],
    ['a small file without a form', '10', credential({ upload_type: 'UPLOAD_TYPE_FORM' }), NO_UPLOAD_FORM],
    ['a refused creation', '10', { success: false, message: '建文件失败: 空间不足' }, '建文件失败: 空间不足'],
  ])('fails for %s', async (_case, size, reply, text) => {
    ipc.reply('xunlei_file_gcid', () => ({ gcid: 'G', size }))
    ipc.reply('xunlei_create_upload', () => reply)
    await expect(new XunleiUpload(CREDENTIAL).uploadFile('/local/a.bin', 'fo1')).rejects.toThrow(text)
    expect(ipc.argsOf('xunlei_oss_multipart_upload')).toEqual([])
    expect(ipc.argsOf('xunlei_oss_post_object')).toEqual([])
  })

  it('reports a remote folder it could not make and goes on with the other files', async () => {
    ipc.reply('xunlei_walk_dir', () => [
      { path: '/l/p/a.txt', dirName: 'p' },
      { path: '/l/p/sub/b.txt', dirName: 'p/sub' },
    ])
    ipc.reply('xunlei_mkdir', (args) => (args.name === 'sub' ? { success: false, message: 'no' } : { success: true, id: `id-${String(args.name)}` }))
    ipc.reply('xunlei_file_gcid', () => ({ gcid: 'G', size: '1' }))
    ipc.reply('xunlei_create_upload', () => credential({ complete: true }))

    const results = await new XunleiUpload(CREDENTIAL).uploadFolder('/l/p', 'target')

    expect(results).toEqual([
      { success: true, fid: 'f1', fileName: 'a.txt', message: '秒传命中', instantUpload: true },
      { success: false, fileName: 'b.txt', message: '建远端目录失败: p/sub' },
    ])
    expect(ipc.argsOf('xunlei_mkdir').map((args) => [args.parentId, args.name])).toEqual([
      ['target', 'p'],
      ['id-p', 'sub'],
    ])
  })
})
