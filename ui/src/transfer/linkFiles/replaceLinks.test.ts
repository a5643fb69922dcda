import { describe, expect, it } from 'vitest'
import { rebuildExcelFromCSV, rebuildLinkConvertTableFromCSV, rebuildLinkConvertTableFromStructured, splitCsvLine } from './excelRebuilder'
import { buildReplacementMaps, replaceLinksInText, type ConvertedRow } from './replaceLinks'

const Q_OLD = 'https://pan.quark.cn/s/old111'
const Q_NEW = 'https://pan.quark.cn/s/new999'
const B_OLD = 'https://pan.baidu.com/s/1old-b_2'
const B_NEW = 'https://pan.baidu.com/s/1newb?pwd=nb12'

function row(name: string, newName: string, fields: Partial<ConvertedRow> = {}): ConvertedRow {
  return { name, originalUrl: name, newName, thirdColumn: '-', status: 'success', ...fields }
}

describe('replaceLinksInText', () => {
  it.each([
    ['link, space, 提取码 and a full-width colon', `资源 ${Q_OLD} 提取码：ab12 完`, row(Q_OLD, Q_NEW, { thirdColumn: 'cd34' }), `资源 ${Q_NEW} 提取码：cd34 完`],
    ['a ?pwd= parameter and a phrase', `${Q_OLD}?pwd=ab12 密码: ab12\n`, row(Q_OLD, Q_NEW), `${Q_NEW}\n`],
    ['a full-width ？pwd=', `${Q_OLD}？pwd=ab12。`, row(Q_OLD, Q_NEW, { thirdColumn: 'cd34' }), `${Q_NEW}?pwd=cd34。`],
    ['a comma, 访问密码 and a code', `${Q_OLD}，访问密码 ab12`, row(Q_OLD, Q_NEW), Q_NEW],
    ['letter case of the host', `HTTPS://PAN.QUARK.CN/s/old111 code:ab12`, row(Q_OLD, Q_NEW), Q_NEW],
    ['every occurrence', `${Q_OLD} pwd ab12 / ${Q_OLD} pwd ab12`, row(Q_OLD, Q_NEW), `${Q_NEW} / ${Q_NEW}`],
    ['the code of the new link', `${B_OLD} 提取码 ab12`, row(`${B_OLD}?pwd=ab12`, B_NEW), 'https://pan.baidu.com/s/1newb 提取码 nb12'],
    ['the code of the share result', `${Q_OLD} 提取码 ab12`, row(Q_OLD, Q_NEW, { thirdColumn: '', result: { shareResult: { sharePassword: 'zz99' } } }), `${Q_NEW} 提取码 zz99`],
    ['the exact old link alone', `看 https://pan.xunlei.com/s/VNx?pwd=x1y2# 吧`, row('https://pan.xunlei.com/s/VNx?pwd=x1y2#', 'https://pan.xunlei.com/s/VNnew?pwd=q1w2#'), '看 https://pan.xunlei.com/s/VNnew?pwd=q1w2# 吧'],
    ['the bare share link', `链接 ${Q_OLD} 完`, row(`${Q_OLD} ab12`, Q_NEW, { thirdColumn: 'cd34' }), `链接 ${Q_NEW} 提取码: cd34 完`],
    ['a warning row', `${Q_OLD}`, row(Q_OLD, Q_NEW, { status: 'warning' }), Q_NEW],
    ['the original link of the result', `${Q_OLD}`, row('显示名', Q_NEW, { originalUrl: '', result: { originalUrl: Q_OLD } }), Q_NEW],
    ['a longer share id left alone', `${Q_OLD}22 ab12`, row(Q_OLD, Q_NEW), `${Q_OLD}22 ab12`],
    // "<link> <code>" keeps its form, with the new code; the old code never stays behind.
    ['a code written after the link', `看 ${Q_OLD} ab12 完`, row(`${Q_OLD} ab12`, Q_NEW, { thirdColumn: 'cd34' }), `看 ${Q_NEW} cd34 完`],
    ['a Baidu code written after the link', `${B_OLD} ab12\n`, row(`${B_OLD}?pwd=ab12`, B_NEW), 'https://pan.baidu.com/s/1newb nb12\n'],
    // The detection writes "https:"; the text keeps the scheme it was typed with.
    ['an http link detected as https', `看 http://pan.quark.cn/s/old111 完`, row(Q_OLD, Q_NEW), `看 ${Q_NEW} 完`],
    // An imported cell is the old link as written: the new one takes its form and its new code.
    ['an imported cell with its code in brackets', `看\n${Q_OLD}（提取码：c7x7）\n`, row(`${Q_OLD}（提取码：c7x7）`, Q_NEW, { thirdColumn: 'nAXe' }), `看\n${Q_NEW}（提取码：nAXe）\n`],
    ['an imported cell with its code before the link', `提取码：c8x8 ${Q_OLD}`, row(`提取码：c8x8 ${Q_OLD}`, Q_NEW, { thirdColumn: 'MWKT' }), `提取码：MWKT ${Q_NEW}`],
    ['an http link with its code detected as https', `http://pan.quark.cn/s/old111?pwd=ab12`, row(`${Q_OLD} ab12`, Q_NEW, { thirdColumn: 'cd34' }), `${Q_NEW}?pwd=cd34`],
  ])('replaces %s', (_case, input, converted, output) => {
    expect(replaceLinksInText(input, [converted])).toEqual({ text: output, matched: input !== output })
  })

  it.each([
    ['no old link in the text', '没有链接的文字', [row(Q_OLD, Q_NEW)]],
    ['a failed row', Q_OLD, [row(Q_OLD, Q_NEW, { status: 'error' })]],
    ['a row without a new link', Q_OLD, [row(Q_OLD, '')]],
    ['a pending row', Q_OLD, [row(Q_OLD, Q_NEW, { status: 'pending' })]],
  ])('leaves the text unchanged with %s', (_case, input, rows) => {
    expect(replaceLinksInText(input, rows)).toEqual({ text: input, matched: false })
  })

  it('replaces several rows in one text and keeps its layout', () => {
    const input = `第一集\n${Q_OLD} 提取码：ab12\n\n第二集\n${B_OLD}?pwd=xx11\n`
    const rows = [row(Q_OLD, Q_NEW, { thirdColumn: 'q1w2' }), row(`${B_OLD}?pwd=xx11`, B_NEW, { thirdColumn: 'nb12' })]
    expect(replaceLinksInText(input, rows)).toEqual({ text: `第一集\n${Q_NEW} 提取码：q1w2\n\n第二集\n${B_NEW}\n`, matched: true })
  })
})

