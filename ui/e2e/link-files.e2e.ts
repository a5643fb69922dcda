// Link files in a real browser, as a user imports them: a link list saved by
// LibreOffice is read row by row on the batch transfer page (each link with
// its own row's code, the shares then saved into the fake drive), and a
// link-conversion table (CSV and XLSX) gets its new links written in the form
// of the old ones, each with the code that opens the new share. Against the
// built core, with the drive served from ui/fakes/quark on loopback; save
// dialogs are answered by intercepting the page's dialog calls.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import ExcelJS from 'exceljs'
import JSZip from 'jszip'
import type { Page } from 'playwright-core'
import { afterAll, beforeAll, expect, test } from 'vitest'
import { parseCsv } from '../src/exchange/csv'
import { workbookCellText } from '../src/exchange/xlsx'
import { answerSaves, shotDir, useFakeQuarkSession } from './harness'

const USER = 'e2e-user'
const RECIPIENT = 'e2e-recipient'
const session = useFakeQuarkSession(USER)
let folder = ''

beforeAll(async () => {
  folder = mkdtempSync(join(tmpdir(), 'lumdra-link-files-'))
  await session.fake.control({ op: 'addUser', pus: RECIPIENT })
})
afterAll(() => {
  if (folder) rmSync(folder, { recursive: true, force: true })
})

async function addShare(title: string, passcode?: string): Promise<string> {
  const share = await session.fake.control<{ shareUrl: string }>({ op: 'addShare', title, passcode, items: [{ name: title, children: [{ name: `${title}.mkv`, size: 10 }] }] })
  return share.shareUrl
}

const toasts = (page: Page) => page.locator('.floating-message__text').allTextContents()
const statuses = (page: Page) => page.locator('.task-list__row .task-list__status-text').allTextContents()
const https = (link: string) => link.replace(/^http:/, 'https:')

/** Whether someone else opens the share with this link and code (the drive's share token call). */
async function opens(link: string, code: string): Promise<boolean> {
  const id = /\/s\/([A-Za-z0-9]+)/.exec(link)?.[1] ?? ''
  const reply = await fetch(`${session.fake.roles.quark_share_api}/1/clouddrive/share/sharepage/token`, {
    method: 'POST',
    headers: { cookie: `__pus=${RECIPIENT}`, 'content-type': 'application/json' },
    body: JSON.stringify({ pwd_id: id, passcode: code }),
  })
  return reply.ok
}

test('a link list saved by LibreOffice imports row by row on the batch transfer page, and every share saves', async () => {
  const plain = await addShare('电影甲')
  const second = await addShare('电影乙', 'ab12')
  const fourth = await addShare('剧集丁', 'ef56')
  // The fixture's links stand for the fake's shares: only the cell texts change.
  const zip = await JSZip.loadAsync(readFileSync(join(__dirname, 'fixtures', 'link-list.libreoffice.xlsx')))
  const strings = (await zip.file('xl/sharedStrings.xml')!.async('string'))
    .replace('https://pan.quark.cn/s/QUARK1PLACE', plain)
    .replace('https://pan.quark.cn/s/QUARK2PLACE', second)
    .replace('https://pan.quark.cn/s/QUARK4PLACE', fourth)
  zip.file('xl/sharedStrings.xml', strings)
  const file = join(folder, '转存链接.xlsx')
  writeFileSync(file, await zip.generateAsync({ type: 'nodebuffer' }))

  await session.fake.control({ op: 'addNodes', pus: USER, parent: '0', items: [{ name: '导入', children: [] }] })
  const { page, problems } = await session.open('/transfer', '.file-transfer')
  await page.locator('.file-transfer__box [data-test="picker"]').setInputFiles(file)
  const box = page.locator('.file-transfer__box textarea')
  // The workbook reader loads with the first workbook.
  await expect.poll(() => box.inputValue(), { timeout: 15_000 }).not.toBe('')
  expect((await box.inputValue()).split('\n')).toEqual([
    https(plain),
    `${https(second)} ab12`,
    `${https(fourth)} ef56`,
    'https://pan.baidu.com/s/1BAIDU3PLACE?pwd=cd34',
    'https://pan.baidu.com/s/1BAIDU5PLACE?pwd=gh78',
  ])
  // One toast for one import.
  await expect.poll(() => toasts(page)).toContain('成功导入 5 个链接')
  expect((await toasts(page)).filter((text) => text === '成功导入 5 个链接')).toHaveLength(1)

  // The Quark rows, as imported, open their shares: each saves into the drive.
  const quarkLines = (await box.inputValue()).split('\n').filter((line) => !line.includes('pan.baidu.com'))
  await box.fill(quarkLines.join('\n'))
  await page.locator('.folder-selector__path').fill('/导入')
  await page.locator('.action-button__execute').click()
  await expect.poll(() => statuses(page), { timeout: 60_000 }).toEqual(['转存完成', '转存完成', '转存完成'])
  await expect.poll(() => session.names('/导入'), { timeout: 10_000 }).toEqual(['剧集丁', '电影乙', '电影甲'].sort())
  expect(problems).toEqual([])
  await page.close()
}, 120_000)

