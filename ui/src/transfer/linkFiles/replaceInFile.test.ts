// @vitest-environment node
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import ExcelJS from 'exceljs'
import JSZip from 'jszip'
import { describe, expect, it } from 'vitest'
import { parseCsv } from '../../exchange/csv'
import { importLinkConvert } from '../../exchange/importers'
import { parseExcelToStructuredData } from '../../exchange/xlsx'
import { replaceLinksInImportedFile, type FileSaver, type ImportedFileRecord } from './replaceInFile'
import type { ConvertedRow } from './replaceLinks'

const OLD = 'https://pan.quark.cn/s/old111'
const NEW = 'https://pan.quark.cn/s/new999'
const FAILED = 'https://pan.quark.cn/s/bad222'
const rows: ConvertedRow[] = [
  { name: OLD, originalUrl: OLD, newName: NEW, status: 'success' },
  { name: FAILED, originalUrl: FAILED, newName: '', status: 'error', error: '转存失败: 容量不足' },
]

function harness() {
  const saved: { kind: string; name: string; content?: string; data?: Uint8Array; fileType: string }[] = []
  const lines: string[] = []
  const toasts: string[] = []
  const exporter: FileSaver = {
    async exportFile({ defaultFileName, content, fileType }) {
      saved.push({ kind: 'text', name: defaultFileName, content, fileType })
      return { success: true, filePath: '/tmp/x' }
    },
    async saveBinaryFileWithDialog({ defaultFileName, data, fileType }) {
      saved.push({ kind: 'bytes', name: defaultFileName, data, fileType })
      return { success: true, filePath: '/tmp/x.xlsx' }
    },
  }
  const notify = { success: (m: string) => toasts.push(`ok:${m}`), warning: (m: string) => toasts.push(`warn:${m}`), error: (m: string) => toasts.push(`err:${m}`) }
  return { saved, lines, toasts, deps: { addLog: (m: string) => lines.push(m), notify, exporter } }
}

const record = (extension: string, content: string, extra: Partial<ImportedFileRecord> = {}): ImportedFileRecord => ({
  fileName: `链接.${extension}`,
  fileExtension: extension,
  originalContent: content,
  isImported: true,
  ...extra,
})

