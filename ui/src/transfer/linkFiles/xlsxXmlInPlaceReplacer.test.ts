// @vitest-environment node
import ExcelJS from 'exceljs'
import JSZip from 'jszip'
import { describe, expect, it } from 'vitest'
import { replaceXlsxCellsInPlace } from './xlsxXmlInPlaceReplacer'

const OLD_A = 'https://pan.quark.cn/s/aaaa1111'
const OLD_B = 'https://pan.quark.cn/s/bbbb2222?pwd=ab12&x=1'
const NEW_A = 'https://pan.quark.cn/s/new0001'
const NEW_B = 'https://pan.quark.cn/s/new0002?a=1&b=<2>'

/** A small styled workbook: a link sheet (row 3 lacks its link cell) and a second sheet. */
async function fixture(): Promise<Uint8Array> {
  const workbook = new ExcelJS.Workbook()
  const sheet = workbook.addWorksheet('链接')
  sheet.columns = [{ width: 60 }, { width: 20 }, { width: 20 }, { width: 30 }]
  sheet.addRow(['原始链接', '转存路径', '重命名', '说明'])
  sheet.addRow([OLD_A, '/电影', '新名A', ''])
  sheet.getRow(3).getCell(2).value = '/剧集'
  sheet.addRow([OLD_B, '/其它', '', '旧备注'])
  sheet.getCell('A2').font = { bold: true, color: { argb: 'FFFF0000' } }
  sheet.getCell('C5').value = { formula: 'LEN(A2)' }
  workbook.addWorksheet('其它').addRow(['保持不变', 42])
  return new Uint8Array(await workbook.xlsx.writeBuffer())
}

async function entries(bytes: Uint8Array): Promise<Map<string, Uint8Array>> {
  const zip = await JSZip.loadAsync(bytes)
  const out = new Map<string, Uint8Array>()
  for (const name of Object.keys(zip.files)) if (!zip.files[name].dir) out.set(name, await zip.files[name].async('uint8array'))
  return out
}

describe('replaceXlsxCellsInPlace', () => {
  it('writes the new links and remarks, leaves every other part byte-identical, and reads back', async () => {
    const original = await fixture()
    const rows = [
      { rowIndex1: 2, text: NEW_A },
      { rowIndex1: 3, text: 'https://pan.quark.cn/s/new0003', remark: '转存失败: 容量不足' },
      { rowIndex1: 4, text: NEW_B },
      { rowIndex1: 9, text: NEW_A },
    ]
    const bytes = await replaceXlsxCellsInPlace({
      originalXlsxBytes: original,
      sheetName: '链接',
      headerRowIndex1: 1,
      originalUrlColIndex1: 1,
      remarkColIndex1: 4,
      rows,
    })

    const before = await entries(original)
    const after = await entries(bytes)
    expect([...after.keys()].sort()).toEqual([...before.keys()].sort())
    const changed = [...before].filter(([name, data]) => Buffer.compare(Buffer.from(data), Buffer.from(after.get(name)!)) !== 0).map(([name]) => name)
    // A shared-string cell stays one: its new text is a new shared item.
    expect(changed.sort()).toEqual(['xl/sharedStrings.xml', 'xl/worksheets/sheet1.xml'])

    const workbook = new ExcelJS.Workbook()
    await workbook.xlsx.load(Buffer.from(bytes) as never)
    const sheet = workbook.getWorksheet('链接')!
    expect(sheet.getCell('A2').value).toBe(NEW_A)
    expect(sheet.getCell('A2').font).toMatchObject({ bold: true })
    expect(sheet.getCell('A3').value).toBe('https://pan.quark.cn/s/new0003')
    expect(sheet.getCell('B3').value).toBe('/剧集')
    expect(sheet.getCell('D3').value).toBe('转存失败: 容量不足')
    expect(sheet.getCell('A4').value).toBe(NEW_B)
    expect(sheet.getCell('D4').value).toBe('旧备注')
    expect(sheet.getCell('C5').value).toMatchObject({ formula: 'LEN(A2)' })
    expect(workbook.getWorksheet('其它')!.getCell('B1').value).toBe(42)

    // The appended cell sits in column order within its row.
    const xml = await (await JSZip.loadAsync(bytes)).file('xl/worksheets/sheet1.xml')!.async('string')
    const row3 = /<row r="3"[^>]*>(.*?)<\/row>/.exec(xml)![1]
    expect([...row3.matchAll(/<c r="([A-Z]+)3"/g)].map((m) => m[1])).toEqual(['A', 'B', 'D'])
    expect(row3).toContain('t="inlineStr"')
  })

  it.each([
    ['a sheet name the workbook lacks', async () => fixture(), '无此表', '无法定位工作表: 无此表'],
    [
      'a zip that is no workbook',
      async () => {
        const zip = new JSZip()
        zip.file('hello.txt', 'x')
        return zip.generateAsync({ type: 'uint8array' })
      },
      '链接',
      '无法读取 xlsx: workbook.xml',
    ],
  ])('fails on %s', async (_case, bytes, sheetName, message) => {
    const request = { originalXlsxBytes: await bytes(), sheetName, headerRowIndex1: 1, originalUrlColIndex1: 1, rows: [] }
    await expect(replaceXlsxCellsInPlace(request)).rejects.toThrow(message)
  })
})
