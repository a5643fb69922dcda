import { describe, expect, it } from 'vitest'
import ExcelJS from 'exceljs'
import txtFixture from './fixtures/template.txt?raw'
import csvFixture from './fixtures/template.csv?raw'
import jsonFixture from './fixtures/template.json?raw'
import badPlatformFixture from './fixtures/bad-platform.txt?raw'
import {
  boardRowOf,
  buildTemplateTasks,
  excelTemplate,
  jsonTemplate,
  parsePlatforms,
  parseTemplateText,
  readTemplateFile,
  txtTemplate,
  type TemplateRow,
} from './batchTemplates'

const NOW = Date.UTC(2026, 0, 2, 3, 4, 5) // even
const ONLY = '仅支持：wordpress / twitter / xiaohongshu / weibo / tieba / bilibili'

const brief = (rows: TemplateRow[]) => rows.map((row) => [row.shareLink, row.publishPlatforms, row.autoPublish, row.delayMinutes])

describe('template files', () => {
  it.each([
    [
      'template.txt',
      txtFixture,
      [
        ['https://pan.example/s/one', ['xiaohongshu', 'bilibili'], true, 10],
        ['https://pan.example/s/two', ['xiaohongshu'], false, 0],
        ['https://pan.example/s/three', ['wordpress', 'twitter', 'weibo'], false, NaN],
      ],
    ],
    [
      'TEMPLATE.CSV',
      csvFixture,
      [
        ['https://pan.example/s/a', ['wordpress', 'xiaohongshu'], true, 0],
        ['https://pan.example/s/b', ['tieba'], true, 0.4],
      ],
    ],
    [
      'template.json',
      jsonFixture,
      [
        ['https://pan.example/s/j1', ['bilibili', 'weibo'], true, 61],
        ['https://pan.example/s/j2', ['tieba'], true, 5],
      ],
    ],
  ])('%s: aliases, column aliases, rows without a link dropped', (name, content, expected) => {
    expect(brief(parseTemplateText(name, content))).toEqual(expected)
  })

  it.each([
    ['bad-platform.txt', badPlatformFixture, 4],
    ['bad.csv', '分享链接,发布平台\n\nhttps://a.example/s/1,weibo\nhttps://a.example/s/2,"qq, mastodon"\n', 3],
    ['bad.json', '[{"url":"https://a.example/s/1","platform":[]},{"url":"https://a.example/s/2","platform":["qq"]}]', 3],
  ])('%s names the line of a link with no known platform', (name, content, line) => {
    expect(() => parseTemplateText(name, content)).toThrow(`第 ${line} 行的发布平台无效。${ONLY}`)
  })

  it('rejects a JSON template that is not a list', () => {
    expect(() => parseTemplateText('a.json', '{"rows":[]}')).toThrow('JSON 模板格式无效，顶层必须是数组')
  })

  it.each([
    ['', ['xiaohongshu']],
    [' wp | X ,twitter/x，小红书\n微博、贴吧 / 百度贴吧 / B站 ', ['wordpress', 'twitter', 'xiaohongshu', 'weibo', 'tieba', 'bilibili']],
    [['Twitter/X', 'tieba', 'TIEBA'], ['twitter', 'tieba']],
    ['mastodon', []],
  ])('platforms of %j', (value, keys) => {
    expect(parsePlatforms(value)).toEqual(keys)
  })
})

