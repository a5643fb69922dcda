// The file transfer run's way to the drives keeps the account slots that
// were active when the run began.
import { afterEach, beforeEach, expect, it, vi } from 'vitest'
import { installConfigService } from '../../config/access'
import { DiskServiceFactory } from '../../drives/serviceFactory'
import { files, startFakeDrives, stopFakeDrives, type FakeDriveSession } from '../../drives/testing/fakeDrive'
import { TaskSession } from '../../tasks/taskSession'
import { MemoryConfig, batchPageDocument } from '../../config/testing/memoryConfig'
import { runFileTransfer } from './fileTransferRun'
import { registryTransferDrives } from './registryDrives'
import { makeTransferRow } from './transferRow'

let s: FakeDriveSession
let config: MemoryConfig

beforeEach(() => {
  s = startFakeDrives()
  config = new MemoryConfig({ document: batchPageDocument() })
  installConfigService(config)
  DiskServiceFactory.resetInstanceForTests()
  vi.spyOn(console, 'log').mockImplementation(() => {})
})
afterEach(() => {
  DiskServiceFactory.resetInstanceForTests()
  stopFakeDrives()
  vi.restoreAllMocks()
})

it('saves with the slot active at the start after the active slot changes mid-run', async () => {
  s.quark.addUser('u2')
  config.signIn('quark', 2, s.cookie)
  config.signIn('quark', 3, '__pus=u2; __kp=k')
  config.switchSlot('quark', 2)
  const share = s.quark.addShare({ title: 'a', items: files(1, 'a') })
  const session = new TaskSession(`transfer-slot-${Math.random()}`, { supportsPause: true, supportsScanning: true })
  session.addTask(makeTransferRow(s.quark.shareUrl(share), 'quark', '/'))
  session.taskState.startExecuting()

  const drives = registryTransferDrives()
  config.switchSlot('quark', 3)
  const counts = await runFileTransfer(
    { session, state: session.taskState, drives, log: () => {}, warn: () => {}, nextDelayMs: () => 0, postProcessing: null },
    { targets: { quark: '/', baidu: '/', uc: '/', xunlei: '' }, enableRename: false, enableCleanAds: false },
  )

  expect(counts).toEqual({ success: 1, failed: 0, skipped: 0 })
  expect(drives.slot?.('quark')).toBe(2)
  expect(s.quark.children('u1', s.quark.rootOf('u1')).map((node) => node.file_name)).toEqual(['a-001.txt'])
  expect(s.quark.children('u2', s.quark.rootOf('u2'))).toEqual([])
})
