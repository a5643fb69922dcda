// Writes new links (and remarks) into the cells of an existing workbook by
// editing its worksheet XML, so every other part of the file — styles,
// widths, formulas, other sheets — stays exactly as it was. A rewritten cell
// keeps its kind: a shared string stays one (a new entry, as another cell
// may share the old), rich text keeps its runs, a formula keeps its formula
// with its string constants rewritten and its cached result updated.
import { XMLBuilder, XMLParser } from 'fast-xml-parser'
import JSZip from 'jszip'
import { columnLetter } from '../../exchange/xlsx'

export interface InPlaceRow {
  /** 1-based row number in the sheet. */
  rowIndex1: number
  /** The link cell's new text; absent: the link cell stays as it is. */
  text?: string
  /** The changes from the cell's old text to `text`, in the old text's places (so rich text keeps its runs). */
  edits?: readonly { start: number; end: number; text: string }[]
  /** The hyperlink target of the rewritten cell; absent: the first address in the new text. */
  target?: string
  /** Written into the remark column. */
  remark?: string
}

export interface InPlaceRequest {
  originalXlsxBytes: Uint8Array | ArrayBuffer
  sheetName: string
  headerRowIndex1: number
  originalUrlColIndex1: number
  /** 0 or absent: no remarks are written. */
  remarkColIndex1?: number
  /** Written into the header row's remark cell (for a remark column the sheet did not have). */
  remarkHeader?: string
  rows: readonly InPlaceRow[]
  /** How a text constant of a rewritten formula is rewritten (HYPERLINK's address takes the row's target); absent: formulas become their new text. */
  rewrite?: (text: string) => string
}

// preserveOrder: a node is { tag: children[], ':@': attributes } or { '#text': value }.
type XmlNode = Record<string, unknown>
const ATTRS = ':@'

const PARSE_OPTIONS = {
  preserveOrder: true,
  ignoreAttributes: false,
  attributeNamePrefix: '@_',
  processEntities: false,
  trimValues: false,
  parseTagValue: false,
  parseAttributeValue: false,
  commentPropName: '#comment',
} as const

const BUILD_OPTIONS = {
  preserveOrder: true,
  ignoreAttributes: false,
  attributeNamePrefix: '@_',
  processEntities: false,
  suppressEmptyNode: true,
  suppressBooleanAttributes: false,
  format: false,
  commentPropName: '#comment',
} as const

function parse(xml: string): XmlNode[] {
  return new XMLParser(PARSE_OPTIONS).parse(xml) as XmlNode[]
}

function tagOf(node: XmlNode): string | undefined {
  return Object.keys(node).find((key) => key !== ATTRS)
}

function childrenOf(node: XmlNode): XmlNode[] {
  const tag = tagOf(node)
  const children = tag ? node[tag] : undefined
  return Array.isArray(children) ? (children as XmlNode[]) : []
}

function attr(node: XmlNode, name: string): string | undefined {
  const value = (node[ATTRS] as Record<string, unknown> | undefined)?.[`@_${name}`]
  return value === undefined ? undefined : String(value)
}

function find(nodes: XmlNode[], tag: string): XmlNode | undefined {
  return nodes.find((node) => tagOf(node) === tag)
}

function findAll(nodes: XmlNode[], tag: string): XmlNode[] {
  return nodes.filter((node) => tagOf(node) === tag)
}

