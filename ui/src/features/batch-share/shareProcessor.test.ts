// The share processors on the fake drives: codes and validity per drive as
// the page builds them, selections, folder runs and the wait between shares.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { DiskServiceFactory } from '../../drives/serviceFactory'
import { BaiduShareApiService } from '../../drives/baidu/shareCreate'
import { BaiduFileBrowserService } from '../../drives/baidu/webBrowser'
import { QuarkFileBrowserService } from '../../drives/quark/client'
import { QuarkShareApiService } from '../../drives/quark/share'
import { startFakeDrives, stopFakeDrives, type FakeDriveSession } from '../../drives/testing/fakeDrive'
import { UcFileBrowserService } from '../../drives/uc/client'
import type { DiskType } from '../../config/driveIds'
import { installConfigService } from '../../config/access'
import type { ResultStreamItem, ScanOptions, StreamItem } from '../../tasks/processors/types'
import { unifiedServiceFactory } from '../../tasks/processors/unifiedServiceFactory'
import { MemoryConfig, batchPageDocument } from '../../config/testing/memoryConfig'
import { entryItem } from '../../drives/common/items'
import type { ShareSource } from '../../drives/common/shareDrive'
import { SELECTION_UNREADABLE, ShareService, shareDriveFor } from './shareProcessor'
import { shareOptionsFor, type ShareChoices } from './shareOptions'
import { handInProcessorBuilders } from '../../app/processorBuilders'

let s: FakeDriveSession
let config: MemoryConfig

beforeEach(() => {
  s = startFakeDrives()
  config = new MemoryConfig({ document: batchPageDocument() })
  // A long random delay: a run that waited between shares would not finish.
  config.document = { globalSettings: { randomDelay: { min: 60_000, max: 60_000 } } }
  installConfigService(config)
})
afterEach(stopFakeDrives)

function service(disk: DiskType): ShareService {
  if (disk === 'baidu') {
    const cookie = s.baiduUser.cookie
    const sharer = new BaiduShareApiService(cookie)
    return new ShareService(disk, cookie, shareDriveFor(disk, new BaiduFileBrowserService(cookie), sharer))
  }
  const browser = disk === 'uc' ? new UcFileBrowserService(s.cookie, { taskGapMs: 1 }) : new QuarkFileBrowserService(s.cookie)
  const sharer = disk === 'uc' ? browser : new QuarkShareApiService(s.cookie, { taskGapMs: 1 })
  return new ShareService(disk, s.cookie, shareDriveFor(disk, browser, sharer as never))
}

async function results(stream: AsyncIterable<StreamItem>): Promise<(ResultStreamItem | StreamItem)[]> {
  const all: StreamItem[] = []
  for await (const item of stream) all.push(item)
  return all
}

const choices = (over: Partial<ShareChoices> = {}): ShareChoices => ({
  passcodeOn: false,
  code: '',
  validityOn: false,
  validity: 1,
  recursive: false,
  ...over,
})

/** One file to share on the drive, as the browser hands it to the page. */
async function oneFile(disk: DiskType): Promise<ShareSource> {
  if (disk === 'baidu') {
    s.baidu.addNodes(s.baiduUser.uk, '/', [{ name: 'movie.mkv', size: 5 }])
    const { files } = await new BaiduFileBrowserService(s.baiduUser.cookie).getFolderContent('/')
    const entry = files.find((listed) => listed.path === '/movie.mkv')!
    return { ...entryItem(entry), path: entry.path }
  }
  const drive = disk === 'uc' ? s.uc : s.quark
  const [id] = drive.addNodes('u1', '0', [{ name: 'movie.mkv', size: 5 }])
  return { id, name: 'movie.mkv', isDirectory: false, size: 5 }
}

