// The run button of each batch page: enabled only while nothing of that
// page runs — not while scanning, executing or paused, nor between a click
// and the run's first state change (a double click starts one run).
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope, type ComputedRef, type EffectScope } from 'vue'
import { installConfigService } from '../config/access'
import { clearTaskSessions } from '../tasks/taskSession'
import type { TaskRunState } from '../tasks/taskRunState'
import { MemoryConfig, batchPageDocument } from '../config/testing/memoryConfig'
import { recordNotices } from '../tasks/testing/notices'
import { FILES_KEY, TARGET_KEY } from '../drives/common/insertChoices'
import { getCleanKeywordsService } from '../tasks/processors/cleanKeywords'
import { getDiskIsolatedRenameRulesService } from '../tasks/processors/renameRulesService'
import { useAdCleaner } from './clean/useAdCleaner'
import { useBatchRename } from './rename/useBatchRename'
import { useBatchShare } from './batch-share/useBatchShare'
import { useRandomInsert } from './random-insert/useRandomInsert'
import { useDiskMigration } from './disk-migration/useDiskMigration'
import { useLinkConvert } from './link-convert/useLinkConvert'
import { useFileTransfer } from './transfer/useFileTransfer'
import { MemoryConfig as SignedInConfig } from '../config/testing/memoryConfig'
import { startFakeDrives, stopFakeDrives, type FakeDriveSession } from '../drives/testing/fakeDrive'

interface RunPage {
  canRun: ComputedRef<boolean>
  run(): Promise<void>
  binding: { taskState: TaskRunState }
}

let scope: EffectScope
// The run a first click started, settled before the next test.
let started: Promise<unknown> = Promise.resolve()
// A run the click starts talks to the fake drives; nothing reaches the network.
let drives: FakeDriveSession
const network = vi.fn<typeof fetch>(() => Promise.reject(new Error('no network in this test')))

beforeEach(() => {
  vi.stubGlobal('fetch', network)
  network.mockClear()
  drives = startFakeDrives()
  localStorage.clear()
  setActivePinia(createPinia())
  clearTaskSessions()
  installConfigService(new MemoryConfig({ document: batchPageDocument() }))
  recordNotices()
  scope = effectScope()
  vi.spyOn(console, 'log').mockImplementation(() => {})
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})
afterEach(async () => {
  await started
  scope.stop()
  stopFakeDrives()
  vi.unstubAllGlobals()
  expect(network).not.toHaveBeenCalled()
})

// Each page made ready to run: a folder and a rule, keywords, files and a target, a selection.
const PAGES: Record<string, () => Promise<RunPage>> = {
  rename: async () => {
    await getDiskIsolatedRenameRulesService().addRule({ type: 'keyword', name: 'HD', pattern: 'ep', replacement: 'ep_HD', enabled: true, description: '' })
    const page = scope.run(() => useBatchRename())!
    page.folder.value = '/videos'
    return page
  },
  clean: async () => {
    await getCleanKeywordsService().addKeyword({ keyword: '广告', description: '', enabled: true })
    const page = scope.run(() => useAdCleaner())!
    page.folder.value = '/docs'
    return page
  },
  insert: async () => {
    localStorage.setItem(FILES_KEY, JSON.stringify([{ fid: 'a1', file_name: 'a.txt' }]))
    localStorage.setItem(TARGET_KEY, JSON.stringify({ path: '/T', fid: 't1' }))
    return scope.run(() => useRandomInsert())!
  },
  share: async () => {
    const page = scope.run(() => useBatchShare())!
    page.selection.value = [{ id: 'f1', name: 'a.txt', drive: 'quark' }]
    return page
  },
  // The sign-in check and the folder dialog answer later than a second click.
  migration: async () => {
    const later = <T,>(value: T) => new Promise<T>((done) => setTimeout(() => done(value), 20))
    const page = scope.run(() =>
      useDiskMigration({
        isSignedIn: () => true,
        ensureSignedIn: () => later(true),
        ensureApiAccess: () => later(true),
        pickDownloadFolder: () => later('/home/u/dl'),
        run: () => later({ success: 1, failed: 0 }),
      }),
    )!
    page.openBrowser('source', 'quark')
    page.onFolderSelected({ path: '/src', id: 'f1' })
    page.targets.xunlei = true
    return { canRun: page.canStart, run: page.start, binding: page.binding }
  },
  convert: async () => {
    signInQuark()
    const page = scope.run(() => useLinkConvert())!
    page.linkText.value = 'https://pan.quark.cn/s/abc123def'
    return { canRun: page.canStart, run: page.start, binding: page.binding }
  },
  transfer: async () => {
    signInQuark()
    const page = scope.run(() => useFileTransfer())!
    page.linkText.value = 'https://pan.quark.cn/s/abc123def'
    return { canRun: page.canStart, run: page.onExecuteClick, binding: { taskState: page.state } }
  },
}

function signInQuark(): void {
  const config = new SignedInConfig({ document: batchPageDocument() })
  config.signIn('quark', 1, drives.cookie)
  installConfigService(config)
}

type Phase = 'idle' | 'scanning' | 'executing' | 'paused' | 'resumed' | 'stopped' | 'clicked'

const ENTER: Record<Phase, (state: TaskRunState, page: RunPage) => void> = {
  idle: () => {},
  scanning: (state) => state.startScanning(),
  executing: (state) => state.startExecuting(),
  paused: (state) => (state.startExecuting(), state.pauseExecution()),
  resumed: (state) => (state.startExecuting(), state.pauseExecution(), state.resumeExecution()),
  stopped: (state) => (state.startExecuting(), state.pauseExecution(), state.stopTask()),
  // The first click of a double click, before its run has touched the state.
  clicked: (_state, page) => void (started = page.run().catch(() => {})),
}

const TABLE: [Phase, boolean][] = [
  ['idle', true],
  ['scanning', false],
  ['executing', false],
  ['paused', false],
  ['resumed', false],
  ['stopped', true],
  ['clicked', false],
]

describe.each(Object.keys(PAGES))('the %s run button', (name) => {
  it.each(TABLE)('%s → enabled %s', async (phase, enabled) => {
    const page = await PAGES[name]()
    expect(page.canRun.value).toBe(true)
    ENTER[phase](page.binding.taskState, page)
    expect(page.canRun.value).toBe(enabled)
  })
})
