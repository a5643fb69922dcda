// A Baidu run that meets a captcha: the page's prompt shows the picture, the
// typed code goes to the drive with the captcha's id, and the run goes on.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { CAPTCHA_ANSWER } from '../../../fakes/baidu/model'
import { installConfigService } from '../../config/access'
import { MemoryConfig } from '../../config/testing/memoryConfig'
import { BaiduIncrementalSyncEngine } from '../../drives/baidu/incrementalSync'
import { baiduSyncEngine } from '../../drives/baidu/syncEngine'
import { startFakeDrives, stopFakeDrives, type FakeDriveSession } from '../../drives/testing/fakeDrive'
import { DiskIsolatedTaskService, runAutoSyncTask, type AutoSyncTask, type RunDeps } from '../../sync'
import { useCaptchaPrompt } from './captchaPrompt'

let s: FakeDriveSession
let stored: AutoSyncTask[]
let lines: string[]

function setUp() {
  const share = s.baidu.addShare({ items: [{ name: '连载', children: [{ name: 'ep01.mp4', size: 1 }] }], pwd: 'ab12', captcha: 1, sharetype: 4 })
  s.baidu.addNodes(s.baiduUser.uk, '/追更', [{ name: '连载', children: [] }])
  const task: AutoSyncTask = {
    id: 'b1',
    name: 'b1',
    type: 'sync',
    enabled: true,
    diskType: 'baidu',
    schedule: { type: 'interval', value: '3600000' },
    config: { shareUrl: `${s.baidu.shareUrl(share)}?pwd=ab12`, targetPath: '/追更', extractCode: 'ab12', frequency: 'hourly', slotId: 1 },
  }
  stored = [task]
  return { share, task }
}

function deps(handler: RunDeps['captchaHandler']): RunDeps {
  const engine = baiduSyncEngine((cookie) => new BaiduIncrementalSyncEngine(cookie, { sleep: async () => {} }))
  return {
    tasks: {
      getTaskById: (id) => stored.find((task) => task.id === id),
      updateTask: async (id, fields) => {
        stored = stored.map((task) => (task.id === id ? { ...task, ...structuredClone(fields) } : task))
        return true
      },
    },
    runtime: new DiskIsolatedTaskService(),
    activeSlot: () => 1,
    initServices: async (_disk, slotId) => (await engine.prepare(slotId, { prompt: false })) === null,
    validateLink: async () => ({ isValid: true, status: 'valid', message: '' }),
    postProcessor: () => ({ executePostProcessingForNewFiles: async () => ({ renamedCount: 0, cleanedCount: 0 }) }),
    updateRow: () => {},
    refreshList: () => {},
    log: (_id, text) => void lines.push(text),
    captchaHandler: handler,
    wait: async () => {},
    engineFor: () => engine,
  }
}

/** Runs with fake timers moved on until the run ends; `onTick` may answer the prompt. */
async function settle<T>(running: Promise<T>, onTick: () => void): Promise<T> {
  let done = false
  void running.finally(() => (done = true))
  for (let i = 0; i < 200 && !done; i++) {
    onTick()
    await vi.advanceTimersByTimeAsync(1000)
  }
  return running
}

beforeEach(() => {
  vi.useFakeTimers()
  s = startFakeDrives()
  // The share cache's files, in memory.
  const disk = new Map<string, string>()
  s.ipc
    .reply('get_app_directory', () => '/app')
    .reply('file_exists', ({ path }) => disk.has(String(path)))
    .reply('create_dir_all', () => undefined)
    .reply('read_text_file', ({ path }) => {
      if (!disk.has(String(path))) throw new Error('读取文件失败: 不存在')
      return disk.get(String(path))
    })
    .reply('write_text_file', ({ path, content }) => void disk.set(String(path), String(content)))
  lines = []
  const memory = new MemoryConfig()
  memory.signIn('baidu', 1, s.baiduUser.cookie, { credentials: { accessToken: s.baiduUser.accessToken } })
  installConfigService(memory)
})
afterEach(() => {
  stopFakeDrives()
  vi.useRealTimers()
})

describe('the auto-sync captcha prompt', () => {
  it('shows the captcha picture, sends the typed code with its id and lets the run save the share', async () => {
    const { share } = setUp()
    const prompt = useCaptchaPrompt()
    const shown: string[] = []
    const outcome = await settle(runAutoSyncTask(stored[0], 'baidu', deps(prompt.handler)), () => {
      if (prompt.imageUrl.value === null) return
      shown.push(prompt.imageUrl.value)
      prompt.confirm(` ${CAPTCHA_ANSWER} `)
    })
    expect(shown).toEqual([`${s.baidu.config.web}/genimage?vc-${share.surl}`])
    const answered = s.baidu.calls('/share/verify').find((call) => (call.query.vcode_str ?? call.form?.vcode_str) === CAPTCHA_ANSWER)
    expect(answered?.query.vcode ?? answered?.form?.vcode).toBe(`vc-${share.surl}`)
    expect(outcome.status).toBe('success')
    expect(s.baidu.names(s.baiduUser.uk, '/追更/连载')).toEqual(['ep01.mp4'])
    expect(lines).not.toContain('需要验证码')
  })

  it('ends the run without saving when the prompt is cancelled, and answers nothing to an earlier demand replaced by a new one', async () => {
    setUp()
    const prompt = useCaptchaPrompt()
    await settle(runAutoSyncTask(stored[0], 'baidu', deps(prompt.handler)), () => {
      if (prompt.imageUrl.value !== null) prompt.cancel()
    })
    expect(s.baidu.names(s.baiduUser.uk, '/追更/连载')).toEqual([])
    expect(lines.some((line) => line.includes('用户取消验证码输入'))).toBe(true)

    const first = prompt.handler({ captchaImgUrl: 'a' })
    const second = prompt.handler({ captchaImgUrl: 'b' })
    prompt.confirm('xy12')
    expect([await first, await second]).toEqual([undefined, 'xy12'])
  })
})
