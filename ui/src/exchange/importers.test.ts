import ExcelJS from 'exceljs'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { base64ToBytes } from '../bridge/fs'
import { installRecordingIpc, uninstallRecordingIpc, type RecordingIpc } from '../bridge/testing'
import { recordNotices, type RecordedNotice } from '../tasks/testing/notices'
import { importFile } from './importer'
import { HEADER_MISMATCH, importLinkConvert, importLinks, importTasks } from './importers'
import { csvTemplate, excelTemplate, jsonTemplate, txtTemplate } from './templates'
import { downloadTemplate } from './importer'
import { parseExcelToStructuredData } from './xlsx'
import longLinkList from '../../e2e/fixtures/link-list-long.libreoffice.csv?raw'

let ipc: RecordingIpc
let notices: RecordedNotice[]

beforeEach(() => {
  ipc = installRecordingIpc()
  notices = recordNotices()
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})

afterEach(() => {
  uninstallRecordingIpc()
  vi.restoreAllMocks()
})

const Q = 'https://pan.quark.cn/s/abc123def456'
const B = 'https://pan.baidu.com/s/1xy-z_'

describe('link-conversion import', () => {
  it.each([
    ['原始链接,重命名\n' + `${Q},新名`, [{ originalUrl: Q, renameTo: '新名', rowIndex: 1 }]],
    ['原始链接,转存路径,重命名,备注\n' + `"${Q}","/a,b","x ""y""",`, [{ originalUrl: Q, targetPath: '/a,b', renameTo: 'x "y"', rowIndex: 1 }]],
  ])('a CSV with a template header imports (%#)', (csv, rows) => {
    expect(importLinkConvert(csv, 'csv').rows).toEqual(rows)
  })

  it('refuses a CSV whose first header is 链接', () => {
    expect(() => importLinkConvert(`链接,重命名\n${Q},x`, 'csv')).toThrow(HEADER_MISMATCH)
  })

  it('refuses TXT and JSON without the template marks; reads the JSON template', () => {
    expect(() => importLinkConvert('x', 'txt')).toThrow('链接转换导入仅支持 Lumdra 模板（CSV / Excel / JSON），不支持 TXT')
    expect(() => importLinkConvert('{"rows":[]}', 'json')).toThrow('此文件不是 Lumdra 链接转换模板（缺少 templateType/templateVersion）')
    const imported = importLinkConvert(jsonTemplate('linkConvert'), 'json')
    expect(imported.rows.map((row) => row.targetPath)).toEqual(['/我的资源/电影', '/我的资源/电视剧'])
    expect(imported.stats).toEqual({ total: 2, quark: 1, baidu: 1 })
  })

  it('the CSV and Excel templates import back as their example rows', async () => {
    const fromCsv = importLinkConvert(csvTemplate('linkConvert'), 'csv').rows
    const sheet = await parseExcelToStructuredData(await excelTemplate('linkConvert'))
    const fromXlsx = importLinkConvert(JSON.stringify({ headers: sheet.headers, rows: sheet.rows }), 'xlsx').rows
    expect(fromCsv.map((row) => row.renameTo)).toEqual(['示例资源-4K', '示例资源-国语'])
    expect(fromXlsx).toEqual(fromCsv)
  })
})