describe('replace in the imported file', () => {
  it.each([
    ['no imported file', null, rows, '没有导入的文件信息'],
    ['no rows', record('txt', OLD), [], '没有转换结果，请先执行链接转换'],
    ['no converted link', record('txt', OLD), [rows[1]], '没有成功转换的链接'],
  ])('warns about %s and saves nothing', async (_case, file, given, warning) => {
    const h = harness()
    expect(await replaceLinksInImportedFile(file, given, h.deps)).toEqual({ success: false, error: warning })
    expect(h.toasts).toEqual([`warn:${warning}`])
    expect(h.saved).toEqual([])
  })

  it.each([
    ['txt', `一 ${OLD}\n二 ${OLD}`, {}, 'txt', `一 ${NEW}\n二 ${NEW}`],
    ['json', JSON.stringify({ links: [OLD] }), {}, 'json', JSON.stringify({ links: [NEW] })],
    ['xlsx', JSON.stringify({ headers: ['原始链接', '备注'], rows: [[OLD], [FAILED, '']] }), { rows: [{}, {}] }, 'xlsx', `原始链接,备注\n${NEW},\n${FAILED},转存失败: 容量不足`],
    ['xlsx', `名称,分享链接\n电影,${OLD}`, {}, 'xlsx', `名称,分享链接\n电影,${NEW}`],
  ])('saves a %s file with its links replaced', async (extension, content, extra, fileType, written) => {
    const h = harness()
    expect(await replaceLinksInImportedFile(record(extension, content, extra), rows, h.deps)).toEqual({ success: true, replaced: 1, unwritten: [], partial: [] })
    expect(h.saved).toEqual([{ kind: 'text', name: '链接_替换后', content: written, fileType }])
    expect(h.lines.at(-1)).toBe('文件替换完成，已替换 1 个链接')
    expect(h.toasts).toEqual(['ok:文件替换完成！已替换 1 个链接'])
  })

  it('edits an imported workbook in place; without a 备注 header the remark goes into the fourth column', async () => {
    const workbook = new ExcelJS.Workbook()
    const sheet = workbook.addWorksheet('导入')
    sheet.addRow(['序号', '原始链接', '重命名'])
    sheet.addRow([1, OLD, 'A'])
    sheet.addRow([2, FAILED, 'B'])
    const bytes = new Uint8Array(await workbook.xlsx.writeBuffer())
    const file = { arrayBuffer: async () => bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer }
    const h = harness()
    expect(await replaceLinksInImportedFile(record('xlsx', '', { originalFile: file }), rows, h.deps)).toEqual({ success: true, replaced: 1, unwritten: [], partial: [] })
    expect(h.saved.map((entry) => [entry.kind, entry.name, entry.fileType])).toEqual([['bytes', '链接_替换后', 'xlsx']])
    const back = new ExcelJS.Workbook()
    await back.xlsx.load(Buffer.from(h.saved[0].data!) as never)
    const out = back.getWorksheet('导入')!
    expect([out.getCell('B2').value, out.getCell('C2').value, out.getCell('D2').value]).toEqual([NEW, 'A', null])
    expect([out.getCell('B3').value, out.getCell('D3').value]).toEqual([FAILED, '转存失败: 容量不足'])
  })

  it('replaces whole links only, keeps the "<link> <code>" form, and counts the links it really replaced', async () => {
    const converted: ConvertedRow[] = [
      ...rows,
      { name: `${FAILED} ab12`, originalUrl: `${FAILED} ab12`, newName: 'https://pan.quark.cn/s/new777', thirdColumn: 'cd34', status: 'success' },
      { name: 'https://pan.quark.cn/s/absent', originalUrl: 'https://pan.quark.cn/s/absent', newName: NEW, status: 'success' },
    ]
    const h = harness()
    const content = `${OLD}22 和 ${OLD}\n${FAILED} ab12`
    expect(await replaceLinksInImportedFile(record('txt', content), converted, h.deps)).toEqual({ success: true, replaced: 2, unwritten: ['https://pan.quark.cn/s/absent'], partial: [] })
    expect(h.saved[0].content).toBe(`${OLD}22 和 ${NEW}\nhttps://pan.quark.cn/s/new777 cd34`)
    // The converted row whose old link the file does not hold is named.
    expect(h.toasts).toEqual(['ok:文件替换完成！已替换 2 个链接', 'warn:1 个已转换的链接未能写回文件：https://pan.quark.cn/s/absent'])
    expect(h.lines).toContain('未能写回文件：https://pan.quark.cn/s/absent')
  })

  it('retargets a rewritten cell’s hyperlink and puts remarks into a new 备注 column, never over data', async () => {
    const workbook = new ExcelJS.Workbook()
    const sheet = workbook.addWorksheet('导入')
    sheet.addRow(['序号', '原始链接', '重命名', '大小', '分类'])
    sheet.addRow([1, { text: OLD, hyperlink: OLD }, 'A', '1 GB', '电影'])
    sheet.addRow([2, FAILED, 'B', '2 GB', '剧集'])
    const bytes = new Uint8Array(await workbook.xlsx.writeBuffer())
    const file = { arrayBuffer: async () => bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer }
    const h = harness()
    expect(await replaceLinksInImportedFile(record('xlsx', '', { originalFile: file }), rows, h.deps)).toEqual({ success: true, replaced: 1, unwritten: [], partial: [] })
    const back = new ExcelJS.Workbook()
    await back.xlsx.load(Buffer.from(h.saved[0].data!) as never)
    const out = back.getWorksheet('导入')!
    expect(out.getCell('B2').hyperlink).toBe(NEW)
    expect(out.getCell('B2').text).toBe(NEW)
    expect([out.getCell('D3').value, out.getCell('E3').value, out.getCell('F3').value, out.getCell('F1').value]).toEqual(['2 GB', '剧集', '转存失败: 容量不足', '备注'])
  })

  it.each([
    ['a byte-order mark and CR LF', '\uFEFF', '\r\n'],
    ['a byte-order mark and LF', '\uFEFF', '\n'],
    ['no mark and CR LF', '', '\r\n'],
  ])('keeps the picked CSV file\'s %s', async (_case, mark, end) => {
    const text = `${mark}序号,原始链接,重命名${end}1,${OLD},甲${end}2,${FAILED},乙${end}`
    const bytes = new TextEncoder().encode(text)
    const picked = new Blob([bytes])
    const h = harness()
    // The importer's text lost the mark, as a browser's File.text() does.
    const imported = await picked.text()
    expect(await replaceLinksInImportedFile(record('csv', imported, { originalFile: picked, rows: [{}, {}] }), rows, h.deps)).toEqual({ success: true, replaced: 1, unwritten: [], partial: [] })
    expect(h.saved[0].content).toBe(text.replace(OLD, NEW))
  })

  it('imports a cell of two links as two rows, writes each back with its own code, and names a cell it could not write back whole', async () => {
    const A = 'https://pan.quark.cn/s/aaa111'
    const B = 'https://pan.quark.cn/s/bbb222'
    const cell = `第一部：${A} 提取码：q21a 第二部：${B} 提取码：q21b`
    const csv = `原始链接,转存路径,重命名,备注\n"${cell}",,新名,\n`
    const imported = importLinkConvert(csv, 'csv')
    // Each link is its own row with its own code; the new name goes with the first.
    expect(imported.rows.map((row) => [row.originalUrl, row.renameTo])).toEqual([
      [`${A} 提取码：q21a`, '新名'],
      [`${B} 提取码：q21b`, undefined],
    ])
    const both: ConvertedRow[] = [
      { name: imported.rows[0].originalUrl, originalUrl: imported.rows[0].originalUrl, newName: NEW, thirdColumn: 'NA21', status: 'success' },
      { name: imported.rows[1].originalUrl, originalUrl: imported.rows[1].originalUrl, newName: 'https://pan.quark.cn/s/new888', thirdColumn: 'NB21', status: 'success' },
    ]
    const h = harness()
    const file = record('csv', csv, { originalFile: new Blob([csv]), rows: imported.rows })
    expect(await replaceLinksInImportedFile(file, both, h.deps)).toEqual({ success: true, replaced: 2, unwritten: [], partial: [] })
    expect(parseCsv(h.saved[0].content!)[1][0]).toBe(`第一部：${NEW} 提取码：NA21 第二部：https://pan.quark.cn/s/new888 提取码：NB21`)
    // The second link failed: the cell keeps someone else's share beside the new one, and is named.
    const failed: ConvertedRow[] = [both[0], { ...both[1], newName: '', status: 'error', error: '转存失败' }]
    const g = harness()
    expect(await replaceLinksInImportedFile(file, failed, g.deps)).toEqual({ success: true, replaced: 1, unwritten: [], partial: [cell] })
    expect(g.toasts).toContain(`warn:1 个单元格的链接未能全部写回文件：${cell}`)
  })

  it('reports a cancelled save as a failure', async () => {
    const h = harness()
    h.deps.exporter.exportFile = async () => ({ success: false, error: '用户取消了保存操作' })
    expect(await replaceLinksInImportedFile(record('txt', OLD), rows, h.deps)).toEqual({ success: false, error: '用户取消了保存操作' })
    expect(h.toasts).toEqual(['err:文件替换失败：用户取消了保存操作'])
  })
})

