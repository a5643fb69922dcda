// The link-conversion page's "replace in file": the imported file saved
// again with every converted link replaced (and remarks written in), an
// imported workbook edited in place so its formatting survives.
import ExcelJS from 'exceljs'
import { rebuildExcelFromCSV, rebuildLinkConvertTableFromCSV, rebuildLinkConvertTableFromStructured, type StructuredTable } from './excelRebuilder'
import { SAVE_CANCELLED, exportFile, saveBinaryFileWithDialog, type ExportFileType } from '../../exchange/saveFile'
import { buildReplacementMaps, replaceWholeLinks, rewriteConverted, type ConvertedRow, type ReplacementMaps } from './replaceLinks'
import { linkParts } from '../../drives/common/linkParts'
import { workbookCellText } from '../../exchange/xlsx'
import { replaceXlsxCellsInPlace, type InPlaceRow } from './xlsxXmlInPlaceReplacer'
import { replaceCsvFields, replaceJsonStrings } from './fileFields'
import { messageOf } from '../../bridge/errors'

export interface ImportedFileRecord {
  fileName: string
  fileExtension: string
  /** The importer's text form of the file. */
  originalContent: string
  /** The picked file, when the import kept it. */
  originalFile?: Blob | { arrayBuffer(): Promise<ArrayBuffer> } | null
  isImported?: boolean
  /** The imported table rows, when the import was a table. */
  rows?: unknown[]
}

export interface ReplaceFileDeps {
  addLog(message: string, level?: 'info' | 'success' | 'warning' | 'error'): void
  notify: { success(message: string): unknown; warning(message: string): unknown; error(message: string): unknown }
  /** The save helpers; the exchange module's by default. */
  exporter?: FileSaver
}

export interface FileSaver {
  exportFile: typeof exportFile
  saveBinaryFileWithDialog: typeof saveBinaryFileWithDialog
}

const DIALOG_SAVER: FileSaver = { exportFile, saveBinaryFileWithDialog }

/**
 * `unwritten`: the old links of converted rows that were found nowhere in
 * the file; `partial`: the cells (as they were) that still hold a share
 * link no row converted beside one that was written back.
 */
export type ReplaceFileAnswer = { success: true; replaced: number; unwritten: string[]; partial: string[] } | { success: false; error: string }

/** What a replacement found: the keys of the converted links written back, and the cells not written back whole. */
interface Tally {
  found: Set<string>
  partial: string[]
}

const LINK_HEADERS = ['原始链接', '原链接', '链接', '分享链接', 'originalurl', 'url', 'shareurl']


function stem(fileName: string): string {
  const dot = fileName.lastIndexOf('.')
  return dot > 0 ? fileName.slice(0, dot) : fileName
}

/**
 * The imported file's text as it stands on disk: the picked file's bytes
 * with a leading byte-order mark kept and line ends untouched, else the
 * importer's text.
 */
async function fileText(record: ImportedFileRecord): Promise<string> {
  if (!record.originalFile) return record.originalContent
  return new TextDecoder('utf-8', { ignoreBOM: true }).decode(await record.originalFile.arrayBuffer())
}

function replaceEverywhere(content: string, linkMap: ReadonlyMap<string, string>, replaced: Set<string>): string {
  const result = replaceWholeLinks(content, linkMap)
  for (const original of result.replaced) replaced.add(original)
  return result.text
}

/** One cell's (or field's) text with its converted links rewritten; a cell left holding an old link beside a new one is noted. */
function rewriteCell(value: string, maps: ReplacementMaps, tally: Tally): { text: string; edits: { start: number; end: number; text: string }[]; target?: string; keys: string[] } {
  const result = rewriteConverted(value, maps.rewrites, tally.found)
  if (result.rewritten.length > 0 && result.rewritten.length < result.parts.length) tally.partial.push(value)
  const first = result.rewritten[0]
  return { text: result.text, edits: result.edits, target: first ? maps.rewrites.get(first.key)?.link : undefined, keys: result.parts.map((part) => part.key) }
}