describe('share creation per drive', () => {
  it.each([
    ['quark', choices({ passcodeOn: true, code: 'ab12', validityOn: true, validity: 3 }), { url_type: 2, expired_type: 3, passcode: 'ab12' }, 'ab12'],
    ['quark', choices(), { url_type: 1, expired_type: 1 }, ''],
    ['uc', choices({ passcodeOn: true, code: 'cd34', validityOn: true, validity: 4 }), { expired_type: 4 }, 'cd34'],
    ['uc', choices(), { expired_type: 1 }, ''],
  ] as const)('%s with %j sends %j and answers the code', async (disk, picked, sent, code) => {
    const drive = disk === 'uc' ? s.uc : s.quark
    const options = { ...shareOptionsFor(disk, picked), selectedFiles: [await oneFile(disk)] } as ScanOptions
    const [result] = await results(service(disk).executeTargets('', options))
    expect(result).toMatchObject({ type: 'result', success: true, result: { message: '分享成功', sharePassword: code } })
    expect(drive.calls('/1/clouddrive/share')[0].body).toMatchObject(sent)
    const share = [...drive.shares.values()].find((entry) => entry.owner === 'u1')!
    expect(share.passcode).toBe(code)
    expect((result as ResultStreamItem).result?.shareUrl).toBe(drive.shareUrl(share))
  })

  it('quark with the code box ticked and a 3-character code shares with a random code', async () => {
    const options = { ...shareOptionsFor('quark', choices({ passcodeOn: true, code: 'abc' })), selectedFiles: [await oneFile('quark')] } as ScanOptions
    expect(options.passcodeMode).toBe('random')
    const [result] = (await results(service('quark').executeTargets('', options))) as ResultStreamItem[]
    const code = result.result?.sharePassword ?? ''
    expect(code).toMatch(/^[A-Za-z0-9]{4}$/)
    expect(s.quark.calls('/1/clouddrive/share')[0].body).toMatchObject({ url_type: 2, passcode: code })
  })

  it.each([
    [choices({ passcodeOn: true, code: 'wxyz', validityOn: true, validity: 3 }), '7', 'wxyz'],
    [choices(), '0', null],
  ])('baidu with %j shares for period %s days', async (picked, period, code) => {
    const options = { ...shareOptionsFor('baidu', picked), selectedFiles: [await oneFile('baidu')] } as ScanOptions
    const [result] = (await results(service('baidu').executeTargets('', options))) as ResultStreamItem[]
    expect(result.success).toBe(true)
    const form = s.baidu.calls('/share/pset')[0].form!
    expect(form.period).toBe(period)
    // Baidu always shares with a code: the chosen one, else one of its own.
    if (code) expect(form.pwd).toBe(code)
    expect(form.pwd).toMatch(/^[a-z0-9]{4}$/)
    expect(result.result).toMatchObject({ sharePassword: form.pwd })
    expect(result.result?.shareUrl).toMatch(new RegExp(`/s/1[\\w-]+\\?pwd=${form.pwd}$`))
  })

  it('a failed share is a result with the drive text, and the next item still runs', async () => {
    const options = {
      ...shareOptionsFor('quark', choices()),
      selectedFiles: [{ id: 'missing', name: 'x' }, await oneFile('quark')],
      shareGroupDelayMs: 0,
    } as ScanOptions
    const done = (await results(service('quark').executeTargets('', options))) as ResultStreamItem[]
    expect(done.map((r) => r.success)).toEqual([false, true])
    expect(done[0].error).toContain('file not found')
  })
})

