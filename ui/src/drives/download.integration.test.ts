// @vitest-environment node
/// <reference types="node" />
// Folder downloads through the real core (`lumdra-cmd --serve`): the drive
// calls and the file bytes come from the fake drives on loopback, the files
// land in a temporary folder and their digests are checked.
import { createHash } from 'node:crypto'
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, relative } from 'node:path'
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest'
import { serveFakeBaidu, type ServedBaidu } from '../../fakes/baidu/serve'
import { serveFakeDrive, type ServedDrive } from '../../fakes/quark/serve'
import { overrideEndpoints, resetEndpoints } from '../bridge/endpoints'
import { buildDirFromEnv, commandHostPath, hasCommandHost, startServeTransport, type ServeCore } from '../bridge/http/testing/serveTransport'
import { setIpcForTests} from '../bridge/ipc'
import { BaiduDownloadService } from './baidu/download'
import { storeTokenSource } from './baidu/officialFiles'
import type { FolderProgress } from './contract'
import { QuarkDownloadService } from './quark/download'
import { MemorySlotStore } from './testing/baiduSlots'

const buildDir = buildDirFromEnv()
const present = hasCommandHost(buildDir)
if (!present) console.warn(`[integration] skipped: ${commandHostPath(buildDir)} is missing; build lumdra-cmd or set LUMDRA_BUILD_DIR`)

const sha256 = (bytes: Uint8Array) => createHash('sha256').update(bytes).digest('hex')

/** Every file below `folder`: relative path → digest. */
function digestsBelow(folder: string): Record<string, string> {
  const found: Record<string, string> = {}
  const walk = (dir: string) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name)
      if (entry.isDirectory()) walk(path)
      else found[relative(folder, path)] = sha256(readFileSync(path))
    }
  }
  walk(folder)
  return found
}

describe.skipIf(!present)('folder downloads through lumdra-cmd --serve', { timeout: 60_000 }, () => {
  let core: ServeCore
  let quark: ServedDrive
  let baidu: ServedBaidu
  let target: string

  beforeAll(async () => {
    core = await startServeTransport(buildDir)
    setIpcForTests(core.pageTransport)
    quark = await serveFakeDrive('quark')
    baidu = await serveFakeBaidu()
    overrideEndpoints({ roles: { ...quark.roles, ...baidu.roles } })
    for (const level of ['log', 'warn'] as const) vi.spyOn(console, level).mockImplementation(() => {})
  })

  afterEach(() => rmSync(target, { recursive: true, force: true }))

  afterAll(async () => {
    setIpcForTests(null)
    resetEndpoints()
    vi.restoreAllMocks()
    await Promise.all([quark?.stop(), baidu?.stop()])
    await core?.stop()
  })

  it('downloads a Quark folder with nested entries; the files match the drive and progress is heard by path', async () => {
    target = mkdtempSync(join(tmpdir(), 'lumdra-dl-quark-'))
    const drive = quark.drive
    drive.addUser('u1')
    const [show] = drive.addNodes('u1', '0', [
      {
        name: 'Show',
        children: [
          { name: 'a.txt', size: 3000 },
          { name: '../escape.bin', size: 17 },
          { name: 'S1', children: [{ name: 'e1.bin', size: 2_500_000 }, { name: 'deep', children: [{ name: 'x.srt', size: 5 }] }] },
        ],
      },
    ])
    const statuses: FolderProgress[] = []

    const ok = await new QuarkDownloadService('__pus=u1').downloadFolder(show, target, (p) => statuses.push(p))

    expect(ok).toBe(true)
    const digestOf = (name: string) => sha256(drive.fileBytes([...drive.nodes.values()].find((n) => n.file_name === name)!.fid))
    const expected = {
      'Show/a.txt': digestOf('a.txt'),
      'Show/.._escape.bin': digestOf('../escape.bin'),
      'Show/S1/e1.bin': digestOf('e1.bin'),
      'Show/S1/deep/x.srt': digestOf('x.srt'),
    }
    expect(digestsBelow(target)).toEqual(expected)
    const heard = statuses.filter((s) => s.currentFile === 'e1.bin' && s.fileProgress)
    expect(heard.length).toBeGreaterThan(0)
    expect(heard.at(-1)!.fileProgress!.total).toBe(2_500_000)
  })

  it('downloads a Baidu folder with nested entries with the open-platform token', async () => {
    target = mkdtempSync(join(tmpdir(), 'lumdra-dl-baidu-'))
    const drive = baidu.drive
    const user = drive.addUser('u1')
    drive.addNodes(user.uk, '/', [{ name: 'Root', children: [{ name: 'a.txt', size: 100 }, { name: 'sub', children: [{ name: 'b.bin', size: 70_000 }] }] }])
    drive.listallPageSize = 1
    const service = new BaiduDownloadService('', { tokens: storeTokenSource(() => new MemorySlotStore().signIn(user)) })

    expect(await service.downloadFolder('/Root', target)).toBe(true)

    const bytesOf = (path: string) => drive.fileBytes(drive.find(user.uk, path)!.fs_id)
    expect(digestsBelow(target)).toEqual({ 'Root/a.txt': sha256(bytesOf('/Root/a.txt')), 'Root/sub/b.bin': sha256(bytesOf('/Root/sub/b.bin')) })
  })
})
