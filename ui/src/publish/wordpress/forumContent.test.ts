import { describe, expect, it } from 'vitest'
import { WordPressForumContentBuilder, decodeHtmlEntities, escapeHtml, safeLink } from './forumContent'
import { pictureFileName } from './wordpressPublishService'

describe('WordPress post bodies', () => {
  it('use only http(s) links, escaped for the attribute', () => {
    expect(safeLink('https://a.example/x?y=1&z="2"')).toBe('https://a.example/x?y=1&amp;z=&quot;2&quot;')
    expect(safeLink('http://a.example')).toBe('http://a.example')
    for (const link of ['javascript:alert(1)', 'data:text/html,x', '/relative', 'ftp://a.example', '', undefined]) {
      expect(safeLink(link)).toBe('')
    }
  })

  it('read an empty file list as the stock sentence', () => {
    expect(WordPressForumContentBuilder.buildResourceContent([])).toBe(
      '本次分享的资源包含多个精选内容，经过精心整理，希望能为大家带来帮助！',
    )
    expect(WordPressForumContentBuilder.buildResourceContent(undefined)).toBe(
      WordPressForumContentBuilder.buildResourceContent([]),
    )
  })

  it.each([
    ['推广 "资源" &amp;', '推广 "资源" &'],
    ['&lt;b&gt; &quot;x&quot; &#039;y&#39; &#x1F600; &#128512;', `<b> "x" 'y' 😀 😀`],
    ['&amp;lt; stays one step', '&lt; stays one step'],
    ['&unknown; &#0; &#xD800; &#99999999; & alone', '&unknown; &#0; &#xD800; &#99999999; & alone'],
  ])('decode markup text %s for display', (text, shown) => {
    expect(decodeHtmlEntities(text)).toBe(shown)
  })

  it('decode what they escape', () => {
    const text = `<img src="x" onerror='y'> & 中文 😀`
    expect(decodeHtmlEntities(escapeHtml(text))).toBe(text)
  })

  it('name the picture after the title', () => {
    expect(pictureFileName('！？ …')).toBe('____.png')
    expect(pictureFileName('Abc 中文-1')).toBe('Abc_中文_1.png')
  })
})