test('long Baidu "share/init" links of a list saved by LibreOffice import as their short links, the code kept', async () => {
  const { page, problems } = await session.open('/transfer', '.file-transfer')
  // No Baidu fake here: the page reads links on the real Baidu web host, as the list has them.
  const host = 'pan.baidu.com'
  await page.locator('.file-transfer__box [data-test="picker"]').setInputFiles(join(__dirname, 'fixtures', 'link-list-long.libreoffice.csv'))
  const box = page.locator('.file-transfer__box textarea')
  await expect.poll(() => box.inputValue(), { timeout: 15_000 }).not.toBe('')
  expect((await box.inputValue()).split('\n')).toEqual([`https://${host}/s/1LongForm_1?pwd=k3m9`, `https://${host}/s/1LongForm-2`])
  await expect.poll(() => toasts(page)).toContain('成功导入 2 个链接')
  expect(problems).toEqual([])
  await page.close()
}, 60_000)

/**
 * Opens the link-conversion page, imports `file`, converts its rows into
 * `target` and saves the replaced file at `saved`; the page stays open.
 */
async function convertTable(file: string, target: string, saved: string, rows: number): Promise<{ page: Page; problems: string[] }> {
  const { page, problems } = await session.open('/link-convert', '.link-convert')
  // Tall enough for every row of the list to be drawn.
  await page.setViewportSize({ width: 1200, height: 2000 })
  await answerSaves(page, [saved])
  await page.locator('.folder-selector__path').fill(target)
  await page.locator('.link-convert__box [data-test="picker"]').setInputFiles(file)
  await expect.poll(() => page.locator('.link-convert__box textarea').inputValue(), { timeout: 15_000 }).not.toBe('')
  await page.locator('.action-button__execute').click()
  await expect.poll(() => statuses(page), { timeout: 90_000 }).toEqual(Array(rows).fill('转换完成'))
  await page.getByRole('button', { name: '导出结果' }).click()
  await page.getByText('下载替换后文件').click()
  await expect.poll(() => toasts(page), { timeout: 15_000 }).toContain(`文件替换完成！已替换 ${rows} 个链接`)
  return { page, problems }
}