/**
 * An imported text file with its old links replaced: CSV field by field and
 * JSON string by string as the formats read them (so a cell written with
 * doubled quotes or escapes is found), anything else as plain text.
 */
function replaceInText(content: string, extension: string, maps: ReplacementMaps, tally: Tally): string {
  const inField = (value: string) => rewriteCell(value, maps, tally).text
  if (extension === 'csv') return replaceCsvFields(content, inField)
  if (extension === 'json') return replaceJsonStrings(content, inField)
  return rewriteConverted(content, maps.rewrites, tally.found).text
}

/**
 * The imported workbook with its link and remark cells rewritten in place;
 * `tally` collects the links written back. Every cell is read as its text
 * whatever its kind (`workbookCellText`). Without a 备注 header the remarks
 * go into a new "备注" column after the last one.
 */
export async function replaceInWorkbook(bytes: ArrayBuffer | Uint8Array, maps: ReplacementMaps, tally: Tally = { found: new Set(), partial: [] }): Promise<Uint8Array> {
  const workbook = new ExcelJS.Workbook()
  await workbook.xlsx.load(bytes as ArrayBuffer)
  const sheet = workbook.worksheets[0]
  if (!sheet) throw new Error('无法读取 xlsx: 工作表')
  const header = sheet.getRow(1)
  const names: string[] = []
  for (let column = 1; column <= Math.max(header.cellCount, 1); column++) names.push(workbookCellText(header.getCell(column).value).trim().toLowerCase())
  const linkAt = LINK_HEADERS.map((name) => names.indexOf(name)).find((at) => at >= 0) ?? 0
  let remarkAt = names.findIndex((name) => name.startsWith('备注'))
  if (remarkAt < 0) remarkAt = names.findIndex((name) => name.includes('备注'))
  const newRemarkColumn = remarkAt < 0
  if (newRemarkColumn) remarkAt = Math.max(sheet.columnCount, names.filter((name) => name !== '').length)
  const rows: InPlaceRow[] = []
  for (let number = 2; number <= sheet.rowCount; number++) {
    const text = workbookCellText(sheet.getRow(number).getCell(linkAt + 1).value)
    if (!text.trim()) continue
    const cell = rewriteCell(text, maps, tally)
    const remarks = [...new Set(cell.keys.map((key) => maps.remarksByLink.get(key)).filter((remark): remark is string => remark !== undefined))]
    const changed = cell.text !== text
    if (!changed && remarks.length === 0) continue
    rows.push({ rowIndex1: number, ...(changed ? { text: cell.text, edits: cell.edits, target: cell.target } : {}), ...(remarks.length > 0 ? { remark: remarks.join('；') } : {}) })
  }
  const remarked = rows.some((row) => row.remark !== undefined)
  return replaceXlsxCellsInPlace({
    originalXlsxBytes: bytes,
    sheetName: sheet.name,
    headerRowIndex1: 1,
    originalUrlColIndex1: linkAt + 1,
    remarkColIndex1: remarkAt + 1,
    ...(newRemarkColumn && remarked ? { remarkHeader: '备注' } : {}),
    rows,
    rewrite: (text) => rewriteConverted(text, maps.rewrites).text,
  })
}

function rebuildTable(record: ImportedFileRecord, maps: ReplacementMaps, replaced: Set<string>): string {
  if (!Array.isArray(record.rows) || record.rows.length === 0) return rebuildExcelFromCSV(record.originalContent, maps.linkMap, replaced)
  let table: StructuredTable | null = null
  try {
    const parsed = JSON.parse(record.originalContent) as Partial<StructuredTable>
    if (Array.isArray(parsed.headers) && Array.isArray(parsed.rows)) table = parsed as StructuredTable
  } catch {
    table = null
  }
  return table
    ? rebuildLinkConvertTableFromStructured(table, maps.linkMap, maps.remarkMap, replaced)
    : rebuildLinkConvertTableFromCSV(record.originalContent, maps.linkMap, maps.remarkMap, replaced)
}