describe('conversion tables saved by LibreOffice (and the page’s JSON template)', () => {
  const fixtures = join(__dirname, '..', '..', '..', 'e2e', 'fixtures')
  const newLink = (index: number) => `https://pan.quark.cn/s/fresh${index}x`
  const code = (index: number) => (index === 0 ? '' : `n${String(index).padStart(3, '0')}`)
  // What each fixture cell becomes with the new links and codes of its rows (`at(n)`: the cell's n-th row); the link alone gets a share without a code.
  type Row = { l: string; c: string }
  const WRITTEN: ((first: Row, second: Row) => string)[] = [
    ({ l }) => l,
    ({ l, c }) => `${l}?pwd=${c}`,
    ({ l, c }) => `${l} ${c}`,
    ({ l, c }) => `${l} 提取码: ${c}`,
    ({ l, c }) => `资源 ${l}，密码：${c}`,
    ({ l, c }) => `${l}（提取码：${c}）`,
    ({ l, c }) => `提取码：${c} ${l}`,
    ({ l, c }) => `${l}?pwd=${c}`,
    ({ l, c }) => `链接：${l} 密码：${c} 复制这段内容后打开App`,
    ({ l, c }) => `《电影》 "热门" ${l} 提取码：${c}`,
    ({ l, c }) => `${l}\n提取码：${c}`,
    ({ l, c }) => `下载：${l}。提取码：${c}。`,
    ({ l, c }) => `（${l}）提取码：${c}`,
    ({ l, c }) => `${l}#/list/share 提取码：${c}`,
    // Two links in one cell: two rows, each written back with its own code.
    (a, b) => `第一部：${a.l} 提取码：${a.c} 第二部：${b.l} 提取码：${b.c}`,
  ]
  const ROWS = WRITTEN.length + 1
  const at = (index: number): Row => ({ l: newLink(index), c: code(index) })
  const cellsWritten = () => WRITTEN.map((form, index) => form(at(index), at(index + 1)))

  async function converted(kind: 'csv' | 'xlsx' | 'json'): Promise<{ file: ImportedFileRecord; rows: ConvertedRow[] }> {
    const name = kind === 'json' ? 'link-convert.json' : `link-convert.libreoffice.${kind}`
    const bytes = readFileSync(join(fixtures, name))
    const picked = new Blob([bytes])
    const sheet = kind === 'xlsx' ? await parseExcelToStructuredData(new Uint8Array(bytes)) : undefined
    // The importer's text: the file's, or a workbook's first sheet as {headers, rows}.
    const content = sheet ? JSON.stringify({ headers: sheet.headers, rows: sheet.rows }) : await picked.text()
    const imported = importLinkConvert(content, kind)
    expect(imported.rows).toHaveLength(ROWS)
    const rows = imported.rows.map((row, index) => ({ name: row.originalUrl, originalUrl: row.originalUrl, newName: newLink(index), thirdColumn: code(index) || '-', status: 'success' }))
    return { file: record(kind, content, { fileName: name, originalFile: picked, rows: imported.rows }), rows }
  }

  it.each(['csv', 'json'] as const)('writes every row of the %s file back in its own form, fields and escapes kept', async (kind) => {
    const { file, rows } = await converted(kind)
    const h = harness()
    expect(await replaceLinksInImportedFile(file, rows, h.deps)).toEqual({ success: true, replaced: ROWS, unwritten: [], partial: [] })
    const text = h.saved[0].content!
    const cells = kind === 'csv' ? parseCsv(text).slice(1).map((row) => row[0]) : (JSON.parse(text) as { rows: { originalUrl: string }[] }).rows.map((row) => row.originalUrl)
    expect(cells).toEqual(cellsWritten())
    const original = readFileSync(join(fixtures, kind === 'json' ? 'link-convert.json' : 'link-convert.libreoffice.csv'), 'utf8')
    if (kind === 'csv') {
      // LibreOffice's quoting stays: every text field quoted, quotes doubled, the header as it was.
      expect(text.split('\n')[0]).toBe(original.split('\n')[0])
      expect(text).toContain(`"《电影》 ""热门"" ${newLink(9)} 提取码：${code(9)}"`)
    } else {
      expect(text).toContain(`"《电影》 \\"热门\\" ${newLink(9)} 提取码：${code(9)}"`)
      expect(text).toContain(`"${newLink(10)}\\n提取码：${code(10)}"`)
      expect(text.replace(/fresh\d+x|QFORM\d+B?PLACE|n0\d\d|ab12|cd34|ef56|gh78|c7x7|c8x8|c9x9|k1k2|ab56|ab78|q18z|q19z|q20z|q21a|q21b|\?entry=sjss&pwd=|\?pwd=/g, '')).toBe(
        original.replace(/fresh\d+x|QFORM\d+B?PLACE|n0\d\d|ab12|cd34|ef56|gh78|c7x7|c8x8|c9x9|k1k2|ab56|ab78|q18z|q19z|q20z|q21a|q21b|\?entry=sjss&pwd=|\?pwd=/g, ''),
      )
    }
  })

  it('rewrites the workbook’s cells in their own form, each hyperlink opening the new link', async () => {
    const { file, rows } = await converted('xlsx')
    const h = harness()
    expect(await replaceLinksInImportedFile(file, rows, h.deps)).toEqual({ success: true, replaced: ROWS, unwritten: [], partial: [] })
    const back = new ExcelJS.Workbook()
    await back.xlsx.load(Buffer.from(h.saved[0].data!) as never)
    const sheet = back.worksheets[0]
    cellsWritten().forEach((written, index) => {
      const cell = sheet.getCell(index + 2, 1)
      expect(cell.text).toBe(written)
      expect(cell.hyperlink, cell.text).toBe(newLink(index))
    })
  })
})

