import { describe, expect, it } from 'vitest'
import { copyTextOf, watermarkForSending } from './workspace'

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
