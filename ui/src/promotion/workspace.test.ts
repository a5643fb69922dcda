import { describe, expect, it } from 'vitest'
import '../drives'
import { copyTextOf, themeOptions, watermarkForSending } from './workspace'

describe('the watermark as sent', () => {
  it.each([
    [true, '资源站/公众号', '资源站\n公众号'],
    [true, ' 资源站 / 公众号 /第三段', '资源站\n公众号'],
    [true, '一个词/', '一个词'],
    [true, '/只有第二行', '只有第二行'],
    [true, 'xx资源/xx公众号', ''],
    [true, '我的资源/www.xxx.com', ''],
    [true, ' / ', ''],
    [false, '资源站/公众号', ''],
  ])('switch %s, text %j sends %j', (enabled, text, sent) => {
    expect(watermarkForSending(enabled, text)).toBe(sent)
  })
})

describe('the text of 复制图文', () => {
  const base = { shareLink: ' https://pan.quark.cn/s/abc ', generatedContent: '好资源', isGeneratingAiContent: false }

  it('drops a leading bracketed tag from the title, then the download line and the AI text', () => {
    expect(copyTextOf({ ...base, generationResult: { success: true, message: '', title: '【4K】 合集' } })).toBe(
      '合集\n下载地址：https://pan.quark.cn/s/abc\n好资源',
    )
  })

  it('leaves the AI text out while it is being written, and names an untitled result', () => {
    expect(copyTextOf({ ...base, isGeneratingAiContent: true, generationResult: { success: true, message: '' } })).toBe(
      '推广图片\n下载地址：https://pan.quark.cn/s/abc',
    )
  })
})

describe('the theme select', () => {
  it('offers the painted styles, then the capture theme of each drive that has one, in display order', () => {
    expect(themeOptions()).toEqual([
      { value: 'rendered', label: '复古风格' },
      { value: 'win2000', label: 'Win2000 经典' },
      { value: 'win7', label: 'Win7 Aero' },
      { value: 'win10', label: 'Win10 资源管理器' },
      { value: 'native_quark', label: '原生夸克' },
      { value: 'native_baidu', label: '原生百度' },
    ])
  })
})
