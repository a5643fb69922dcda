import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { describe, expect, it } from 'vitest'
import { csvText, jsonText } from '../exchange/exportService'
import { parseExcelToStructuredData } from '../exchange/xlsx'
import { csvTemplate, exportRows, importedTask, jsonTemplate, parseCsvTasks, parseJsonTasks, parseTxtTasks, parseXlsxTasks, txtTemplate } from './importExport'
import { EXPORTED } from './testing/exportedTasks'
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

  it('reads its own JSON template and JSON export by the Chinese names they write', () => {
    expect(parseJsonTasks(jsonTemplate())).toEqual([
      { shareUrl: 'https://pan.quark.cn/s/abcd1234efgh', targetPath: '/我的文件夹', syncFrequency: '3minutes', cleanAds: true, comment: '夸克示例', slotId: 1 },
      { shareUrl: 'https://pan.quark.cn/s/ijkl5678mnop', targetPath: '/', syncFrequency: 'daily', cleanAds: false, slotId: 2 },
      { shareUrl: 'https://pan.baidu.com/s/1AbCdEfGhIjKlMn?pwd=ab12', targetPath: '/备份', syncFrequency: 'hourly', cleanAds: true, extractCode: 'ab12', comment: '百度示例' },
      { shareUrl: 'https://pan.baidu.com/s/1QrStUvWxYzAbCd?pwd=cd34', targetPath: '/只同步某个子文件夹', syncFrequency: 'daily', cleanAds: true, extractCode: 'cd34', comment: '仅同步分享内「影视/2024」子文件夹', sourceSharePath: '/影视/2024' },
    ])
    const exported = parseJsonTasks(jsonText(exportRows(EXPORTED)))
    expect(exported.map((row) => [row.shareUrl, row.targetPath, row.extractCode, row.slotId, row.sourceSharePath])).toEqual(
      EXPORTED.map((task) => [task.config?.shareUrl, task.config?.targetPath, task.config?.extractCode, task.config?.slotId, task.config?.sourceSharePath]),
    )
    // The import's own field names still read, a single task too.
    expect(parseJsonTasks('{"shareUrl":"https://pan.quark.cn/s/abcd1234","cleanAds":true,"slotId":"3"}')).toEqual([{ shareUrl: 'https://pan.quark.cn/s/abcd1234', cleanAds: true, slotId: 3 }])
  })

  it('writes codes in its CSV export so LibreOffice keeps 0123 as text, and reads them back from what LibreOffice saved', async () => {
    const fixtures = join(__dirname, '..', '..', 'e2e', 'fixtures')
    // The export is the file LibreOffice opened for the fixtures.
    expect(csvText(exportRows(EXPORTED))).toBe(readFileSync(join(fixtures, 'auto-sync-export.csv'), 'utf8'))
    const workbook = await parseExcelToStructuredData(new Uint8Array(readFileSync(join(fixtures, 'auto-sync-export.libreoffice.xlsx'))))
    const reads = [
      parseCsvTasks(readFileSync(join(fixtures, 'auto-sync-export.csv'), 'utf8')),
      parseCsvTasks(readFileSync(join(fixtures, 'auto-sync-export.libreoffice.csv'), 'utf8')),
      parseXlsxTasks({ headers: workbook.headers, rows: workbook.rows }),
    ]
    for (const rows of reads) expect(rows.map((row) => row.extractCode)).toEqual([undefined, '0123', '0456'])
  })

  it('reads back its own templates', () => {
    expect(parseCsvTasks(csvTemplate()).map((row) => row.slotId)).toEqual([1, 2, undefined])
    expect(parseTxtTasks(txtTemplate()).map((row) => row.syncFrequency)).toEqual(['3minutes', 'daily', 'hourly'])
    expect(() => parseJsonTasks('{"x":1}')).toThrow('JSON 格式不正确，请使用下载的模板格式')
  })
})