describe('link list import', () => {
  const Q1 = 'https://pan.quark.cn/s/aaa111aaa'
  const Q2 = 'https://pan.quark.cn/s/bbb222bbb'
  const B1 = 'https://pan.baidu.com/s/1ccc'
  const B2 = 'https://pan.baidu.com/s/1ddd'
  const table = [
    ['名称', '分享链接', '提取码'],
    ['甲', Q1, ''],
    ['乙', Q2, 'ab12'],
    ['丙', B1, 'cd34'],
    ['丁', `${B2}?pwd=ef56`, ''],
    ['戊', 'https://pan.xunlei.com/s/VNeee', 'x1y2'],
  ]
  const each = [Q1, `${Q2} ab12`, `${B1}?pwd=cd34`, `${B2}?pwd=ef56`]
  const csvOf = (rows: string[][], end: string) => rows.map((cells) => cells.join(',')).join(end)
  const xlsxOf = (rows: string[][]) => JSON.stringify({ headers: rows[0], rows: rows.slice(1) })

  it.each([
    ['a workbook', () => importLinks(xlsxOf(table), 'xlsx', 'mixed')],
    ['a CSV with CR LF', () => importLinks(csvOf(table, '\r\n'), 'csv', 'mixed')],
    ['a CSV in quotes', () => importLinks(table.map((cells) => cells.map((cell) => `"${cell}"`).join(',')).join('\n'), 'csv', 'mixed')],
  ])('reads %s row by row, each link with its own row\'s code', (_case, read) => {
    expect(read()).toEqual({ links: each, stats: { total: 5, quark: 2, baidu: 2 } })
  })

  it('takes a code standing right after the link when there is no code header, the first row included', () => {
    const rows = [[Q1, 'zz99'], [B1, 'cd34'], [Q2, ''], ['说明', `${B2} 提取码: ef56`]]
    expect(importLinks(xlsxOf(rows), 'xlsx', 'mixed').links).toEqual([`${Q1} zz99`, Q2, `${B1}?pwd=cd34`, `${B2}?pwd=ef56`])
  })

  it('keeps one drive\'s links when asked for them', () => {
    expect(importLinks(xlsxOf(table), 'xlsx', 'baidu').links).toEqual([`${B1}?pwd=cd34`, `${B2}?pwd=ef56`])
  })

  it.each(['csv', 'txt'] as const)('reads long Baidu "share/init" links with and without a code from a LibreOffice-saved list as %s', (kind) => {
    const long = [
      'https://pan.baidu.com/s/1LongForm_1?pwd=k3m9',
      'https://pan.baidu.com/s/1LongForm-2',
    ]
    expect(importLinks(longLinkList, kind, 'mixed')).toEqual({ links: long, stats: { total: 2, quark: 0, baidu: 2 } })
    // Alone, the link with its code imports too.
    expect(importLinks('https://pan.baidu.com/share/init?surl=LongForm_1&pwd=k3m9', kind, 'baidu').links).toEqual([long[0]])
  })
})

describe('task import', () => {
  it('a TXT with two blocks, one without a link, imports one task', () => {
    const txt = '# 注释\n分享链接：' + Q + '\n同步频率：每小时\n清理广告：yes\n账号: 3\n\n目标路径：/x\n备注：无链接\n'
    expect(importTasks(txt, 'txt')).toEqual([{ shareUrl: Q, targetPath: '/', cleanAds: true, syncFrequency: 'hourly', slotId: 3 }])
  })

  it.each([
    ['9', undefined],
    ['abc', undefined],
    ['3', 3],
  ])('slot %s becomes %s', (slot, expected) => {
    const [task] = importTasks(JSON.stringify({ shareUrl: Q, slotId: slot }), 'json')
    expect(task.slotId).toBe(expected)
  })

  it('JSON keys by alias with a frequency word', () => {
    expect(importTasks(JSON.stringify([{ 分享链接: Q, 同步频率: '每小时' }]), 'json')).toEqual([
      { shareUrl: Q, targetPath: '/', cleanAds: false, syncFrequency: 'hourly' },
    ])
    expect(() => importTasks('{"x":1}', 'json')).toThrow('JSON格式不正确，请使用下载的模板格式')
  })

  it('every template imports back as its two example tasks', async () => {
    const sheet = await parseExcelToStructuredData(await excelTemplate('tasks'))
    const byKind = [
      importTasks(jsonTemplate('tasks'), 'json'),
      importTasks(csvTemplate('tasks'), 'csv'),
      importTasks(JSON.stringify({ headers: sheet.headers, rows: sheet.rows }), 'xlsx'),
      importTasks(txtTemplate(), 'txt'),
    ]
    for (const tasks of byKind) expect(tasks.map((task) => task.shareUrl.replace(/\?pwd=.*/, ''))).toEqual([expect.stringContaining('/s/'), expect.stringContaining('/s/1')])
    expect(byKind[1][0]).toEqual({ shareUrl: byKind[1][0].shareUrl, targetPath: '/同步资源/电影', cleanAds: true, syncFrequency: 'daily', comment: '夸克示例' })
    expect(byKind[2]).toEqual(byKind[1])
  })

  it('a CSV comment with a comma stays one field', () => {
    const [task] = importTasks(`分享链接,目标路径,清理广告,同步频率,提取码,备注\n${Q},/a,true,daily,,"一,二"`, 'csv')
    expect(task.comment).toBe('一,二')
  })
})