function decodeXml(value: string): string {
  return value
    .replace(/&#x([0-9a-f]+);/gi, (_whole, hex: string) => String.fromCodePoint(parseInt(hex, 16)))
    .replace(/&#([0-9]+);/g, (_whole, decimal: string) => String.fromCodePoint(Number(decimal)))
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .replace(/&quot;/g, '"')
    .replace(/&apos;/g, "'")
    .replace(/&amp;/g, '&')
}

function encodeXml(value: string): string {
  return value.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;')
}

function columnNumber(reference: string): number {
  const letters = /^[A-Z]+/.exec(reference.toUpperCase())?.[0] ?? ''
  let n = 0
  for (const ch of letters) n = n * 26 + (ch.charCodeAt(0) - 64)
  return n
}

async function readPart(zip: JSZip, path: string, name: string): Promise<string> {
  const entry = zip.file(path)
  if (!entry) throw new Error(`无法读取 xlsx: ${name}`)
  return entry.async('string')
}

/** The cell `reference` of `row`; a missing cell is added in column order. */
function cellOf(row: XmlNode, reference: string): XmlNode {
  const cells = childrenOf(row)
  let cell = cells.find((node) => tagOf(node) === 'c' && attr(node, 'r') === reference)
  if (!cell) {
    cell = { c: [], [ATTRS]: { '@_r': reference } }
    const column = columnNumber(reference)
    const after = cells.findIndex((node) => tagOf(node) === 'c' && columnNumber(attr(node, 'r') ?? '') > column)
    if (after >= 0) cells.splice(after, 0, cell)
    else cells.push(cell)
  }
  return cell
}

function setKind(cell: XmlNode, kind: string): void {
  cell[ATTRS] = { ...((cell[ATTRS] as Record<string, unknown> | undefined) ?? {}), '@_t': kind }
}

/** The cell's children but its value, formula and inline string. */
const keptChildren = (cell: XmlNode) => childrenOf(cell).filter((node) => !['v', 'f', 'is'].includes(tagOf(node) ?? ''))

/** Makes the cell `reference` of `row` an inline string holding `value`. */
function writeInlineCell(row: XmlNode, reference: string, value: string): void {
  const cell = cellOf(row, reference)
  setKind(cell, 'inlineStr')
  cell.c = [...keptChildren(cell), { is: [textNode(value)] }]
}

function textNode(value: string): XmlNode {
  return { t: [{ '#text': encodeXml(value) }], [ATTRS]: { '@_xml:space': 'preserve' } }
}

/** One run of a string item: its properties node (absent for plain text) and its text. */
interface Run {
  props?: XmlNode
  text: string
}

const textOf = (node: XmlNode) => decodeXml(childrenOf(node).map((child) => String(child['#text'] ?? '')).join(''))

/** The runs of a string item (<si> or <is>): one plain run, or its rich-text runs. */
function runsOf(item: XmlNode): Run[] {
  const children = childrenOf(item)
  const rich = findAll(children, 'r')
  if (rich.length === 0) return [{ text: find(children, 't') ? textOf(find(children, 't')!) : '' }]
  return rich.map((run) => ({ props: find(childrenOf(run), 'rPr'), text: textOf(find(childrenOf(run), 't') ?? { t: [] }) }))
}

/** The runs with `edits` made: kept text stays in its run, new text goes into the run where its change starts. */
function editRuns(runs: readonly Run[], edits: readonly { start: number; end: number; text: string }[]): Run[] {
  const text = runs.map((run) => run.text).join('')
  const ends: number[] = []
  let offset = 0
  for (const run of runs) ends.push((offset += run.text.length))
  const runAt = (at: number) => {
    const index = ends.findIndex((end) => at < end)
    return index < 0 ? runs.length - 1 : index
  }
  const pieces = runs.map(() => '')
  let skipTo = 0
  let next = 0
  for (let at = 0; at <= text.length; at++) {
    const run = runAt(at)
    while (next < edits.length && edits[next].start === at) {
      pieces[run] += edits[next].text
      skipTo = Math.max(skipTo, edits[next].end)
      next++
    }
    if (at < text.length && at >= skipTo) pieces[run] += text[at]
  }
  const edited = runs.map((run, index) => ({ ...run, text: pieces[index] })).filter((run) => run.text !== '')
  return edited.length > 0 ? edited : [{ text: '' }]
}

/** The runs of a cell rewritten as `wanted` says; one plain run where its edits do not fit the runs. */
function editedRuns(runs: readonly Run[], wanted: InPlaceRow & { text: string }): Run[] {
  const edited = wanted.edits && runs.length > 0 ? editRuns(runs, wanted.edits) : []
  return edited.map((run) => run.text).join('') === wanted.text ? edited : [{ text: wanted.text }]
}

/** A string item (<si> or <is>) of runs: plain text for one plain run. */
function itemOf(runs: readonly Run[]): XmlNode[] {
  if (runs.length === 1 && !runs[0].props) return [textNode(runs[0].text)]
  return runs.map((run) => ({ r: [...(run.props ? [run.props] : []), textNode(run.text)] }))
}

/** The shared strings part: its parsed document and its list of items. */
interface SharedStrings {
  path: string
  document: XmlNode[]
  table: XmlNode
  items: XmlNode[]
  /** How many items the part held as read. */
  initial: number
}

/** A string constant of a formula ("…" with "" for a quote), each rewritten; HYPERLINK's address becomes `target`. */
function rewriteFormula(formula: string, rewrite: (text: string) => string, target: string): string {
  const hyperlink = /HYPERLINK\(\s*"/i.exec(formula)
  const addressAt = hyperlink ? hyperlink.index + hyperlink[0].length - 1 : -1
  return formula.replace(/"((?:[^"]|"")*)"/g, (whole, raw: string, at: number) => {
    const value = raw.replace(/""/g, '"')
    const next = at === addressAt && rewrite(value) !== value ? target : rewrite(value)
    return next === value ? whole : `"${next.replace(/"/g, '""')}"`
  })
}