export async function replaceLinksInImportedFile(
  record: ImportedFileRecord | null | undefined,
  rows: readonly ConvertedRow[],
  deps: ReplaceFileDeps,
): Promise<ReplaceFileAnswer> {
  const refuse = (message: string): ReplaceFileAnswer => {
    deps.notify.warning(message)
    return { success: false, error: message }
  }
  if (!record) return refuse('没有导入的文件信息')
  if (rows.length === 0) return refuse('没有转换结果，请先执行链接转换')
  const maps = buildReplacementMaps(rows)
  if (maps.linkMap.size === 0) return refuse('没有成功转换的链接')
  const exporter = deps.exporter ?? DIALOG_SAVER
  const extension = record.fileExtension.replace(/^\./, '').toLowerCase()
  // The converted links actually found and written back, for the count shown.
  const tally: Tally = { found: new Set(), partial: [] }

  try {
    if (extension === 'xlsx' && record.originalFile) {
      const bytes = await replaceInWorkbook(await record.originalFile.arrayBuffer(), maps, tally)
      const saved = await exporter.saveBinaryFileWithDialog({ defaultFileName: `${stem(record.fileName)}_替换后`, data: bytes, fileType: 'xlsx' })
      if (!saved.success) throw new Error(saved.error || '文件保存失败')
    } else {
      let content: string
      if (extension === 'xlsx') {
        const replaced = new Set<string>()
        try {
          content = rebuildTable(record, maps, replaced)
          deps.addLog('Excel表格结构已重建，保持原始格式', 'info')
        } catch {
          deps.addLog('Excel重建失败，使用简单替换方式', 'warning')
          replaced.clear()
          content = replaceEverywhere(record.originalContent, maps.linkMap, replaced)
        }
        for (const original of replaced) {
          const key = linkParts(original)[0]?.key
          if (key) tally.found.add(key)
        }
      } else content = replaceInText(await fileText(record), extension, maps, tally)
      const fileType: ExportFileType = extension === 'json' || extension === 'csv' || extension === 'xlsx' ? extension : 'txt'
      const saved = await exporter.exportFile({ defaultFileName: `${stem(record.fileName)}_替换后`, content, fileType })
      if (!saved.success) throw new Error(saved.error === SAVE_CANCELLED ? saved.error : '文件保存失败')
    }
  } catch (error) {
    const message = messageOf(error)
    deps.addLog(`文件替换失败：${message}`, 'error')
    deps.notify.error(`文件替换失败：${message}`)
    return { success: false, error: message }
  }
  const replaced = tally.found.size
  deps.addLog(`文件替换完成，已替换 ${replaced} 个链接`, 'success')
  deps.notify.success(`文件替换完成！已替换 ${replaced} 个链接`)
  // A converted row whose old link the file does not hold keeps someone else's share there: name it.
  const unwritten = [...maps.linkMap.keys()].filter((original) => {
    const key = linkParts(original)[0]?.key
    return key === undefined || !tally.found.has(key)
  })
  for (const original of unwritten) deps.addLog(`未能写回文件：${original}`, 'warning')
  if (unwritten.length > 0) deps.notify.warning(`${unwritten.length} 个已转换的链接未能写回文件：${unwritten.join('、')}`)
  // So does a cell holding a link that was not converted beside one that was.
  const partial = [...new Set(tally.partial)]
  for (const cell of partial) deps.addLog(`单元格的链接未能全部写回文件：${cell}`, 'warning')
  if (partial.length > 0) deps.notify.warning(`${partial.length} 个单元格的链接未能全部写回文件：${partial.join('、')}`)
  return { success: true, replaced, unwritten, partial }
}