describe('template tasks', () => {
  const row = (delayMinutes: number): TemplateRow => ({
    shareLink: 'https://pan.example/s/x',
    publishPlatform: 'weibo',
    publishPlatforms: ['weibo', 'tieba'],
    autoPublish: false,
    delayMinutes,
  })

  // The seed is the import time plus the row index: even seeds add, odd ones subtract.
  it.each([
    [0, 0, 30, 1, 31],
    [0, 1, 30, -2, 28],
    [Number.NaN, 0, 30, 1, 31],
    [0.4, 0, 0, 0, 1],
    [5, 1, 5, 0, 5],
    [14.6, 1, 15, -1, 14],
    [45, 0, 45, 1, 46],
    [61, 3, 61, -4, 57],
  ])('delay %s as row %i: base %i, offset %i, final %i', (delay, index, base, offset, final) => {
    const rows = Array.from({ length: index + 1 }, () => row(delay))
    const task = buildTemplateTasks(rows, NOW)[index]
    expect([task.baseDelayMinutes, task.randomOffsetMinutes, task.finalDelayMinutes]).toEqual([base, offset, final])
  })

  it('a base of 30 gets an offset of size 1 or 2 for any import time', () => {
    for (let now = NOW; now < NOW + 20; now++) {
      const size = Math.abs(buildTemplateTasks([row(30)], now)[0].randomOffsetMinutes)
      expect([1, 2]).toContain(size)
    }
  })

  it('builds pending tasks scheduled one after another', () => {
    const tasks = buildTemplateTasks([row(0.4), row(5), row(5)], NOW)
    expect(tasks.map((task) => [task.id, task.status, task.publishPlatform, task.scheduledAt])).toEqual([
      [`promotion_${NOW}_0`, 'pending', 'weibo', new Date(NOW + 60_000).toISOString()],
      [`promotion_${NOW}_1`, 'pending', 'weibo', new Date(NOW + 6 * 60_000).toISOString()],
      [`promotion_${NOW}_2`, 'pending', 'weibo', new Date(NOW + 11 * 60_000).toISOString()],
    ])
  })

  it('shows a task as a board row', () => {
    const [task] = buildTemplateTasks([row(30)], NOW + 1)
    const pending = boardRowOf(task, 1, (key) => `icon:${key}`)
    expect(pending).toMatchObject({
      index: 1,
      name: task.shareLink,
      newName: '微博 / 贴吧',
      thirdColumn: '否',
      fourthColumn: '30-2',
      status: 'pending',
      customStatus: undefined,
      subStatus: '',
      _platformIcon: 'icon:weibo',
      _platformIcons: ['icon:weibo', 'icon:tieba'],
      _platformLabel: '微博、贴吧',
      _fourthColumnTitle: '执行时机：上一个任务完成后，等待约 28 分钟再开始（基础 30 分钟 - 随机 2 分钟）。任务顺序执行，实际时间会随前序任务耗时顺延。',
    })
    expect(boardRowOf({ ...task, status: 'ready' }, 1)).toMatchObject({
      status: 'warning',
      customStatus: '待编辑',
      subStatus: '生成完成，可继续修改文案和图片后手动发布',
    })
    expect(boardRowOf({ ...task, status: 'ready', autoPublish: true }, 1)).toMatchObject({ status: 'success', customStatus: '待发布' })
    const done = boardRowOf({ ...task, status: 'success', completedAt: '2026-01-02T03:04:05.000Z' }, 2)
    expect(done.customStatus).toBe('已完成')
    expect(done.subStatus).toMatch(/^完成于 \d{1,2}:\d{2}:\d{2}$/)
  })
})

describe('example templates', () => {
  it('the downloaded JSON, TXT and Excel templates import back to the same six tasks', async () => {
    const fromJson = parseTemplateText('t.json', jsonTemplate())
    const fromTxt = parseTemplateText('t.txt', txtTemplate())
    const workbook = await excelTemplate()
    const fromExcel = await readTemplateFile(new File([workbook as Uint8Array<ArrayBuffer>], 'lumdra-自动推广模板.xlsx'))
    expect(fromJson.map((r) => r.publishPlatforms)).toEqual([
      ['xiaohongshu'],
      ['wordpress', 'twitter'],
      ['twitter', 'weibo', 'xiaohongshu', 'bilibili'],
      ['wordpress', 'twitter', 'xiaohongshu', 'weibo', 'tieba'],
      ['tieba', 'bilibili'],
      ['bilibili'],
    ])
    expect(fromJson.map((r) => [r.autoPublish, r.delayMinutes])).toEqual([
      [true, 30],
      [false, 45],
      [true, 20],
      [false, 35],
      [true, 60],
      [false, 50],
    ])
    expect(Object.keys(JSON.parse(jsonTemplate())[0])).toEqual(['shareLink', 'publishPlatform', 'publishPlatforms', 'autoPublish', 'delayMinutes'])
    expect(fromTxt).toEqual(fromJson)
    expect(fromExcel).toEqual(fromJson)
    expect(fromJson[1].shareLink).toMatch(/\/s\/wp-demo\?pwd=1234$/)
  })

  it('the Excel template has one sheet with widths and a frozen header', async () => {
    const book = new ExcelJS.Workbook()
    await book.xlsx.load((await excelTemplate()).buffer as ArrayBuffer)
    const [sheet] = book.worksheets
    expect(sheet.name).toBe('推广模板')
    expect(sheet.getRow(1).values).toEqual([undefined, '分享链接', '发布平台', '自动发布', '定时'])
    expect([1, 2, 3, 4].map((n) => sheet.getColumn(n).width)).toEqual([52, 28, 14, 12])
    expect(sheet.views[0]).toMatchObject({ state: 'frozen', ySplit: 1 })
    expect(txtTemplate().split('\n').slice(0, 3)).toEqual([
      '# 格式：分享链接 | 发布平台 | 自动发布 | 定时',
      '# 发布平台支持多个，使用英文逗号分隔，例如 wordpress,twitter,xiaohongshu',
      expect.stringMatching(/\/s\/xhs-demo \| xiaohongshu \| 是 \| 30$/),
    ])
  })
})
