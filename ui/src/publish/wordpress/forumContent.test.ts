import { describe, expect, it } from 'vitest'
import { WordPressForumContentBuilder, safeLink } from './forumContent'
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

  it('name the picture after the title', () => {
    expect(pictureFileName('！？ …')).toBe('____.png')
    expect(pictureFileName('Abc 中文-1')).toBe('Abc_中文_1.png')
  })
})
