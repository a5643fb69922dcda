// @vitest-environment node
/// <reference types="node" />
// A real local folder uploaded to Quark through the real core
// (`lumdra-cmd --serve`: folder walk, file facts and digests, the form and
// part uploads, the closing request) to the loopback upload fake, which
// checks every object-storage signature against what arrived.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest'
import { serveUploadFake, type ServedUploads } from '../../fakes/upload/serve'
import { overrideEndpoints, resetEndpoints } from '../bridge/endpoints'
import { buildDirFromEnv, commandHostPath, hasCommandHost, startServeTransport, type ServeCore } from '../bridge/http/testing/serveTransport'
import { setIpcForTests, type IpcTransport } from '../bridge/ipc'
import { QuarkUpload } from './quark/upload'

const buildDir = buildDirFromEnv()
const present = hasCommandHost(buildDir)
if (!present) console.warn(`[integration] skipped: ${commandHostPath(buildDir)} is missing; build lumdra-cmd or set LUMDRA_BUILD_DIR`)

/**
 * The services reach the object store over https; the loopback fake speaks
 * plain HTTP, so the object-storage commands' loopback addresses are sent
 * to it as http (nothing else of the call changes).
 */
function plainLoopbackStore(core: IpcTransport): IpcTransport {
  return {
    ...core,
    invoke(cmd, args = {}) {
      if (cmd.startsWith('quark_oss_') && typeof args.url === 'string') {
        args = { ...args, url: args.url.replace(/^https:\/\/((?:[a-z0-9-]+\.)*localhost[:/])/, 'http://$1') }
      }
      return core.invoke(cmd, args)
    },
  }
}

function content(size: number, seed: number): Buffer {
  const out = Buffer.alloc(size)
  for (let i = 0; i < size; i++) out[i] = (i * 13 + seed + (i >> 10)) & 0xff
  return out
}

describe.skipIf(!present)('Quark upload through lumdra-cmd --serve', { timeout: 60_000 }, () => {
  let core: ServeCore
  let served: ServedUploads
  let home: string

  beforeAll(async () => {
    served = await serveUploadFake()
    overrideEndpoints({ roles: { quark_api: served.roles.quark_api } })
    core = await startServeTransport(buildDir)
    setIpcForTests(plainLoopbackStore(core.transport))
    home = mkdtempSync(join(tmpdir(), 'lumdra-upload-'))
    for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {})
  })

  afterAll(async () => {
    setIpcForTests(null)
    resetEndpoints()
    vi.restoreAllMocks()
    await core?.stop()
    await served?.stop()
    rmSync(home, { recursive: true, force: true })
  })

  it('uploads a folder of a small and a large file: the store holds both, byte for byte, in the walked folders', async () => {
    const small = Buffer.from('一个小文件 small file\n')
    const large = content(8 * 1024 * 1024 + 100, 3)
    mkdirSync(join(home, 'photos', 'trip'), { recursive: true })
    writeFileSync(join(home, 'photos', 'note.txt'), small)
    writeFileSync(join(home, 'photos', 'trip', 'big.bin'), large)

    const results = await new QuarkUpload('__pus=u1').uploadFolder(join(home, 'photos'), 'target-fid')

    expect(served.fake.refusals).toEqual([])
    expect(results.map((result) => [result.fileName, result.success, result.message]).sort()).toEqual([
      ['big.bin', true, '上传成功(分片)'],
      ['note.txt', true, '上传成功'],
    ])
    const stored = Object.fromEntries(served.fake.files.map((file) => [`${file.dirName}/${file.fileName}`, file]))
    expect(Object.keys(stored).sort()).toEqual(['photos/note.txt', 'photos/trip/big.bin'])
    expect(stored['photos/note.txt'].content.equals(small)).toBe(true)
    expect(stored['photos/trip/big.bin'].content.equals(large)).toBe(true)
    expect(stored['photos/trip/big.bin'].parent).toBe('target-fid')
    expect(served.fake.log.filter((word) => word.startsWith('oss'))).toEqual(
      expect.arrayContaining(['oss post', 'oss PUT 1', 'oss PUT 2', 'oss PUT 3', 'oss complete']),
    )
  })
})
