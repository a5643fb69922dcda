// Writes new links (and remarks) into the cells of an existing workbook by
// editing its worksheet XML, so every other part of the file — styles,
// widths, formulas, other sheets — stays exactly as it was.
import { XMLBuilder, XMLParser } from 'fast-xml-parser'
import JSZip from 'jszip'
import { columnLetter } from '../exchange/xlsx'

export interface InPlaceRow {
  /** 1-based row number in the sheet. */
  rowIndex1: number
  /** The old link, the key of both maps. */
  originalUrl: string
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
  /** `targetMap`: old link → the hyperlink target of its rewritten cell (else the first address in the new text). */
  maps: { linkMap: ReadonlyMap<string, string>; remarkMap?: ReadonlyMap<string, string>; targetMap?: ReadonlyMap<string, string> }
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

/** Makes the cell `reference` of `row` an inline string holding `value`; a missing cell is added in column order. */
function writeInlineCell(row: XmlNode, reference: string, value: string): void {
  const cells = childrenOf(row)
  let cell = cells.find((node) => tagOf(node) === 'c' && attr(node, 'r') === reference)
  if (!cell) {
    cell = { c: [], [ATTRS]: { '@_r': reference } }
    const column = columnNumber(reference)
    const after = cells.findIndex((node) => tagOf(node) === 'c' && columnNumber(attr(node, 'r') ?? '') > column)
    if (after >= 0) cells.splice(after, 0, cell)
    else cells.push(cell)
  }
  const attributes = { ...((cell[ATTRS] as Record<string, unknown> | undefined) ?? {}), '@_t': 'inlineStr' }
  cell[ATTRS] = attributes
  const kept = childrenOf(cell).filter((node) => !['v', 'f', 'is'].includes(tagOf(node) ?? ''))
  kept.push({ is: [{ t: [{ '#text': encodeXml(value) }] }] })
  cell.c = kept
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
    const link = request.maps.linkMap.get(wanted.originalUrl)
    if (link) {
      writeInlineCell(row, `${linkColumn}${wanted.rowIndex1}`, link)
      linked.set(`${linkColumn}${wanted.rowIndex1}`, { text: link, target: request.maps.targetMap?.get(wanted.originalUrl) ?? firstAddress(link) })
    }
    const remark = remarkColumn ? request.maps.remarkMap?.get(wanted.originalUrl) : undefined
    if (remark) writeInlineCell(row, `${remarkColumn}${wanted.rowIndex1}`, remark)
  }
  await retargetHyperlinks(zip, resolvedPath, worksheet, linked)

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