/**
 * Writes a rewritten link cell in its own kind: a shared string as a new
 * shared entry, an inline string in place (rich runs kept in both), a
 * formula with its constants rewritten and its cached text, anything else
 * (a number, a missing cell) as an inline string.
 */
function writeLinkCell(row: XmlNode, reference: string, wanted: InPlaceRow & { text: string }, target: string, shared: SharedStrings | undefined, rewrite: InPlaceRequest['rewrite']): void {
  const cell = cellOf(row, reference)
  const kind = attr(cell, 't')
  const children = childrenOf(cell)
  const formula = find(children, 'f')
  if (formula && rewrite) {
    const source = decodeXml(childrenOf(formula).map((child) => String(child['#text'] ?? '')).join(''))
    const rewritten = rewriteFormula(source, rewrite, target)
    if (rewritten !== source) {
      formula.f = [{ '#text': encodeXml(rewritten) }]
      setKind(cell, 'str')
      cell.c = [...children.filter((node) => tagOf(node) !== 'v'), { v: [{ '#text': encodeXml(wanted.text) }] }]
      return
    }
  }
  if (kind === 's' && shared && !formula) {
    const index = Number(textOf(find(children, 'v') ?? { v: [] }))
    const old = shared.items[index]
    const item = { si: itemOf(editedRuns(old ? runsOf(old) : [], wanted)) }
    shared.items.push(item)
    childrenOf(shared.table).push(item)
    cell.c = [...keptChildren(cell), { v: [{ '#text': String(shared.items.length - 1) }] }]
    return
  }
  if (kind === 'inlineStr' && !formula) {
    const inline = find(children, 'is')
    cell.c = [...keptChildren(cell), { is: itemOf(editedRuns(inline ? runsOf(inline) : [], wanted)) }]
    return
  }
  writeInlineCell(row, reference, wanted.text)
}

async function sharedStringsOf(zip: JSZip, rels: XmlNode[]): Promise<SharedStrings | undefined> {
  const relation = findAll(childrenOf(find(rels, 'Relationships') ?? {}), 'Relationship').find((node) => (attr(node, 'Type') ?? '').endsWith('/sharedStrings'))
  const target = relation ? attr(relation, 'Target') : undefined
  if (!target) return undefined
  const path = target.startsWith('/') ? target.slice(1) : `xl/${target}`
  const entry = zip.file(path)
  if (!entry) return undefined
  const document = parse(await entry.async('string'))
  const table = find(document, 'sst')
  if (!table) return undefined
  const items = findAll(childrenOf(table), 'si')
  return { path, document, table, items, initial: items.length }
}

