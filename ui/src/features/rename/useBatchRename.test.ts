// The batch-rename page's refusals reach the user as a notice as well as a
// log line: with no rows the list offers no way to its log.
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope, type EffectScope } from 'vue'
import { installConfigService } from '../../config/access'
import { MemoryConfig, batchPageDocument } from '../../config/testing/memoryConfig'
import { getTaskLog } from '../../tasks/log/taskLogStore'
import { clearTaskSessions } from '../../tasks/taskSession'
import { recordNotices, type RecordedNotice } from '../../tasks/testing/notices'
import type { StoredRenameRule } from '../../tasks/processors/renameRulesService'
import { startFakeDrives, stopFakeDrives, type FakeDriveSession } from '../../drives/testing/fakeDrive'
import { DiskServiceFactory } from '../../drives/serviceFactory'
import { useBatchRename } from './useBatchRename'

let scope: EffectScope
let notices: RecordedNotice[]

beforeEach(() => {
  localStorage.clear()
  setActivePinia(createPinia())
  clearTaskSessions()
  const config = new MemoryConfig({ document: batchPageDocument() })
  config.signIn('quark', 1, 'kps=1')
  installConfigService(config)
  notices = recordNotices()
  scope = effectScope()
  vi.spyOn(console, 'log').mockImplementation(() => {})
})
afterEach(() => {
  scope.stop()
  vi.restoreAllMocks()
})

const REGEX_RULE = { id: 'r1', type: 'regex', pattern: '\\d+', replacement: '', enabled: true } as StoredRenameRule

it.each([
  ['a drive without a signed-in account', (page: ReturnType<typeof useBatchRename>) => page.selectDrive('baidu'), 'warning', '请先配置百度网盘Cookie'],
  ['a blank rule', (page: ReturnType<typeof useBatchRename>) => page.ruleActions.add('keyword', '  ', ''), 'warning', '请输入规则内容'],
  ['an edit of a regex rule', (page: ReturnType<typeof useBatchRename>) => page.ruleActions.update(REGEX_RULE, 'x', ''), 'error', '正则表达式规则暂不支持'],
])('%s on an empty list shows a notice and logs the line', async (_name, act, type, text) => {
  const page = scope.run(() => useBatchRename())!
  expect(page.binding.taskSession.tasks).toEqual([])
  await act(page)
  expect(notices).toEqual([{ type, text }])
  expect(getTaskLog('rename').map((line) => [line.message, line.level])).toContainEqual([text, type])
})

it('a rule added shows no notice', async () => {
  const page = scope.run(() => useBatchRename())!
  expect(await page.ruleActions.add('keyword', 'HD', '')).toBe(true)
  expect(notices).toEqual([])
})

describe('a renamed row', () => {
  let drives: FakeDriveSession
  beforeEach(() => {
    drives = startFakeDrives()
    const config = new MemoryConfig({ document: batchPageDocument() })
    config.document.globalSettings = { randomDelay: { min: 0, max: 0 } }
    config.signIn('quark', 1, drives.cookie)
    installConfigService(config)
    DiskServiceFactory.resetInstanceForTests()
    vi.spyOn(console, 'warn').mockImplementation(() => {})
  })
  afterEach(() => {
    DiskServiceFactory.resetInstanceForTests()
    stopFakeDrives()
  })

  it("shows the name the drive holds, the drive's character clean-up included", async () => {
    drives.quark.addNodes('u1', '0', [{ name: '剧集 [1080p] 第0集 #&%.mkv' }, { name: '剧集 第1集.mkv' }])
    const page = scope.run(() => useBatchRename())!
    page.folder.value = '/'
    expect(await page.ruleActions.add('keyword', '剧集', '合集')).toBe(true)

    await page.run()
    page.binding.taskSession.flushTaskUpdates()

    const held = drives.quark.children('u1', drives.quark.rootOf('u1')).map((node) => node.file_name).sort()
    expect(held).toEqual(['合集 1080p 第0集 #&.mkv', '合集 第1集.mkv'])
    const rows = page.binding.taskSession.tasks.map((row) => [row.name, row.newName, row.status])
    expect(rows.sort()).toEqual([
      ['剧集 [1080p] 第0集 #&%.mkv', '合集 1080p 第0集 #&.mkv', 'success'],
      ['剧集 第1集.mkv', '合集 第1集.mkv', 'success'],
    ])
  })
})