describe('links import', () => {
  const text = `${Q} 提取码：ab12\n${B}?pwd=xy34\n${Q}\nhttps://drive.uc.cn/s/u1`

  it.each([
    // The detector's Quark entries carry their code after a blank; the bare repeat stays.
    ['mixed', [`${Q} ab12`, Q, `${B}?pwd=xy34`]],
    ['quark', [`${Q} ab12`, Q]],
    ['baidu', [`${B}?pwd=xy34`]],
  ] as const)('%s keeps its drives', (scope, links) => {
    expect(importLinks(text, 'txt', scope).links).toEqual(links)
  })

  it('tells the user what is missing', () => {
    expect(() => importLinks('nothing', 'txt', 'mixed')).toThrow('文件中未找到有效的网盘分享链接')
    expect(() => importLinks(B, 'txt', 'quark')).toThrow('文件中未找到有效的夸克网盘链接')
  })

  it('importFile reads a picked JSON file and toasts the count; an unknown kind is an error', async () => {
    const file = new File([jsonTemplate('links')], 'links.JSON')
    const outcome = await importFile(file, { diskType: 'mixed', importType: 'links' })
    expect(outcome.event).toBe('success')
    expect(notices).toEqual([{ type: 'success', text: '成功导入 3 个链接' }])
    expect(await importFile(new File(['x'], 'a.xls'), { diskType: 'mixed', importType: 'links' })).toEqual({
      event: 'error',
      payload: '不支持的文件格式，请选择 JSON、CSV、XLSX 或 TXT 文件',
    })
  })
})

describe('templates', () => {
  it('CSV: byte-order mark and CR LF; TXT: byte-order mark and the comment header', () => {
    expect(csvTemplate('links')).toBe(`\uFEFF分享链接\r\nhttps://pan.quark.cn/s/example1abcd\r\nhttps://pan.baidu.com/s/1example-share?pwd=ab12\r\nhttps://pan.quark.cn/s/example2abcd`)
    expect(txtTemplate().startsWith('\uFEFF# Lumdra 自动同步导入模板\n# 每个任务之间用空行分隔，# 开头的行为注释\n')).toBe(true)
  })

  it('Excel: sheet "导入模板" with widths, filter and frozen header, saved as lumdra-导入模板.xlsx', async () => {
    ipc.reply('plugin:dialog|save', (args) => `/home/u/${String(args.defaultPath)}`)
    const result = await downloadTemplate('excel', 'tasks')
    expect(result.success).toBe(true)
    expect(notices).toEqual([{ type: 'success', text: '模板已保存' }])
    const workbook = new ExcelJS.Workbook()
    await workbook.xlsx.load(base64ToBytes(String(ipc.argsOf('plugin:fs|write_file')[0].data)).buffer as ArrayBuffer)
    const sheet = workbook.getWorksheet('导入模板')!
    expect(ipc.argsOf('plugin:fs|write_file')[0].path).toBe('/home/u/lumdra-导入模板.xlsx')
    expect(sheet.columns.map((column) => column.width)).toEqual([58, 24, 12, 14, 12, 22])
    expect(sheet.autoFilter).toBe('A1:F3')
    expect(sheet.views[0]).toMatchObject({ state: 'frozen', ySplit: 1 })
  })
})