export async function replaceXlsxCellsInPlace(request: InPlaceRequest): Promise<Uint8Array> {
  const zip = await JSZip.loadAsync(request.originalXlsxBytes)

  const workbook = parse(await readPart(zip, 'xl/workbook.xml', 'workbook.xml'))
  const sheets = findAll(childrenOf(find(childrenOf(find(workbook, 'workbook') ?? {}), 'sheets') ?? {}), 'sheet')
  const sheet = sheets.find((node) => decodeXml(attr(node, 'name') ?? '') === request.sheetName)
  if (!sheet) throw new Error(`无法定位工作表: ${request.sheetName}`)
  if (!attr(sheet, 'sheetId')) throw new Error('无法读取 sheetId')
  const relationId = attr(sheet, 'r:id')
  if (!relationId) throw new Error('无法读取工作表关系 r:id')

  const rels = parse(await readPart(zip, 'xl/_rels/workbook.xml.rels', 'workbook.xml.rels'))
  const relation = findAll(childrenOf(find(rels, 'Relationships') ?? {}), 'Relationship').find((node) => attr(node, 'Id') === relationId)
  const target = relation ? attr(relation, 'Target') : undefined
  if (!target) throw new Error('无法定位 worksheet 文件')
  const partPath = target.startsWith('/') ? `xl${target}` : `xl/${target}`
  // An absolute target already names the "/xl/…" part.
  const resolvedPath = target.startsWith('/xl/') ? target.slice(1) : partPath

  const worksheet = parse(await readPart(zip, resolvedPath, 'worksheet.xml'))
  const sheetData = find(childrenOf(find(worksheet, 'worksheet') ?? {}), 'sheetData')
  if (!sheetData) throw new Error('无法读取 worksheet.sheetData')
  const shared = await sharedStringsOf(zip, rels)

  const rowsByNumber = new Map<number, XmlNode>()
  for (const row of findAll(childrenOf(sheetData), 'row')) rowsByNumber.set(Number(attr(row, 'r')), row)

  const linkColumn = columnLetter(request.originalUrlColIndex1)
  const remarkColumn = request.remarkColIndex1 ? columnLetter(request.remarkColIndex1) : ''
  const header = rowsByNumber.get(request.headerRowIndex1)
  if (remarkColumn && request.remarkHeader && header) writeInlineCell(header, `${remarkColumn}${request.headerRowIndex1}`, request.remarkHeader)
  const linked = new Map<string, { text: string; target: string }>()
  for (const wanted of request.rows) {
    const row = rowsByNumber.get(wanted.rowIndex1)
    if (!row) continue
    if (wanted.text !== undefined) {
      const reference = `${linkColumn}${wanted.rowIndex1}`
      const address = wanted.target ?? firstAddress(wanted.text)
      writeLinkCell(row, reference, { ...wanted, text: wanted.text }, address, shared, request.rewrite)
      linked.set(reference, { text: wanted.text, target: address })
    }
    if (remarkColumn && wanted.remark) writeInlineCell(row, `${remarkColumn}${wanted.rowIndex1}`, wanted.remark)
  }
  await retargetHyperlinks(zip, resolvedPath, worksheet, linked)

  if (shared && shared.items.length > shared.initial) {
    // A rewritten cell moved to a new item: the uses ("count") stay, the items grow.
    shared.table[ATTRS] = { ...((shared.table[ATTRS] as Record<string, unknown> | undefined) ?? {}), '@_uniqueCount': String(shared.items.length) }
    zip.file(shared.path, new XMLBuilder(BUILD_OPTIONS).build(shared.document) as string)
  }
  zip.file(resolvedPath, new XMLBuilder(BUILD_OPTIONS).build(worksheet) as string)
  return zip.generateAsync({ type: 'uint8array', compression: 'DEFLATE' })
}

/** The first web address in a text, up to a blank, a bracket or a CJK punctuation mark. */
function firstAddress(text: string): string {
  return /https?:\/\/[^\s（）()【】[\]，,；;、。"'<>]+/.exec(text)?.[0] ?? text.trim()
}

/**
 * A rewritten cell that carries a hyperlink gets the new link as its target,
 * wherever the link stands in the cell's text, so a click opens the new
 * share, not the old one. Only the sheet's relations part changes besides.
 */
async function retargetHyperlinks(zip: JSZip, sheetPath: string, worksheet: XmlNode[], linked: ReadonlyMap<string, { text: string; target: string }>): Promise<void> {
  const hyperlinks = findAll(childrenOf(find(childrenOf(find(worksheet, 'worksheet') ?? {}), 'hyperlinks') ?? {}), 'hyperlink')
  const targets = new Map<string, string>()
  for (const hyperlink of hyperlinks) {
    const cell = linked.get(attr(hyperlink, 'ref') ?? '')
    const id = attr(hyperlink, 'r:id')
    if (cell === undefined || !id) continue
    targets.set(id, cell.target)
    const attributes = hyperlink[ATTRS] as Record<string, unknown>
    if (attributes['@_display'] !== undefined) attributes['@_display'] = encodeXml(cell.text)
  }
  if (targets.size === 0) return
  const at = sheetPath.lastIndexOf('/')
  const relsPath = `${sheetPath.slice(0, at)}/_rels/${sheetPath.slice(at + 1)}.rels`
  const entry = zip.file(relsPath)
  if (!entry) return
  const rels = parse(await entry.async('string'))
  for (const relation of findAll(childrenOf(find(rels, 'Relationships') ?? {}), 'Relationship')) {
    const target = targets.get(attr(relation, 'Id') ?? '')
    if (target !== undefined) (relation[ATTRS] as Record<string, unknown>)['@_Target'] = encodeXml(target)
  }
  zip.file(relsPath, new XMLBuilder(BUILD_OPTIONS).build(rels) as string)
}
