import { beforeEach, describe, expect, it, vi } from 'vitest'
import type { DownloadProgress } from './transfers'

const service = vi.hoisted(() => ({ reports: [] as DownloadProgress[], finished: true }))
vi.mock('../drives/serviceFactory', () => ({
  getDiskService: async () => ({
    downloadFile: async () => true,
    async downloadFolder(_ref: string, _folder: string, onProgress: (progress: DownloadProgress) => void) {
      for (const report of service.reports) onProgress(report)
      return service.finished
    },
  }),
}))
import '../drives'
import { downloadFromDrive, type TransferProgress } from './transfers'

const FOLDER = { name: '合集', ref: 'f1', dir: true }

describe('a folder download from the browser', () => {
  beforeEach(() => {
    service.reports = []
    service.finished = true
  })

  it.each([
    {
      case: 'every file arrived',
      reports: [{ completed: 0, total: 3 }, { completed: 3, total: 3 }],
      finished: true,
      outcome: { ok: true, text: '文件夹下载完成：合集（3 个文件）', title: '下载成功' },
    },
    {
      case: 'some files failed',
      reports: [{ completed: 1, failed: 1, total: 3 }, { completed: 3, failed: 2, total: 3 }],
      finished: true,
      outcome: { ok: false, text: '文件夹下载完成：合集（成功 1/3 个文件，失败 2 个）', title: '部分文件下载失败' },
    },
    {
      case: 'no file arrived',
      reports: [{ completed: 0, total: 2 }, { completed: 0, total: 2 }],
      finished: false,
      outcome: { ok: false, text: '文件夹下载失败：合集（2 个文件均未下载）', title: '下载失败' },
    },
  ])('ends with its counts when $case', async ({ reports, finished, outcome }) => {
    service.reports = reports
    service.finished = finished
    const shown: TransferProgress[] = []
    expect(await downloadFromDrive('quark', FOLDER, '/tmp', false, (progress) => shown.push(progress))).toEqual(outcome)
    expect(shown[0].label).toBe('下载文件夹 合集（读取目录…）')
  })

  it('counts failed files as handled on the bar', async () => {
    service.reports = [{ completed: 1, failed: 1, total: 4, currentFile: 'b.mp4', fileProgress: { speed: '1.0 MB/s' } }]
    const shown: TransferProgress[] = []
    await downloadFromDrive('quark', FOLDER, '/tmp', false, (progress) => shown.push(progress))
    expect(shown.at(-1)).toMatchObject({ label: '下载文件夹 合集（2/4） b.mp4（1.0 MB/s）', percentage: 50 })
  })
})