describe('a workbook of every cell kind, saved by LibreOffice', () => {
  const fixture = join(__dirname, '..', '..', '..', 'e2e', 'fixtures', 'link-convert-kinds.libreoffice.xlsx')
  const fresh = (index: number) => ({ l: `https://pan.quark.cn/s/kind${index}x`, c: `k${index}n9` })

  it('reads a mixed-font hyperlink cell, a formula and shared strings, and writes each back in its own kind', async () => {
    const bytes = new Uint8Array(readFileSync(fixture))
    const sheet = await parseExcelToStructuredData(bytes)
    const imported = importLinkConvert(JSON.stringify({ headers: sheet.headers, rows: sheet.rows }), 'xlsx')
    const rows = imported.rows.map((row, index) => ({ name: row.originalUrl, originalUrl: row.originalUrl, newName: fresh(index).l, thirdColumn: fresh(index).c, status: 'success' }))
    const h = harness()
    const file = record('xlsx', '', { fileName: 'kinds.xlsx', originalFile: new Blob([bytes]), rows: imported.rows })
    expect(await replaceLinksInImportedFile(file, rows, h.deps)).toEqual({ success: true, replaced: 3, unwritten: [], partial: [] })
    const saved = h.saved[0].data!
    const back = new ExcelJS.Workbook()
    await back.xlsx.load(Buffer.from(saved) as never)
    const out = back.getWorksheet('链接')!
    const [a, b, c] = [fresh(0), fresh(1), fresh(2)]
    // The hyperlink cell keeps its runs and their fonts; its hyperlink opens the new share.
    const rich = out.getCell('A2').value as unknown as { text: { richText: { text: string; font?: { name?: string } }[] }; hyperlink: string }
    expect(rich.text.richText.map((run) => [run.text, run.font?.name])).toEqual([
      ['下载：', 'Noto Sans CJK SC'],
      [a.l, 'DejaVu Sans'],
      [' 提取码：', 'DejaVu Sans'],
      [a.c, 'Courier New'],
    ])
    expect(rich.hyperlink).toBe(a.l)
    // The formula stays a formula: its address and its text rewritten, its cached result the new text.
    const formula = out.getCell('A3').value as { formula: string; result: string }
    expect(formula).toEqual({ formula: `HYPERLINK("${b.l}","${b.l} 提取码：${b.c}")`, result: `${b.l} 提取码：${b.c}` })
    expect(out.getCell('A4').text).toBe(`${c.l}，提取码：${c.c}`)
    // The other sheet is the bytes it was, its own copy of a converted link too.
    const part = async (data: Uint8Array) => (await JSZip.loadAsync(data)).file('xl/worksheets/sheet2.xml')!.async('string')
    expect(await part(saved)).toBe(await part(bytes))
  })
})
