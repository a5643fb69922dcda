import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import ExcelJS from 'exceljs'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { base64ToBytes } from '../bridge/fs'
import { installRecordingIpc, uninstallRecordingIpc, type RecordingIpc } from '../bridge/testing'
import { recordNotices, type RecordedNotice } from '../tasks/testing/notices'
import { csvLine, parseCsv, quotedField } from './csv'
import { ExportService, csvText, jsonText, txtText } from './exportService'
import { importLinkConvert } from './importers'
import { parseExcelToStructuredData } from './xlsx'
import { exportFile } from './saveFile'

// Names as a drive may hand them over: commas, quotes, line breaks, a
// formula-looking name, a zero and an empty value.
const RECORDS = [
  { 文件名: 'a,b.mp4', 大小: 0, 备注: 'say "hi"', 空: null },
  { 文件名: '=HYPERLINK("x")', 大小: 12, 空: '', 说明: 'line1\nline2' },
  { 文件名: "'+1", 大小: -1, index: 7 },
]

const NOW = new Date(2024, 0, 2, 3, 4, 5)

let ipc: RecordingIpc
let notices: RecordedNotice[]

beforeEach(() => {
  ipc = installRecordingIpc()
  notices = recordNotices()
  ipc.reply('plugin:dialog|save', (args) => `C:\\exports\\${String(args.defaultPath)}`)
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

afterEach(() => {
  uninstallRecordingIpc()
  vi.restoreAllMocks()
})

const service = () => new ExportService({ now: () => NOW })

describe('text exports write golden bytes', () => {
  it('CSV: byte-order mark, 序号 column, quoting, formula guard, 0 kept, LF line ends', () => {
    const text = csvText(RECORDS)
    expect(text).toBe(
      '\uFEFF序号,文件名,大小,备注,空,说明\n' +
        '1,"a,b.mp4",0,"say ""hi""",,\n' +
        '2,"\'=HYPERLINK(""x"")",12,,,"line1\nline2"\n' +
        "3,''+1,-1,,,\n",
    )
    expect([...new TextEncoder().encode(text).slice(0, 3)]).toEqual([0xef, 0xbb, 0xbf])
  })

  it('TXT: title block, totals, one block per record, 0 written as 0', () => {
    expect(txtText(RECORDS.slice(0, 1), '结果导出', NOW)).toBe(
      ['结果导出', '='.repeat(50), '', '总计: 1 条记录', '导出时间: 2024-01-02 03:04:05', '='.repeat(50), '', '[1]', '文件名: a,b.mp4', '大小: 0', '备注: say "hi"', '空: ', ''].join('\n'),
    )
    expect(txtText(RECORDS.slice(0, 1), undefined, NOW).startsWith('总计: 1 条记录\n')).toBe(true)
  })

  it('JSON: the records with a 2-space indent', () => {
    expect(jsonText([{ a: 0, b: 'x' }])).toBe('[\n  {\n    "a": 0,\n    "b": "x"\n  }\n]')
  })

  it.each([
    ['excel', 'csv', 'CSV 文件'],
    ['csv', 'csv', 'CSV 文件'],
    ['json', 'json', 'JSON 文件'],
    ['txt', 'txt', '文本文件'],
  ])('exportData(%s) saves the text through the dialog and reveals its folder', async (format, extension, filter) => {
    const outcome = await service().exportData(format, { data: RECORDS, fileName: '结果' })
    expect(outcome).toEqual({ success: true, cancelled: false })
    expect(ipc.argsOf('plugin:dialog|save')).toEqual([{ defaultPath: `结果.${extension}`, filters: [{ name: filter, extensions: [extension] }] }])
    const [written] = ipc.argsOf('write_text_file')
    expect(written.path).toBe(`C:\\exports\\结果.${extension}`)
    if (format === 'excel') expect(written.content).toBe(csvText(RECORDS))
    expect(ipc.argsOf('plugin:opener|open_path')).toEqual([{ path: 'C:/exports' }])
    expect(notices).toEqual([{ type: 'success', text: `导出成功！共导出 3 条记录` }])
  })

  it('names an unnamed partial export by the UTC stamp and reports the processed share', async () => {
    await service().exportData('json', { data: RECORDS, isPartialResults: true, currentResults: 3, totalSelected: 10 })
    const stamp = NOW.toISOString().slice(0, 19).replace(/[-:]/g, '')
    expect(ipc.argsOf('plugin:dialog|save')[0].defaultPath).toBe(`导出数据_${stamp}_部分结果.json`)
    expect(notices.at(-1)?.text).toBe('部分结果导出成功！已导出 3 条记录（共 3/10 条已处理）')
  })

  it('a cancelled dialog is no failure and shows nothing; nothing to export warns', async () => {
    ipc.reply('plugin:dialog|save', () => null)
    expect(await service().exportData('txt', { data: RECORDS })).toEqual({ success: false, cancelled: true })
    expect(ipc.argsOf('write_text_file')).toEqual([])
    expect(await service().exportData('txt', { data: [] })).toEqual({ success: false, cancelled: false })
    expect(notices).toEqual([{ type: 'warning', text: '没有可导出的数据' }])
  })

  it('a failed write reports "导出失败，请重试"', async () => {
    ipc.refuse('write_text_file', '写入文件失败: disk full')
    expect(await service().exportData('csv', { data: RECORDS })).toEqual({ success: false, cancelled: false })
    expect(notices).toEqual([{ type: 'error', text: '导出失败，请重试' }])
  })
})

async function writtenWorkbook(): Promise<ExcelJS.Workbook> {
  const [write] = ipc.argsOf('plugin:fs|write_file')
  const workbook = new ExcelJS.Workbook()
  await workbook.xlsx.load(base64ToBytes(String(write.data)).buffer as ArrayBuffer)
  return workbook
}

describe('XLSX exports read back with exceljs', () => {
  it('sheet "结果": header, widths, frozen first row, filter, numbers as numbers, names as text', async () => {
    const long = 'x'.repeat(120)
    const outcome = await service().exportData('xlsx', { data: [...RECORDS, { 文件名: long }], fileName: '表' })
    expect(outcome.success).toBe(true)
    expect(ipc.argsOf('plugin:dialog|save')).toEqual([{ defaultPath: '表.xlsx', filters: [{ name: 'Excel文件', extensions: ['xlsx'] }] }])
    const sheet = (await writtenWorkbook()).getWorksheet('结果')!
    expect(sheet).toBeDefined()
    expect(sheet.getRow(1).values).toEqual([undefined, '序号', '文件名', '大小', '备注', '空', '说明'])
    // 序号 8; 文件名 capped at 80; the others at least 20.
    expect(sheet.columns.map((column) => column.width)).toEqual([8, 80, 20, 20, 20, 20])
    expect(sheet.views[0]).toMatchObject({ state: 'frozen', ySplit: 1 })
    expect(sheet.autoFilter).toBe('A1:F5')
    expect(sheet.getCell('C2').value).toBe(0)
    expect(sheet.getCell('B3').value).toBe('=HYPERLINK("x")')
    expect(sheet.getCell('B3').formula).toBeUndefined()
    expect(sheet.getCell('E2').value).toBeNull()
  })

  it('exportFile turns CSV text into a sheet, a quoted comma staying inside its cell', async () => {
    const result = await exportFile({ defaultFileName: '转换', content: '\uFEFF链接,名称\n"https://x/s/1","a,b"\n', fileType: 'xlsx' })
    expect(result).toEqual({ success: true, filePath: 'C:\\exports\\转换.xlsx' })
    const sheet = (await writtenWorkbook()).getWorksheet('结果')!
    expect(sheet.getRow(2).values).toEqual([undefined, 'https://x/s/1', 'a,b'])
    expect(sheet.columns.map((column) => column.width)).toEqual([17, 15])
    expect(sheet.views[0]).toMatchObject({ state: 'frozen', ySplit: 1 })
  })
})

describe('our exports import back unchanged', () => {
  it('the CSV reader gives back every field of an export', () => {
    const rows = parseCsv(csvText(RECORDS))
    expect(rows).toEqual([
      ['序号', '文件名', '大小', '备注', '空', '说明'],
      ['1', 'a,b.mp4', '0', 'say "hi"', '', ''],
      ['2', '=HYPERLINK("x")', '12', '', '', 'line1\nline2'],
      ['3', "'+1", '-1', '', '', ''],
    ])
  })

  it('a link-conversion table written by our CSV writer imports row for row', () => {
    const rows = [
      { originalUrl: 'https://pan.quark.cn/s/abc123', targetPath: '/电影,高清', renameTo: '名字 "A"', rowIndex: 1 },
      { originalUrl: 'https://pan.baidu.com/s/1x-y?pwd=ab12', renameTo: '-负号开头', remark: '第二行', rowIndex: 2 },
    ]
    const written = ['原始链接,转存路径,重命名,备注', ...rows.map((row) => csvLine([row.originalUrl, row.targetPath, row.renameTo, row.remark]))].join('\r\n')
    expect(importLinkConvert(written, 'csv').rows).toEqual(rows)
  })
})

describe('digit texts in every CSV export', () => {
  const fixtures = join(__dirname, '..', '..', 'e2e', 'fixtures')
  // The batch share page's export records (useBatchShare exportRows), codes with leading zeros among them.
  const SHARED = [
    { 文件名: '电影.mkv', 分享链接: 'https://pan.quark.cn/s/abcd1234efgh', 提取码: '0123', 状态: '分享完成' },
    { 文件名: '剧集', 分享链接: 'https://pan.baidu.com/s/1AbCdEfGhIjKlMn?pwd=0456', 提取码: '0456', 状态: '分享完成' },
    { 文件名: '文档.pdf', 分享链接: 'https://pan.quark.cn/s/ijkl5678mnop', 提取码: 'ab12', 状态: '分享完成' },
    { 文件名: '迅雷.mkv', 分享链接: '', 提取码: '', 状态: '分享失败' },
  ]

  it('writes the batch share export so LibreOffice keeps 0123 as text, and reads back what LibreOffice saved', async () => {
    // The export is the file LibreOffice opened for the fixtures.
    expect(csvText(SHARED)).toBe(readFileSync(join(fixtures, 'batch-share-export.csv'), 'utf8'))
    const workbook = await parseExcelToStructuredData(new Uint8Array(readFileSync(join(fixtures, 'batch-share-export.libreoffice.xlsx'))))
    const codes = [
      parseCsv(readFileSync(join(fixtures, 'batch-share-export.csv'), 'utf8')).slice(1).map((row) => row[3]),
      parseCsv(readFileSync(join(fixtures, 'batch-share-export.libreoffice.csv'), 'utf8')).slice(1).map((row) => row[3]),
      workbook.rows.map((row) => row[3]),
    ]
    for (const read of codes) expect(read).toEqual(['0123', '0456', 'ab12', ''])
  })

  it.each([
    ['a code with a leading zero', '0123', '="0123"'],
    ['an exponent a spreadsheet would compute', '1e5', '="1e5"'],
    ['more digits than a spreadsheet keeps', '1234567890123456789', '="1234567890123456789"'],
    ['a code a spreadsheet gives back as written', '1234', '1234'],
    ['a number', 7, '7'],
  ])('keeps %s as the same text in each CSV writer', (_case, value, written) => {
    expect(csvText([{ 提取码: value }]).split('\n')[1]).toBe(`1,${written}`)
    expect(csvLine([value])).toBe(written)
    expect(quotedField(value)).toBe(typeof value === 'string' && written.startsWith('=') ? written : `"${value}"`)
    expect(parseCsv(csvLine(['x', value]))[0][1]).toBe(String(value))
  })
})