describe('buildReplacementMaps', () => {
  it.each([
    ['the new name', row(Q_OLD, Q_NEW), Q_NEW, undefined],
    ['the share link of the result', row(Q_OLD, '', { result: { shareResult: { shareUrl: B_NEW } } }), B_NEW, undefined],
    ['the result remark first', row(Q_OLD, Q_NEW, { error: 'e', result: { remark: '已创建新副本', error: 'r', duplicated: true } }), Q_NEW, '已创建新副本'],
    ['the row error next', row(Q_OLD, '', { status: 'error', error: '转存失败', result: { error: 'r' } }), undefined, '转存失败'],
    ['the result error next', row(Q_OLD, '', { status: 'error', result: { error: '分享失败' } }), undefined, '分享失败'],
    ['存在同名 for a duplicate without other remark', row(Q_OLD, Q_NEW, { result: { duplicated: true } }), Q_NEW, '存在同名（未覆盖）'],
    ['nothing for a plain pending row', row(Q_OLD, '', { status: 'pending' }), undefined, undefined],
  ])('maps %s', (_case, converted, link, remark) => {
    const maps = buildReplacementMaps([converted])
    expect(maps.linkMap.get(Q_OLD)).toBe(link)
    expect(maps.remarkMap.get(Q_OLD)).toBe(remark)
  })
})

