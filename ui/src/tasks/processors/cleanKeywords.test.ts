import { describe, expect, it } from 'vitest'
import { CleanKeywordsService, matchAdKeywords, type CleanKeyword } from './cleanKeywords'

const MB = 1024 * 1024
const kw = (keyword: string, extra: Partial<CleanKeyword> = {}): CleanKeyword => ({
  id: `keyword-${keyword}`,
  keyword,
  enabled: true,
  createdAt: '',
  updatedAt: '',
  ...extra,
})

function memoryStore() {
  const doc: Record<string, unknown> = {}
  let saves = 0
  const service = new CleanKeywordsService(() => ({
    getConfig: () => doc,
    saveConfig: async () => {
      saves++
    },
  }))
  return { doc, service, saves: () => saves }
}

describe('advertising file test', () => {
  it.each([
    ['a substring ignoring case', [kw('AD')], 'bAd-Apple.txt', undefined, undefined, ['AD']],
    ['no substring', [kw('AD')], 'a-d.txt', undefined, undefined, []],
    ['size below the bound', [kw('广告', { fileSize: 10, fileSizeUnit: 'MB' })], '广告.mp4', 2 * MB, 'mp4', []],
    ['size at the bound', [kw('广告', { fileSize: 10, fileSizeUnit: 'MB' })], '广告.mp4', 10 * MB, 'mp4', ['广告']],
    ['size unknown', [kw('广告', { fileSize: 10, fileSizeUnit: 'MB' })], '广告.mp4', undefined, 'mp4', ['广告']],
    ['unit MB when missing', [kw('广告', { fileSize: 1 })], '广告.mp4', MB - 1, 'mp4', []],
    ['unit KB', [kw('广告', { fileSize: 1, fileSizeUnit: 'KB' })], '广告.mp4', 1024, 'mp4', ['广告']],
    ['type equal in any case', [kw('广告', { fileType: 'mp4' })], '广告.MP4', undefined, 'MP4', ['广告']],
    ['type with its dot', [kw('广告', { fileType: '.mp4' })], '广告.mp4', undefined, 'mp4', ['广告']],
    ['type is the last extension', [kw('广告', { fileType: 'mp4' })], '广告.mp4.txt', undefined, 'txt', []],
    ['type unknown (a folder)', [kw('广告', { fileType: 'mp4' })], '广告', undefined, undefined, ['广告']],
    ['disabled keywords never match', [kw('广告', { enabled: false })], '广告.txt', undefined, 'txt', []],
    ['every matching keyword, in list order', [kw('推广'), kw('水印'), kw('广告')], '推广广告.txt', 5, 'txt', ['推广', '广告']],
  ])('%s', (_, keywords, name, size, extension, matched) => {
    const answer = matchAdKeywords(keywords, name, size, extension)
    expect(answer.matchedKeywords.map((entry) => entry.keyword)).toEqual(matched)
    expect(answer.isAd).toBe(matched.length > 0)
  })
})

describe('keyword list', () => {
  it('adds with ids and timestamps, refuses an existing text even when disabled, and saves each change', async () => {
    const { doc, service, saves } = memoryStore()
    const first = await service.addKeyword({ keyword: '广告', description: '用户自定义关键词', fileSize: 10, fileSizeUnit: 'MB' })
    expect(first.id).toMatch(/^keyword-\d+-[0-9a-z]{9}$/)
    expect(first.enabled).toBe(true)
    expect(first.createdAt).toBe(first.updatedAt)
    expect(doc.cleanKeywords).toEqual([first])
    await service.toggleKeyword(first.id)
    await expect(service.addKeyword({ keyword: '广告' })).rejects.toThrow('关键词已存在')
    const second = await service.addKeyword({ keyword: '推广' })
    await expect(service.updateKeyword(second.id, { keyword: '广告' })).rejects.toThrow('关键词已存在')
    expect(await service.updateKeyword('nope', { keyword: 'x' })).toBe(false)
    expect(service.getEnabledKeywordStrings()).toEqual(['推广'])
    expect(saves()).toBe(3)
    expect(await service.addKeywords([' 水印 ', '', '推广', '水印'], '批量')).toBe(1)
    expect(service.getKeywords().map((entry) => [entry.keyword, entry.description])).toEqual([
      ['广告', '用户自定义关键词'],
      ['推广', undefined],
      ['水印', '批量'],
    ])
    expect(await service.deleteKeywords(['nope'])).toBe(0)
    expect(await service.deleteKeywords([first.id, second.id])).toBe(2)
    expect(service.getStats()).toEqual({ total: 1, enabled: 1, disabled: 0, averageLength: 2 })
  })

  it('validates texts', () => {
    const { service } = memoryStore()
    expect(service.validateKeyword('广告')).toEqual({ valid: true, errors: [] })
    expect(service.validateKeyword(' ').errors).toEqual(['关键词不能为空'])
    expect(service.validateKeyword('x'.repeat(101)).errors).toEqual(['关键词长度不能超过100个字符'])
    expect(service.validateKeyword('a/b').errors).toEqual(['关键词不能包含特殊字符 < > : " / \\ | ? *'])
  })
})
