import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { MemoryConfig, batchPageDocument } from '../config/testing/memoryConfig'
import { installRecordingIpc, uninstallRecordingIpc } from '../bridge/testing'
import type { DiskType } from '../config/driveIds'
import { applyStartDrive, chooseStartDrive } from './driveChoice'

type Case = { stored: string | null; signedIn: DiskType[]; choice: DiskType }

const cases: Record<string, Case> = {
  'nothing stored, nothing signed in': { stored: null, signedIn: [], choice: 'quark' },
  'stored baidu, only quark signed in': { stored: 'baidu', signedIn: ['quark'], choice: 'quark' },
  'stored xunlei, only baidu signed in': { stored: 'xunlei', signedIn: ['baidu'], choice: 'baidu' },
  'stored uc, quark and baidu signed in': { stored: 'uc', signedIn: ['quark', 'baidu'], choice: 'uc' },
  'stored uc, neither signed in': { stored: 'uc', signedIn: ['xunlei', 'uc'], choice: 'uc' },
  'stored baidu, baidu signed in': { stored: 'baidu', signedIn: ['baidu', 'quark'], choice: 'baidu' },
  'stored quark, both signed in': { stored: 'quark', signedIn: ['quark', 'baidu'], choice: 'quark' },
  'stored quark, only baidu signed in': { stored: 'quark', signedIn: ['baidu'], choice: 'baidu' },
  'stored baidu, nobody signed in': { stored: 'baidu', signedIn: [], choice: 'baidu' },
  'nothing stored, only baidu signed in': { stored: null, signedIn: ['baidu'], choice: 'baidu' },
  'stored xunlei, only xunlei signed in': { stored: 'xunlei', signedIn: ['xunlei'], choice: 'xunlei' },
  'a stored value that is no drive': { stored: 'dropbox', signedIn: [], choice: 'quark' },
}

describe('chooseStartDrive', () => {
  it.each(Object.entries(cases))('%s', (_name, { stored, signedIn, choice }) => {
    expect(chooseStartDrive(stored, (disk) => signedIn.includes(disk))).toBe(choice)
  })
})

describe('applyStartDrive', () => {
  beforeEach(() => {
    localStorage.clear()
    installRecordingIpc()
    vi.spyOn(console, 'log').mockImplementation(() => {})
  })
  afterEach(() => {
    uninstallRecordingIpc()
    vi.restoreAllMocks()
  })

  it('waits for the configuration, then makes the choice current, stored and announced', async () => {
    localStorage.setItem('selectedDisk', 'baidu')
    const config = new MemoryConfig({ document: batchPageDocument(), storage: localStorage })
    config.signIn('quark', 1, 'kps=1')
    const switches: unknown[] = []
    config.on('disk:switch', (payload) => switches.push(payload))

    await applyStartDrive(config)

    expect(config.getCurrentDiskType()).toBe('quark')
    expect(localStorage.getItem('selectedDisk')).toBe('quark')
    expect(switches).toEqual([{ diskType: 'quark', oldType: 'baidu' }])
    expect(console.log).toHaveBeenCalledWith('🔧 [Main] 智能选择网盘: quark')
  })

  it('logs a failure and leaves the current drive as it was', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const config = new MemoryConfig({ document: batchPageDocument(), storage: localStorage })
    vi.spyOn(config, 'setCurrentDiskType').mockImplementation(() => {
      throw new Error('boom')
    })
    await expect(applyStartDrive(config)).resolves.toBeUndefined()
    expect(error).toHaveBeenCalledWith('❌ [Main] 智能网盘选择失败:', expect.any(Error))
    expect(config.getCurrentDiskType()).toBe('quark')
  })
})