describe('selections and folders', () => {
  it('a selection whose items all lack an id ends the scan with its text', async () => {
    const options = { selectedFiles: [{ name: 'no id' }] } as ScanOptions
    expect(await results(service('quark').scanTargets('', options))).toEqual([{ type: 'error', error: SELECTION_UNREADABLE }])
  })

  it('a folder run without recursion shares the folder’s direct children, folders included', async () => {
    const [folder] = s.quark.addNodes('u1', '0', [
      { name: '合集', children: [{ name: 'a.txt' }, { name: '子目录', children: [{ name: 'deep.txt' }] }] },
    ])
    const options = { ...shareOptionsFor('quark', choices()), recursive: false, shareGroupDelayMs: 0 } as ScanOptions
    const done = (await results(service('quark').executeTargets(folder, options))) as ResultStreamItem[]
    expect(done.map((r) => [r.success, r.result?.message])).toEqual([
      [true, '分享成功'],
      [true, '分享成功'],
    ])
    expect(s.quark.calls('/1/clouddrive/share').map((call) => call.body?.title).sort()).toEqual(['a.txt', '子目录'])
  })

  it('a folder root that cannot be listed ends the run with the scan failure', async () => {
    const options = { failFastOnFolderError: true, recursive: false } as ScanOptions
    const done = await results(service('quark').executeTargets('nofolder', options))
    expect(done).toEqual([{ type: 'error', error: expect.stringContaining('no folder nofolder') }])
  })

  it('a share that throws is a failed result like any other, with its path, and the wait still follows it', async () => {
    vi.useFakeTimers()
    try {
      const files = [await oneFile('quark'), await oneFile('quark'), await oneFile('quark')]
      const sharer = service('quark')
      const drive = (sharer as unknown as { drive: { share(item: { id?: unknown }): Promise<unknown> } }).drive
      const real = drive.share.bind(drive)
      drive.share = async (item) => {
        if (item.id === files[1].id) throw new Error('网络错误')
        return real(item)
      }
      const options = { ...shareOptionsFor('quark', choices()), selectedFiles: files, shareGroupDelayMs: 1000 } as ScanOptions
      const seen: ResultStreamItem[] = []
      const run = (async () => {
        for await (const item of sharer.executeTargets('', options)) seen.push(item as ResultStreamItem)
      })()
      await vi.advanceTimersByTimeAsync(999)
      expect(seen.map((r) => r.success)).toEqual([true])
      await vi.advanceTimersByTimeAsync(1)
      expect(seen[1]).toMatchObject({ success: false, error: '网络错误', result: { success: false, message: '网络错误' } })
      expect(seen[1].filePath).toBeDefined()
      await vi.advanceTimersByTimeAsync(999)
      expect(seen).toHaveLength(2)
      await vi.advanceTimersByTimeAsync(1)
      await run
      expect(seen.map((r) => r.success)).toEqual([true, false, true])
    } finally {
      vi.useRealTimers()
    }
  })

  it('shareGroupDelayMs 0 does not wait between items', async () => {
    const files = [await oneFile('quark'), await oneFile('quark'), await oneFile('quark')]
    const options = { ...shareOptionsFor('quark', choices()), selectedFiles: files, shareGroupDelayMs: 0 } as ScanOptions
    const done = (await results(service('quark').executeTargets('', options))) as ResultStreamItem[]
    expect(done.filter((r) => r.success)).toHaveLength(3)
  })
})

describe('Xunlei and the factory', () => {
  it('maps the chosen validity to the Xunlei expiration instead of dropping it', () => {
    expect(shareOptionsFor('xunlei', choices({ validityOn: true, validity: 3 }))).toMatchObject({ period: 7, expirationDays: '7', passcodeMode: 'random' })
    expect(shareOptionsFor('xunlei', choices({ validityOn: true, validity: 4 })).expirationDays).toBe('30')
    expect(shareOptionsFor('xunlei', choices({ validityOn: true, validity: 1 })).expirationDays).toBe('-1')
    expect(shareOptionsFor('xunlei', choices()).expirationDays).toBe('-1')
  })

  it('registers share processors for every drive that creates shares', async () => {
    handInProcessorBuilders()
    config.signIn('uc', 1, s.cookie)
    expect((await unifiedServiceFactory.getService('share', 'uc'))?.type).toBe('share')
    expect(unifiedServiceFactory.hasConstructor('share', 'xunlei')).toBe(true)
    DiskServiceFactory.resetInstanceForTests()
  })
})
