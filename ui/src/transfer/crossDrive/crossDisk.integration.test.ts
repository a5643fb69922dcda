// @vitest-environment node
/// <reference types="node" />
// One migration Quark → Baidu through the real core (`lumdra-cmd --serve`):
// the Quark folder is walked and its files downloaded from the fake Quark
// drive on loopback, then uploaded by the Baidu open-platform upload (slice
// digests, locate, slices) to the loopback upload fake. The files arrive
// byte for byte under the target folder; the working folder inside the
// chosen download folder is gone afterwards and the user's own file stays.
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs'
import { rm } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest'
import { serveFakeDrive, type ServedDrive } from '../../../fakes/quark/serve'
import { serveUploadFake, type ServedUploads } from '../../../fakes/upload/serve'
import { BaiduUploadService } from '../../drives/baidu/upload'
import { QuarkFileBrowserService } from '../../drives/quark/client'
import { QuarkDownloadService } from '../../drives/quark/download'
import { quarkAdapter } from '../../drives/quark/crossDrive'
import { baiduAdapter, baiduCrossDriveOwn } from '../../drives/baidu/crossDrive'
import { FAST } from '../../drives/testing/fakeDrive'
import { command } from '../../bridge/commands'
import { overrideEndpoints, resetEndpoints } from '../../bridge/endpoints'
import { buildDirFromEnv, commandHostPath, hasCommandHost, startServeTransport, type ServeCore } from '../../bridge/http/testing/serveTransport'
import { setIpcForTests} from '../../bridge/ipc'
import { createAdapterFactory } from './adapters'
import type { DriveAccess, FileUploadClient } from './adapters/driveAccess'
import { CrossDiskEngine } from './crossDiskEngine'
import type { LocalDisk, RowPatch } from './crossDiskTypes'

const buildDir = buildDirFromEnv()
const present = hasCommandHost(buildDir)
if (!present) console.warn(`[integration] skipped: ${commandHostPath(buildDir)} is missing; build lumdra-cmd or set LUMDRA_BUILD_DIR`)

const TOKEN = 'at-migrate'
const COOKIE = '__pus=u1'

describe.skipIf(!present)('Quark → Baidu migration through lumdra-cmd --serve', { timeout: 90_000 }, () => {
  let core: ServeCore
  let quark: ServedDrive
  let uploads: ServedUploads
  let scratch: string

  beforeAll(async () => {
    quark = await serveFakeDrive('quark')
    uploads = await serveUploadFake()
    uploads.fake.tokens.add(TOKEN)
    scratch = mkdtempSync(join(tmpdir(), 'lumdra-migrate-'))
    // The core's own requests (locate, slices) reach the upload fake by the endpoints file.
    const endpoints = join(scratch, 'endpoints.json')
    writeFileSync(endpoints, JSON.stringify({ roles: { baidu_pcs_upload: uploads.roles.baidu_pcs_upload } }))
    core = await startServeTransport(buildDir, {}, ['--endpoints', endpoints])
    setIpcForTests(core.pageTransport)
    overrideEndpoints({ roles: { ...quark.roles, baidu_pan: uploads.roles.baidu_pan } })
    for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {})
  })

  afterAll(async () => {
    setIpcForTests(null)
    resetEndpoints()
    vi.restoreAllMocks()
    await Promise.all([quark?.stop(), uploads?.stop()])
    await core?.stop()
    if (scratch) rmSync(scratch, { recursive: true, force: true })
  })

  it('copies a nested Quark folder into a Baidu folder byte for byte and leaves the download folder as it was', async () => {
    const drive = quark.drive
    drive.addUser('u1')
    drive.addNodes('u1', '0', [
      {
        name: 'Show',
        children: [
          { name: 'a.txt', size: 3000 },
          { name: 'S1', children: [{ name: 'e1.bin', size: 2_500_000 }, { name: 'cover.jpg', size: 70 }] },
          { name: 'S2', children: [{ name: 'cover.jpg', size: 90 }] },
        ],
      },
    ])
    const sourceFiles = [...drive.nodes.values()].filter((node) => !node.dir)
    const totalSize = sourceFiles.reduce((sum, node) => sum + node.size, 0)

    const downloads = join(scratch, 'downloads')
    const mine = join(downloads, 'a.txt')
    await command('create_dir_all', { path: downloads })
    writeFileSync(mine, 'the user’s own file')

    const upload = new BaiduUploadService('', { tokens: { accessToken: () => TOKEN, refresh: async () => null } })
    const access: DriveAccess = {
      fileBrowser: async () => new QuarkFileBrowserService(COOKIE, FAST),
      download: async () => new QuarkDownloadService(COOKIE),
      upload: async (target) => (target === 'baidu' ? upload : null),
      folders: async () => null,
      cookie: (target) => (target === 'quark' ? COOKIE : ''),
      sleep: async () => {},
    }
    const adapters = createAdapterFactory(access)
    // The fake Quark drive has no folder-detail call; the drive's count is what it would answer.
    const quarkSource = quarkAdapter(access, { folderStats: async () => ({ include_items: sourceFiles.length, include_items_size: totalSize }) })
    const disk: LocalDisk = {
      freeSpace: (path) => command('get_available_space', { path }),
      makeDir: async (path) => void (await command('create_dir_all', { path })),
      exists: (path) => command('file_exists', { path }),
      // The command host has no fs plugin; removal is done here.
      remove: (path, recursive) => rm(path, { recursive, force: true }),
      cacheDir: async () => join(scratch, 'cache'),
    }
    const rows = new Map<string, RowPatch>()
    const logs: string[] = []
    // The upload fake keeps no folder listing: the target's folders list empty, as new ones do.
    const baiduTarget = baiduAdapter(access, { ...baiduCrossDriveOwn(), files: () => ({ list: async () => [] }) })
    const engine = new CrossDiskEngine({ adapterFor: (drive) => (drive === 'quark' ? quarkSource : drive === 'baidu' ? baiduTarget : adapters(drive)), disk })

    const totals = await engine.runDiskMigration(
      [{ id: 'r1', sourceDisk: 'quark', sourceFolder: '/Show', targetDisk: 'baidu', targetFolder: '/备份', downloadDir: downloads }],
      { updateTask: (id, patch) => rows.set(id, { ...rows.get(id), ...patch }), addLog: (text) => void logs.push(text) },
    )

    expect(totals).toEqual({ success: 4, failed: 0 })
    expect(rows.get('r1')).toMatchObject({ status: 'success', subStatus: '成功 4 个，失败 0 个' })
    expect(logs).toContain('[runDiskMigration] 决策处理模式: batch')
    expect(uploads.fake.refusals).toEqual([])
    const stored = Object.fromEntries(uploads.fake.files.filter((file) => file.drive === 'baidu').map((file) => [file.parent, file.content]))
    const bytesOf = (path: string) => Buffer.from(drive.fileBytes(drive.find('u1', path)!.fid))
    expect(Object.keys(stored).sort()).toEqual(['/备份/Show/S1/cover.jpg', '/备份/Show/S1/e1.bin', '/备份/Show/S2/cover.jpg', '/备份/Show/a.txt'])
    for (const path of ['/Show/a.txt', '/Show/S1/e1.bin', '/Show/S1/cover.jpg', '/Show/S2/cover.jpg']) {
      expect(stored[`/备份${path}`].equals(bytesOf(path))).toBe(true)
    }
    expect(readdirSync(downloads)).toEqual(['a.txt'])
    expect(readFileSync(mine, 'utf8')).toBe('the user’s own file')
  })
})