describe('new links in the form of the old ones', () => {
  it.each([
    ['"<link> <code>"', `${Q_OLD} ab12`, row(`${Q_OLD} ab12`, Q_NEW, { thirdColumn: 'cd34' }), `${Q_NEW} cd34`],
    ['"<link>?pwd=<code>"', `${Q_OLD}?pwd=ab12`, row(`${Q_OLD}?pwd=ab12`, Q_NEW, { thirdColumn: 'cd34' }), `${Q_NEW}?pwd=cd34`],
    ['a new link carrying its code', `${B_OLD} ab12`, row(`${B_OLD} ab12`, B_NEW), 'https://pan.baidu.com/s/1newb nb12'],
    ['a new share without a code', `${Q_OLD} ab12`, row(`${Q_OLD} ab12`, Q_NEW), Q_NEW],
    ['"<link> 提取码: <code>"', `${Q_OLD} 提取码: ab12`, row(`${Q_OLD} 提取码: ab12`, Q_NEW, { thirdColumn: 'cd34' }), `${Q_NEW} 提取码: cd34`],
    ['a full-width colon and words after', `${Q_OLD} 提取码：ab12 复制打开`, row(`${Q_OLD} 提取码：ab12 复制打开`, Q_NEW, { thirdColumn: 'cd34' }), `${Q_NEW} 提取码：cd34 复制打开`],
    ['"，密码 <code>"', `${Q_OLD}，密码 ab12`, row(`${Q_OLD}，密码 ab12`, Q_NEW, { thirdColumn: 'cd34' }), `${Q_NEW}，密码 cd34`],
    ['the code on the next line', `${Q_OLD}\n提取码 ab12`, row(`${Q_OLD}\n提取码 ab12`, Q_NEW, { thirdColumn: 'cd34' }), `${Q_NEW}\n提取码 cd34`],
    ['words before a ?pwd= link', `资源 ${Q_OLD}?pwd=ab12 复制`, row(`资源 ${Q_OLD}?pwd=ab12 复制`, Q_NEW, { thirdColumn: 'cd34' }), `资源 ${Q_NEW}?pwd=cd34 复制`],
    ['a Baidu keyword form', `${B_OLD} 提取码: ab12`, row(`${B_OLD} 提取码: ab12`, B_NEW), 'https://pan.baidu.com/s/1newb 提取码: nb12'],
    ['a link written without a code', Q_OLD, row(Q_OLD, Q_NEW, { thirdColumn: 'cd34' }), `${Q_NEW} 提取码: cd34`],
    ['a link without a code, the new one carrying it', B_OLD, row(B_OLD, B_NEW), B_NEW],
    ['a link ending in "#"', 'https://pan.xunlei.com/s/VNx?pwd=x1y2#', row('https://pan.xunlei.com/s/VNx?pwd=x1y2#', 'https://pan.xunlei.com/s/VNnew?pwd=q1w2#'), 'https://pan.xunlei.com/s/VNnew?pwd=q1w2#'],
    ['a Xunlei keyword form', 'https://pan.xunlei.com/s/VNx 提取码: x1y2', row('https://pan.xunlei.com/s/VNx 提取码: x1y2', 'https://pan.xunlei.com/s/VNnew?pwd=q1w2#'), 'https://pan.xunlei.com/s/VNnew 提取码: q1w2'],
    // Every old code that belongs to the link goes with it: in brackets, before it, in its query.
    ['a code in brackets after the link', `${Q_OLD}（提取码：c7x7）`, row(`${Q_OLD}（提取码：c7x7）`, Q_NEW, { thirdColumn: 'nAXe' }), `${Q_NEW}（提取码：nAXe）`],
    ['a code in brackets, the new share without one', `${Q_OLD} (提取码: c7x7) 完`, row(`${Q_OLD} (提取码: c7x7) 完`, Q_NEW), `${Q_NEW} 完`],
    ['a code before the link', `提取码：c8x8 ${Q_OLD}`, row(`提取码：c8x8 ${Q_OLD}`, Q_NEW, { thirdColumn: 'MWKT' }), `提取码：MWKT ${Q_NEW}`],
    ['a code before the link, the new share without one', `资源 密码: c8x8，${Q_OLD}`, row(`资源 密码: c8x8，${Q_OLD}`, Q_NEW), `资源 ${Q_NEW}`],
    ['a pwd among other query parameters', `${Q_OLD}?entry=sjss&pwd=c9x9`, row(`${Q_OLD}?entry=sjss&pwd=c9x9`, Q_NEW, { thirdColumn: 'Vvt7' }), `${Q_NEW}?pwd=Vvt7`],
    ['a query without a pwd', `${Q_OLD}?entry=sjss 提取码：c9x9`, row(`${Q_OLD}?entry=sjss 提取码：c9x9`, Q_NEW, { thirdColumn: 'Vvt7' }), `${Q_NEW} 提取码：Vvt7`],
    ['a code both in the query and after it', `${Q_OLD}?pwd=c9x9 提取码: c9x9`, row(`${Q_OLD}?pwd=c9x9 提取码: c9x9`, Q_NEW, { thirdColumn: 'Vvt7' }), `${Q_NEW}?pwd=Vvt7 提取码: Vvt7`],
    ['a Latin word that only starts like a keyword', `password1 ${Q_OLD}`, row(`password1 ${Q_OLD}`, Q_NEW, { thirdColumn: 'cd34' }), `password1 ${Q_NEW} 提取码: cd34`],
    ['a long Baidu link with its code', 'https://pan.baidu.com/share/init?surl=old-b_2&pwd=ab12', row('https://pan.baidu.com/share/init?surl=old-b_2&pwd=ab12', B_NEW), B_NEW],
    ['a long Baidu link among words', '看 https://pan.baidu.com/share/init?surl=old-b_2&pwd=ab12 吧', row('看 https://pan.baidu.com/share/init?surl=old-b_2&pwd=ab12 吧', 'https://pan.baidu.com/s/1newb', { thirdColumn: 'nb12' }), '看 https://pan.baidu.com/s/1newb?pwd=nb12 吧'],
    // A code phrase belongs to the nearest link before it on its line, whatever punctuation, brackets or fragment stand between.
    ['a sentence stop between link and phrase', `下载：${Q_OLD}。提取码：q18z。`, row(`下载：${Q_OLD}。提取码：q18z。`, Q_NEW, { thirdColumn: 'N18a' }), `下载：${Q_NEW}。提取码：N18a。`],
    ['a sentence stop, the new share without a code', `下载：${Q_OLD}。提取码：q18z。`, row(`下载：${Q_OLD}。提取码：q18z。`, Q_NEW), `下载：${Q_NEW}。`],
    ['the link in brackets, the phrase after them', `（${Q_OLD}）提取码：q19z`, row(`（${Q_OLD}）提取码：q19z`, Q_NEW, { thirdColumn: 'N19a' }), `（${Q_NEW}）提取码：N19a`],
    ['a fragment the new link of the drive takes', `${Q_OLD}#/list/share 提取码：q20z`, row(`${Q_OLD}#/list/share 提取码：q20z`, Q_NEW, { thirdColumn: 'N20a' }), `${Q_NEW}#/list/share 提取码：N20a`],
    ['a fragment a new link of another drive does not take', `${Q_OLD}#/list/share 提取码：q20z`, row(`${Q_OLD}#/list/share 提取码：q20z`, 'https://pan.baidu.com/s/1newb', { thirdColumn: 'N20b' }), 'https://pan.baidu.com/s/1newb 提取码：N20b'],
    ['a fragment and no code written', `${Q_OLD}#/list/share`, row(`${Q_OLD}#/list/share`, Q_NEW, { thirdColumn: 'N20c' }), `${Q_NEW}#/list/share 提取码: N20c`],
    ['an archive password left as it is', `${Q_OLD} 提取码：q24z 解压密码：abcd`, row(`${Q_OLD} 提取码：q24z 解压密码：abcd`, Q_NEW, { thirdColumn: 'N24a' }), `${Q_NEW} 提取码：N24a 解压密码：abcd`],
    ['Latin words that only look like a keyword and a code', `${Q_OLD} QR code scan`, row(`${Q_OLD} QR code scan`, Q_NEW, { thirdColumn: 'N25a' }), `${Q_NEW} 提取码: N25a QR code scan`],
    ['a phrase on the line above, no link before it', `提取码：q23z\n${Q_OLD}`, row(`提取码：q23z\n${Q_OLD}`, Q_NEW, { thirdColumn: 'N23a' }), `提取码：N23a\n${Q_NEW}`],
  ])('maps %s', (_case, original, converted, written) => {
    expect(buildReplacementMaps([converted]).linkMap.get(original)).toBe(written)
  })

  it('rewrites every link of a cell with its own code, a link not converted left as it was', () => {
    const A = 'https://pan.quark.cn/s/aaa111'
    const B = 'https://pan.quark.cn/s/bbb222'
    const C = 'https://pan.quark.cn/s/ccc333'
    const cell = `第一部：${A} 提取码：q21a 第二部：（${B}）密码 q21b\n第三部：${C}。提取码：q21c`
    const rows = [row(`${A} 提取码：q21a`, Q_NEW, { thirdColumn: 'NA21' }), row(`${B} 密码 q21b`, 'https://pan.quark.cn/s/new888', { thirdColumn: 'NB21' })]
    expect(replaceLinksInText(cell, rows)).toEqual({
      text: `第一部：${Q_NEW} 提取码：NA21 第二部：（https://pan.quark.cn/s/new888）密码 NB21\n第三部：${C}。提取码：q21c`,
      matched: true,
    })
  })

  it('replaces whole links only in a plain table', () => {
    const links = new Map([[Q_OLD, Q_NEW]])
    const replaced = new Set<string>()
    expect(rebuildExcelFromCSV(`a,${Q_OLD}22\nb,${Q_OLD}`, links, replaced)).toBe(`a,${Q_OLD}22\nb,${Q_NEW}`)
    expect([...replaced]).toEqual([Q_OLD])
  })
})