// Each form the conversion table accepts, with the old code where the form has one.
const FORMS = [
  { form: 'the link alone', cell: (link: string) => link, code: undefined, written: /^(\S+)$/ },
  { form: '"?pwd="', cell: (link: string) => `${link}?pwd=ab12`, code: 'ab12', written: /^(\S+)\?pwd=([A-Za-z0-9]+)$/ },
  { form: '"<link> <code>"', cell: (link: string) => `${link} cd34`, code: 'cd34', written: /^(\S+) ([A-Za-z0-9]+)$/ },
  { form: '"<link> 提取码: <code>"', cell: (link: string) => `${link} 提取码: ef56`, code: 'ef56', written: /^(\S+) 提取码: ([A-Za-z0-9]+)$/ },
  { form: '"资源 <link>，密码：<code>"', cell: (link: string) => `资源 ${link}，密码：gh78`, code: 'gh78', written: /^资源 (\S+)，密码：([A-Za-z0-9]+)$/ },
] as const

async function conversionTable(kind: 'csv' | 'xlsx'): Promise<{ file: string; olds: string[] }> {
  const olds = await Promise.all(FORMS.map((form, index) => addShare(`${kind}转换${index}`, form.code)))
  const rows = FORMS.map((form, index) => [form.cell(olds[index]), '', `${kind}新名${index}`, ''])
  const header = ['原始链接', '转存路径', '重命名', '备注']
  const file = join(folder, `转换表.${kind}`)
  if (kind === 'csv') {
    // A byte-order mark and CR LF, as Excel on Windows writes them.
    writeFileSync(file, `\uFEFF${[header, ...rows].map((cells) => cells.map((cell) => `"${cell}"`).join(',')).join('\r\n')}\r\n`)
  } else {
    const workbook = new ExcelJS.Workbook()
    const sheet = workbook.addWorksheet('链接')
    for (const row of [header, ...rows]) sheet.addRow(row)
    writeFileSync(file, Buffer.from(await workbook.xlsx.writeBuffer()))
  }
  return { file, olds }
}

async function savedCells(kind: 'csv' | 'xlsx', path: string): Promise<string[]> {
  if (kind === 'csv') {
    const bytes = readFileSync(path)
    // The file keeps the mark and the line ends it came with.
    expect([...bytes.subarray(0, 3)]).toEqual([0xef, 0xbb, 0xbf])
    const lines = bytes.toString('utf8').slice(1).split('\r\n').filter((line) => line !== '')
    expect(lines).toHaveLength(FORMS.length + 1)
    return lines.slice(1).map((line) => /^"([^"]*)"/.exec(line)?.[1] ?? line.split(',')[0])
  }
  const workbook = new ExcelJS.Workbook()
  await workbook.xlsx.load(readFileSync(path) as never)
  const sheet = workbook.worksheets[0]
  return FORMS.map((_form, index) => sheet.getCell(index + 2, 1).text)
}

test.each(['csv', 'xlsx'] as const)('a converted %s table holds each new link in its old form, with the code that opens it', async (kind) => {
  const { file, olds } = await conversionTable(kind)
  await session.fake.control({ op: 'addNodes', pus: USER, parent: '0', items: [{ name: `转换${kind}`, children: [] }] })
  // The page writes files the user picked, and only under the home folder.
  const saved = join(session.host.home, `转换表_替换后.${kind}`)
  const { page, problems } = await convertTable(file, `/转换${kind}`, saved, FORMS.length)
  const cells = await savedCells(kind, saved)
  FORMS.forEach((form, index) => {
    const written = form.written.exec(cells[index])
    expect(written, `${form.form}: ${cells[index]}`).not.toBeNull()
    expect(written![1]).not.toContain(/\/s\/([A-Za-z0-9]+)/.exec(olds[index])![1])
  })
  // Whoever gets the file opens each new share with the code written beside it.
  for (const [index, form] of FORMS.entries()) {
    const [, link, code = ''] = form.written.exec(cells[index])!
    expect(await opens(link, code), `${form.form}: ${cells[index]}`).toBe(true)
    if (form.code) expect(await opens(link, ''), `${form.form} needs its code`).toBe(false)
  }
  await page.screenshot({ path: join(shotDir, `link-files-${kind}.png`), fullPage: true })
  expect(problems).toEqual([])
  await page.close()
}, 120_000)

