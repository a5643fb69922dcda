// A run keeps the account slot it started on: each run below starts on
// slot 2 of the Quark fake, the active slot moves to 3 part-way through, and
// everything the run did lands in slot 2's drive only.
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, expect, it, vi } from 'vitest'
import { effectScope } from 'vue'
import { installConfigService } from '../config/access'
import { FAST, files, startFakeDrives, stopFakeDrives, type FakeDriveSession } from '../drives/testing/fakeDrive'
import { DiskServiceFactory } from '../drives/serviceFactory'
import { QuarkFileBrowserService, QuarkTransferService, renameQuarkFile } from '../drives/quark/client'
import { QuarkShareApiService } from '../drives/quark/share'
import { NativeHttpClient } from '../bridge/http'
import type { LinkConvertClients } from '../drives/linkConvert'
import { linkConvertClients } from '../drives/registry'
import { createLinkConvertService } from '../transfer/linkConvert/linkConvertService'
import { createPostProcessingService, defaultPostProcessingSources } from '../postprocessing'
import { TaskSession } from '../tasks/taskSession'
import { MemoryConfig, batchPageDocument } from '../config/testing/memoryConfig'
import { clearTaskSessions } from '../tasks/taskSession'
import { recordNotices } from '../tasks/testing/notices'
import { useBatchRename } from './rename/useBatchRename'
import { runFileTransfer } from './transfer/fileTransferRun'
import { registryTransferDrives } from './transfer/registryDrives'
import { makeTransferRow } from './transfer/transferRow'

let s: FakeDriveSession
let config: MemoryConfig

beforeEach(() => {
  s = startFakeDrives()
  s.quark.addUser('u2')
  config = new MemoryConfig({ document: batchPageDocument() })
  config.document.globalSettings = { randomDelay: { min: 0, max: 0 } }
  installConfigService(config)
  DiskServiceFactory.resetInstanceForTests()
  config.signIn('quark', 2, s.cookie)
  config.signIn('quark', 3, '__pus=u2; __kp=k')
  config.switchSlot('quark', 2)
  vi.spyOn(console, 'log').mockImplementation(() => {})
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})
afterEach(() => {
  DiskServiceFactory.resetInstanceForTests()
  stopFakeDrives()
  vi.restoreAllMocks()
})

const switchToSlot3 = () => config.switchSlot('quark', 3)
const rootNames = (user: string) => s.quark.children(user, s.quark.rootOf(user)).map((node) => node.file_name).sort()

const convertClients = (): LinkConvertClients => ({
  ...linkConvertClients(),
  quarkTransfer: (cookie) => new QuarkTransferService(cookie, FAST),
  quarkFolderId: (cookie, path) => new QuarkFileBrowserService(cookie, FAST).getFolderFidByPath(path),
  quarkShare: (cookie) => new QuarkShareApiService(cookie, { taskGapMs: 1 }),
  quarkRename: (cookie, file, name) => renameQuarkFile(new NativeHttpClient({ Cookie: cookie }), file, name),
})

function adRule(): void {
  const configs = (config.document.diskConfigs ??= {}) as Record<string, unknown>
  configs.quark = { renameRules: [{ id: 'r0', name: 'r0', type: 'keyword', pattern: '[广告]', replacement: '', enabled: true }] }
}

/** Each run saves or changes two items on the drive and calls `midway` between them. */
const RUNS: [name: string, run: (midway: () => void) => Promise<void>, expected: string[]][] = [
  [
    'link conversion',
    async (midway) => {
      const links = ['a', 'b'].map((title) => s.quark.shareUrl(s.quark.addShare({ title, items: files(1, title) })))
      const service = createLinkConvertService('quark', null, { clients: convertClients(), config })
      let done = 0
      for await (const entry of service.executeTargets(links.join('\n'), { quarkTargetPath: '0' })) {
        expect(entry).toMatchObject({ type: 'result', success: true })
        if (++done === 1) midway()
      }
    },
    ['a-001.txt', 'b-001.txt'],
  ],
  [
    'file transfer',
    async (midway) => {
      const session = new TaskSession(`run-slots-${Math.random()}`, { supportsPause: true, supportsScanning: true })
      for (const title of ['a', 'b']) session.addTask(makeTransferRow(s.quark.shareUrl(s.quark.addShare({ title, items: files(1, title) })), 'quark', '/'))
      session.taskState.startExecuting()
      const counts = await runFileTransfer(
        { session, state: session.taskState, drives: registryTransferDrives(), log: () => {}, warn: () => {}, nextDelayMs: () => (midway(), 0), postProcessing: null },
        { targets: { quark: '/', baidu: '/', uc: '/', xunlei: '' }, enableRename: false, enableCleanAds: false },
      )
      expect(counts).toEqual({ success: 2, failed: 0, skipped: 0 })
    },
    ['a-001.txt', 'b-001.txt'],
  ],
  [
    'batch rename',
    async (midway) => {
      for (const user of ['u1', 'u2']) s.quark.addNodes(user, '0', [{ name: '[广告]a.txt' }, { name: '[广告]b.txt' }])
      adRule()
      localStorage.clear()
      setActivePinia(createPinia())
      clearTaskSessions()
      recordNotices()
      const scope = effectScope()
      try {
        const page = scope.run(() => useBatchRename())!
        page.folder.value = '/'
        // The switch comes once the first file is renamed, before the second.
        const counted = page.binding.taskState.incrementCompleted.bind(page.binding.taskState)
        vi.spyOn(page.binding.taskState, 'incrementCompleted').mockImplementationOnce(() => (counted(), midway()))
        await page.run()
        page.binding.taskSession.flushTaskUpdates()
        expect(page.binding.taskSession.tasks.map((row) => row.status)).toEqual(['success', 'success'])
      } finally {
        scope.stop()
      }
    },
    ['a.txt', 'b.txt'],
  ],
  [
    'post-processing',
    async (midway) => {
      for (const user of ['u1', 'u2']) s.quark.addNodes(user, '0', [{ name: '[广告]a.txt' }, { name: '[广告]b.txt' }])
      adRule()
      let paused = false
      const pause = () => void (!paused && ((paused = true), midway()))
      const service = createPostProcessingService(() => {}, { ...defaultPostProcessingSources(), sleep: async () => {} })
      const counts = await service.executePostProcessing({ paths: ['/'], diskType: 'quark', enableRename: true, enableCleanAds: false, enableAdInsertion: false, checkPausePoint: pause })
      expect(counts).toMatchObject({ renamedCount: 2 })
    },
    ['a.txt', 'b.txt'],
  ],
]

it.each(RUNS)('%s started on slot 2 keeps slot 2 after the active slot moves to 3', async (_name, run, expected) => {
  // What slot 3's drive holds when the switch happens: the run must leave it so.
  let before: string[] = []
  const midway = vi.fn(() => ((before = rootNames('u2')), switchToSlot3()))
  await run(midway)
  expect(midway).toHaveBeenCalled()
  expect(config.getActiveSlotId('quark')).toBe(3)
  expect(rootNames('u1')).toEqual(expected)
  expect(rootNames('u2')).toEqual(before)
})