describe('table rebuilders', () => {
  const links = new Map([[Q_OLD, Q_NEW], [B_OLD, B_NEW]])
  const remarks = new Map([[B_OLD, '转存失败: 容量不足, 请清理']])

  it.each([
    ['a,b,c', ['a', 'b', 'c']],
    ['"a,b",c', ['a,b', 'c']],
    ['"say ""hi""",x', ['say "hi"', 'x']],
    ['a,,', ['a', '', '']],
  ])('splits %s', (line, cells) => {
    expect(splitCsvLine(line)).toEqual(cells)
  })

  it('rebuilds a plain table: header split, name-and-link cells split, links replaced, blank lines dropped', () => {
    const csv = `"名称 分享链接"\n"电影, ${Q_OLD}"\n\n其它,"看 ${B_OLD} 吧"\n`
    expect(rebuildExcelFromCSV(csv, links)).toBe(`名称,分享链接\n电影,${Q_NEW}\n其它,看 ${B_NEW} 吧`)
  })

  it('rebuilds a conversion table from CSV: link column by header, remarks padded in', () => {
    const csv = `序号,原始链接,重命名,备注（导入时可留空）\n1,${Q_OLD},A\n2, ${B_OLD} ,B,\n3,https://pan.quark.cn/s/other,C,旧`
    expect(rebuildLinkConvertTableFromCSV(csv, links, remarks)).toBe(
      `序号,原始链接,重命名,备注（导入时可留空）\n1,${Q_NEW},A\n2,${B_NEW},B,"转存失败: 容量不足, 请清理"\n3,https://pan.quark.cn/s/other,C,旧`,
    )
  })

  it('rebuilds a conversion table without a remark header, leaving remarks out', () => {
    expect(rebuildLinkConvertTableFromCSV(`链接,名称\n${B_OLD},x`, links, remarks)).toBe(`链接,名称\n${B_NEW},x`)
  })

  it('rebuilds a structured table, rows padded to the headers', () => {
    const table = { headers: ['原始链接', '转存路径', '备注'], rows: [[Q_OLD], [B_OLD, '/a']] }
    expect(rebuildLinkConvertTableFromStructured(table, links, remarks)).toBe(`原始链接,转存路径,备注\n${Q_NEW},,\n${B_NEW},/a,"转存失败: 容量不足, 请清理"`)
  })
})
