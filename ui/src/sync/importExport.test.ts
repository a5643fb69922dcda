import { describe, expect, it } from 'vitest'
import { csvTemplate, importedTask, parseCsvTasks, parseJsonTasks, parseTxtTasks, txtTemplate } from './importExport'
import { frequencyIntervalMs, frequencyLabel, taskDrive } from './taskModel'

const signedIn = (slots: number[]) => (_disk: string, wanted: number | undefined) =>
  wanted !== undefined && slots.includes(wanted) ? { slotId: wanted, fellBack: false } : { slotId: 1, fellBack: wanted !== undefined }

describe('auto-sync import', () => {
  it('reads quoted CSV fields whole, and a slot outside 1–8 as none', () => {
    const rows = parseCsvTasks('分享链接,目标路径,备注,账号槽位\nhttps://pan.quark.cn/s/abc,"/剧集/甲,乙","说明, 带逗号",9\n')
    expect(rows).toEqual([expect.objectContaining({ shareUrl: 'https://pan.quark.cn/s/abc', targetPath: '/剧集/甲,乙', comment: '说明, 带逗号', slotId: undefined })])
    expect(() => parseCsvTasks('分享链接\n')).toThrow('CSV 文件至少需要包含表头和一行数据')
  })

  it('reads TXT blocks with their frequency words; a weekly task runs daily', () => {
    const rows = parseTxtTasks('# 注释\n链接：https://pan.baidu.com/s/1abc?pwd=ab12\n定时：每周\n账号：3\n\n路径：/无链接\n')
    expect(rows).toEqual([expect.objectContaining({ shareUrl: 'https://pan.baidu.com/s/1abc?pwd=ab12', syncFrequency: 'weekly', slotId: 3, targetPath: '/' })])
    expect([frequencyIntervalMs('weekly'), frequencyLabel('weekly'), frequencyIntervalMs('1minute')]).toEqual([86_400_000, '每天', 60_000])
    expect(() => parseTxtTasks('# 空\n')).toThrow('TXT文件中没有有效的任务数据')
  })

  it('makes each link a task of its own drive, refuses links of no syncing drive, and counts slot fall-backs', () => {
    const cases: [link: string, drive: string | null][] = [
      ['https://pan.quark.cn/s/abcd1234', 'quark'],
      ['https://pan.baidu.com/s/1AbCd?pwd=ab12', 'baidu'],
      ['https://pan.xunlei.com/s/VNabc123?pwd=q1', 'xunlei'],
      ['https://example.com/s/zzz', null],
    ]
    for (const [link, drive] of cases) {
      const made = importedTask({ shareUrl: link, slotId: 3 }, signedIn([2]))
      if (drive === null) expect(made).toEqual({ refused: link })
      else expect(made).toMatchObject({ fellBack: true, task: { diskType: drive, enabled: false, config: { shareUrl: link, slotId: 1, skipExisting: true } } })
    }
    expect(importedTask({ shareUrl: 'https://pan.quark.cn/s/abcd1234', slotId: 2 }, signedIn([2]))).toMatchObject({ fellBack: false, task: { config: { slotId: 2 } } })
  })

  it('counts a UC link as a Quark task, in import and in the drive a task is inferred to be on', () => {
    const link = 'https://drive.uc.cn/s/abcd1234'
    expect(importedTask({ shareUrl: link }, signedIn([1]))).toMatchObject({ task: { diskType: 'quark', config: { shareUrl: link } } })
    expect(taskDrive({ diskType: 'other', config: { shareUrl: link } }, 'baidu')).toBe('quark')
  })

  it('reads back its own templates', () => {
    expect(parseCsvTasks(csvTemplate()).map((row) => row.slotId)).toEqual([1, 2, undefined])
    expect(parseTxtTasks(txtTemplate()).map((row) => row.syncFrequency)).toEqual(['3minutes', 'daily', 'hourly'])
    expect(() => parseJsonTasks('{"x":1}')).toThrow('JSON 格式不正确，请使用下载的模板格式')
  })
})