// Each form of the conversion tables LibreOffice saved (one row each, in
// fixture order) with the old share's code, and how its replaced cell reads.
const SAVED_FORMS = [
  { form: 'the link alone', code: undefined, written: /^(?<link>\S+)$/ },
  { form: '"?pwd="', code: 'ab12', written: /^(?<link>\S+)\?pwd=(?<code>[A-Za-z0-9]+)$/ },
  { form: '"<link> <code>"', code: 'cd34', written: /^(?<link>\S+) (?<code>[A-Za-z0-9]+)$/ },
  { form: '"<link> 提取码: <code>"', code: 'ef56', written: /^(?<link>\S+) 提取码: (?<code>[A-Za-z0-9]+)$/ },
  { form: '"资源 <link>，密码：<code>"', code: 'gh78', written: /^资源 (?<link>\S+)，密码：(?<code>[A-Za-z0-9]+)$/ },
  { form: '"<link>（提取码：<code>）"', code: 'c7x7', written: /^(?<link>\S+?)（提取码：(?<code>[A-Za-z0-9]+)）$/ },
  { form: '"提取码：<code> <link>"', code: 'c8x8', written: /^提取码：(?<code>[A-Za-z0-9]+) (?<link>\S+)$/ },
  { form: '"<link>?entry=…&pwd=<code>"', code: 'c9x9', written: /^(?<link>[^\s?]+)\?pwd=(?<code>[A-Za-z0-9]+)$/ },
  { form: '"链接：<link> 密码：<code> 复制这段内容"', code: 'k1k2', written: /^链接：(?<link>\S+) 密码：(?<code>[A-Za-z0-9]+) 复制这段内容后打开App$/ },
  { form: 'a cell with quotes', code: 'ab56', written: /^《电影》 "热门" (?<link>\S+) 提取码：(?<code>[A-Za-z0-9]+)$/ },
  { form: 'the code on the next line', code: 'ab78', written: /^(?<link>\S+)\n提取码：(?<code>[A-Za-z0-9]+)$/ },
  { form: '"下载：<link>。提取码：<code>。"', code: 'q18z', written: /^下载：(?<link>[^\s。]+)。提取码：(?<code>[A-Za-z0-9]+)。$/ },
  { form: '"（<link>）提取码：<code>"', code: 'q19z', written: /^（(?<link>[^\s）]+)）提取码：(?<code>[A-Za-z0-9]+)$/ },
  { form: '"<link>#/list/share 提取码：<code>"', code: 'q20z', written: /^(?<link>[^\s#]+)#\/list\/share 提取码：(?<code>[A-Za-z0-9]+)$/ },
  {
    form: 'two links in one cell',
    code: 'q21a',
    second: 'q21b',
    written: /^第一部：(?<link>\S+) 提取码：(?<code>[A-Za-z0-9]+) 第二部：(?<link2>\S+) 提取码：(?<code2>[A-Za-z0-9]+)$/,
  },
] as { form: string; code?: string; second?: string; written: RegExp }[]

/** The rows a table of the saved forms converts: one per link. */
const SAVED_ROWS = SAVED_FORMS.length + SAVED_FORMS.filter((form) => form.second).length

const PLACEHOLDER = /https:\/\/pan\.quark\.cn\/s\/QFORM(\d+)(B?)PLACE/g

/** A fixture with its placeholder links swapped for the fake's shares (a workbook in every part); `seconds`: the second link of a two-link cell. */
async function savedTable(kind: 'csv' | 'xlsx' | 'json'): Promise<{ file: string; olds: string[]; seconds: (string | undefined)[] }> {
  const olds = await Promise.all(SAVED_FORMS.map((form, index) => addShare(`LO${kind}转换${index}`, form.code)))
  const seconds = await Promise.all(SAVED_FORMS.map((form, index) => (form.second ? addShare(`LO${kind}转换${index}B`, form.second) : undefined)))
  const swap = (text: string) => text.replace(PLACEHOLDER, (_whole, index: string, second: string) => (second ? seconds[Number(index)]! : olds[Number(index)]))
  const name = kind === 'json' ? 'link-convert.json' : `link-convert.libreoffice.${kind}`
  const file = join(folder, `LO转换表.${kind}`)
  if (kind === 'xlsx') {
    const zip = await JSZip.loadAsync(readFileSync(join(__dirname, 'fixtures', name)))
    for (const part of Object.keys(zip.files).filter((path) => path.endsWith('.xml') || path.endsWith('.rels'))) {
      zip.file(part, swap(await zip.file(part)!.async('string')))
    }
    writeFileSync(file, await zip.generateAsync({ type: 'nodebuffer' }))
  } else writeFileSync(file, swap(readFileSync(join(__dirname, 'fixtures', name), 'utf8')))
  return { file, olds, seconds }
}

/** The replaced link cells of a saved table, with each cell's hyperlink target in a workbook. */
async function savedLinkCells(kind: 'csv' | 'xlsx' | 'json', path: string): Promise<{ text: string; hyperlink?: string }[]> {
  if (kind === 'csv') return parseCsv(readFileSync(path, 'utf8')).slice(1).map((row) => ({ text: row[0] }))
  if (kind === 'json') return (JSON.parse(readFileSync(path, 'utf8')) as { rows: { originalUrl: string }[] }).rows.map((row) => ({ text: row.originalUrl }))
  const workbook = new ExcelJS.Workbook()
  await workbook.xlsx.load(readFileSync(path) as never)
  const sheet = workbook.worksheets[0]
  return SAVED_FORMS.map((_form, index) => ({ text: workbookCellText(sheet.getCell(index + 2, 1).value), hyperlink: sheet.getCell(index + 2, 1).hyperlink }))
}

test.each(['csv', 'xlsx', 'json'] as const)('a %s conversion table (saved by LibreOffice; JSON in the page’s template form) gets each new link in its old form, the code beside it opening the new share', async (kind) => {
  const { file, olds, seconds } = await savedTable(kind)
  await session.fake.control({ op: 'addNodes', pus: USER, parent: '0', items: [{ name: `LO转换${kind}`, children: [] }] })
  const saved = join(session.host.home, `LO转换表_替换后.${kind}`)
  // Every link is its own row, two links of one cell too.
  const { page, problems } = await convertTable(file, `/LO转换${kind}`, saved, SAVED_ROWS)
  // Every converted row is written back: none is left holding someone else's share.
  expect((await toasts(page)).filter((text) => text.includes('未能写回文件') || text.includes('未能全部写回'))).toEqual([])
  const cells = await savedLinkCells(kind, saved)
  expect(cells).toHaveLength(SAVED_FORMS.length)
  // The box (and the clipboard) holds each new link with its new code too, no old code.
  await expect.poll(() => toasts(page)).toContain('转换完成！已自动复制到剪贴板')
  const box = await page.locator('.link-convert__box textarea').inputValue()
  // The code on the link's line (or the next one), after it or before it.
  const nearby = (link: string, code: string) => {
    const written = link.replace(/[.?]/g, '\\$&')
    return new RegExp(`${written}[^\n]*?(?:\n[^\n]*?)?${code}|${code}[^\n]*?${written}`)
  }
  for (const [index, form] of SAVED_FORMS.entries()) {
    const { link, code = '', link2, code2 } = form.written.exec(cells[index].text)?.groups ?? {}
    expect(box, form.form).toContain(link)
    if (code) expect(box, form.form).toMatch(nearby(link, code))
    if (link2) expect(box, form.form).toMatch(nearby(link2, code2))
    if (form.code) expect(box, form.form).not.toContain(form.code)
    if (form.second) expect(box, form.form).not.toContain(form.second)
  }
  for (const [index, form] of SAVED_FORMS.entries()) {
    const written = form.written.exec(cells[index].text)
    expect(written, `${form.form}: ${cells[index].text}`).not.toBeNull()
    const { link, code = '', link2, code2 } = written!.groups!
    expect(link, form.form).not.toContain(/\/s\/([A-Za-z0-9]+)/.exec(olds[index])![1])
    // No old code stays behind, and whoever gets the file opens the new share with the code beside it.
    if (form.code) expect(cells[index].text, form.form).not.toContain(form.code)
    expect(await opens(link, code), `${form.form}: ${cells[index].text}`).toBe(true)
    if (form.code) expect(await opens(link, ''), `${form.form} needs its code`).toBe(false)
    if (form.second) {
      // The cell's second link is converted and written back with its own code.
      expect(link2, form.form).not.toContain(/\/s\/([A-Za-z0-9]+)/.exec(seconds[index]!)![1])
      expect(cells[index].text, form.form).not.toContain(form.second)
      expect(await opens(link2, code2), `${form.form}: ${cells[index].text}`).toBe(true)
      expect(await opens(link2, ''), `${form.form}: the second link needs its code`).toBe(false)
    }
    if (kind === 'xlsx') expect(cells[index].hyperlink, `${form.form}: the hyperlink`).toBe(link)
  }
  await page.screenshot({ path: join(shotDir, `link-files-libreoffice-${kind}.png`), fullPage: true })
  expect(problems).toEqual([])
  await page.close()
}, 150_000)

test('a workbook LibreOffice saved with a mixed-font hyperlink cell, a HYPERLINK formula and shared strings is replaced, each cell in its own kind', async () => {
  const codes = ['q17z', 'q22z', 'q23z']
  const olds = await Promise.all(codes.map((code, index) => addShare(`LO种类${index}`, code)))
  const zip = await JSZip.loadAsync(readFileSync(join(__dirname, 'fixtures', 'link-convert-kinds.libreoffice.xlsx')))
  for (const part of Object.keys(zip.files).filter((path) => path.endsWith('.xml') || path.endsWith('.rels'))) {
    zip.file(part, (await zip.file(part)!.async('string')).replace(/https:\/\/pan\.quark\.cn\/s\/QKIND(\d)PLACE/g, (_whole, index: string) => olds[Number(index)]))
  }
  const file = join(folder, 'LO种类.xlsx')
  writeFileSync(file, await zip.generateAsync({ type: 'nodebuffer' }))
  await session.fake.control({ op: 'addNodes', pus: USER, parent: '0', items: [{ name: 'LO种类', children: [] }] })
  const saved = join(session.host.home, 'LO种类_替换后.xlsx')
  const { page, problems } = await convertTable(file, '/LO种类', saved, codes.length)
  expect((await toasts(page)).filter((text) => text.includes('文件替换失败') || text.includes('未能'))).toEqual([])
  const workbook = new ExcelJS.Workbook()
  await workbook.xlsx.load(readFileSync(saved) as never)
  const sheet = workbook.getWorksheet('链接')!
  const forms = [
    { cell: 'A2', written: /^下载：(?<link>\S+) 提取码：(?<code>[A-Za-z0-9]+)$/ },
    { cell: 'A3', written: /^(?<link>\S+) 提取码：(?<code>[A-Za-z0-9]+)$/ },
    { cell: 'A4', written: /^(?<link>[^\s，]+)，提取码：(?<code>[A-Za-z0-9]+)$/ },
  ]
  for (const [index, form] of forms.entries()) {
    const text = workbookCellText(sheet.getCell(form.cell).value)
    const { link, code } = form.written.exec(text)?.groups ?? {}
    expect(link, `${form.cell}: ${text}`).toBeDefined()
    expect(text, form.cell).not.toContain(codes[index])
    expect(link, form.cell).not.toBe(olds[index])
    expect(await opens(link, code), `${form.cell}: ${text}`).toBe(true)
    expect(await opens(link, ''), `${form.cell} needs its code`).toBe(false)
  }
  // The mixed-font cell keeps its runs and opens the new share; the formula stays a formula naming the new share.
  const rich = sheet.getCell('A2').value as { text: { richText: unknown[] }; hyperlink: string }
  expect(rich.text.richText.length).toBeGreaterThan(1)
  expect(rich.hyperlink).toBe(forms[0].written.exec(workbookCellText(rich))!.groups!.link)
  const formula = sheet.getCell('A3').value as { formula: string }
  expect(formula.formula).toContain(`HYPERLINK("${forms[1].written.exec(sheet.getCell('A3').text)!.groups!.link}"`)
  // The other sheet is left as it was.
  expect(workbook.getWorksheet('其它')!.getCell('A1').text).toBe(`${olds[0]} 提取码：q17z`)
  expect(problems).toEqual([])
  await page.close()
}, 150_000)

const browserRow = (page: Page, name: string) => page.locator('.file-browser__row', { has: page.locator('.file-browser__name', { hasText: name }) })

test('the batch share CSV keeps a code like 0123 as text, and the share opens with the code written in it', async () => {
  await session.fake.control({ op: 'addNodes', pus: USER, parent: '0', items: [{ name: '分享导出', children: [{ name: '码.mkv', size: 3 }] }] })
  const { page, problems } = await session.open('/batch-share', '.batch-share')
  const saved = join(session.host.home, '批量分享结果.csv')
  await answerSaves(page, [saved])
  await page.locator('.folder-selector__drive[data-drive="quark"]').first().click({ timeout: 15_000 })
  await browserRow(page, '分享导出').dblclick({ timeout: 15_000 })
  await browserRow(page, '码.mkv').click({ timeout: 15_000 })
  await expect.poll(() => page.locator('.batch-share__selection').innerText()).toContain('已选 1 个')
  await page.locator('.file-browser-card__close').click()
  await page.locator('.batch-share__options input[type="checkbox"]').first().check()
  await page.locator('.batch-share__code').fill('0123')
  await page.locator('.batch-share__run').click()
  await expect.poll(() => statuses(page), { timeout: 60_000 }).toEqual(['分享完成'])
  await page.getByRole('button', { name: '导出结果' }).click()
  await page.getByText('导出为 CSV').click()
  await expect.poll(() => toasts(page), { timeout: 15_000 }).toContain('导出成功！共导出 1 条记录')
  // A spreadsheet reads ="0123" as the text 0123; the one CSV reader does too.
  const text = readFileSync(saved, 'utf8')
  expect(text).toContain(',="0123",')
  const [header, row] = parseCsv(text)
  const record = Object.fromEntries(header.map((name, at) => [name, row[at]]))
  expect(record.提取码).toBe('0123')
  expect(await opens(record.分享链接, '0123')).toBe(true)
  expect(await opens(record.分享链接, '')).toBe(false)
  expect(problems).toEqual([])
  await page.close()
}, 90_000)

test('a link written without a scheme is named, and the page puts https:// in front', async () => {
  const link = await addShare('无协议')
  const { page, problems } = await session.open('/link-convert', '.link-convert')
  const bare = link.replace(/^https?:\/\//, '')
  await page.locator('.link-convert__box textarea').fill(`看这个 ${bare} 吧`)
  const notice = page.locator('[data-test="missing-schemes"]')
  await expect.poll(() => notice.textContent()).toContain('有 1 个分享链接缺少 https://，不会被识别转换')
  await notice.getByRole('button', { name: '补全 https://' }).click()
  await expect.poll(() => page.locator('.link-convert__box textarea').inputValue()).toBe(`看这个 https://${bare} 吧`)
  await expect.poll(() => page.locator('.link-convert__count').textContent()).toBe('已识别 1 个链接')
  expect(await notice.count()).toBe(0)
  expect(problems).toEqual([])
  await page.close()
}, 60_000)
