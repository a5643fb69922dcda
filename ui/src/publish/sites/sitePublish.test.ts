import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installRecordingIpc, uninstallRecordingIpc, type RecordingIpc } from '../../bridge/testing'
import { publishToBilibili } from './bilibiliPublishService'
import { publishToTieba } from './tiebaPublishService'
import { publishToTwitter } from './twitterPublishService'
import { publishToWeibo } from './weiboPublishService'
import { publishToXiaohongshu } from './xiaohongshuPublishService'

let ipc: RecordingIpc

beforeEach(() => {
  ipc = installRecordingIpc()
  vi.spyOn(console, 'log').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  uninstallRecordingIpc()
  vi.restoreAllMocks()
})

const blocks = [
  { type: 'title', content: '片名', label: '标题' },
  { type: 'shareLink', content: 'https://x', label: '链接' },
]

describe('site publish services', () => {
  it('send each command its keys in order, blocks without extra fields, and hand the reply back unchanged', async () => {
    const reply = { success: true, tweet_url: null, message: '推文发布成功', final_text: null }
    ipc.reply('twitter_post_tweet', () => reply)
    expect(await publishToTwitter({ text: '正文', mediaFiles: ['/a.png'], contentBlocks: blocks, edgeConfig: { port: 9222 } })).toEqual(reply)
    const [args] = ipc.argsOf('twitter_post_tweet')
    expect(Object.keys(args)).toEqual(['text', 'mediaFiles', 'contentBlocks', 'edgeConfig'])
    expect(args.contentBlocks).toEqual([
      { type: 'title', content: '片名' },
      { type: 'shareLink', content: 'https://x' },
    ])
    expect(console.log).toHaveBeenCalledWith('开始发布推文到 Twitter:', {
      textLength: 2,
      mediaFilesCount: 1,
      contentBlocks: blocks,
      hasEdgeConfig: true,
    })

    await publishToXiaohongshu({ title: 't', content: 'c', images: [], shareLink: 's', resourceList: ['r'] })
    expect(ipc.argsOf('xiaohongshu_post_note')[0]).toEqual({ title: 't', content: 'c', images: [], shareLink: 's', resourceList: ['r'], tags: [] })
    expect(console.log).toHaveBeenCalledWith('开始发布笔记到小红书:', { title: 't', contentLength: 1, imagesCount: 0, tagsCount: 0, hasEdgeConfig: false })

    await publishToBilibili({ title: 't', content: 'c', tags: ['a'] })
    expect(Object.keys(ipc.argsOf('bilibili_post_article')[0])).toEqual(['title', 'content', 'tags', 'imagePaths'])
    expect(ipc.argsOf('bilibili_post_article')[0].imagePaths).toEqual([])

    await publishToTieba({ forumName: 'f', title: 't', content: 'c', contentBlocks: blocks })
    expect(Object.keys(ipc.argsOf('tieba_post_thread')[0])).toEqual(['forumName', 'title', 'content', 'contentBlocks'])
    await publishToWeibo({ content: 'c', images: ['/p.png'], enableShareLink: true })
    expect(ipc.argsOf('weibo_post_weibo')[0]).toEqual({ content: 'c', images: ['/p.png'], enableShareLink: true })
  })

  it('pass a success-false reply on unchanged', async () => {
    const reply = { success: false, note_url: null, message: '需要登录' }
    ipc.reply('xiaohongshu_post_note', () => reply)
    expect(await publishToXiaohongshu({ title: 't', content: 'c', images: [] })).toEqual(reply)
  })

  it.each([
    ['a text rejection', '启动浏览器失败: 已取消', '启动浏览器失败: 已取消'],
    ['an error object', new Error('boom'), 'boom'],
    ['anything else', { code: 1 }, '发布失败'],
  ])('turn %s into the failure object', async (_name, rejection, message) => {
    ipc.refuse('weibo_post_weibo', rejection)
    expect(await publishToWeibo({ content: 'c', images: [] })).toEqual({ success: false, message })
    expect(console.error).toHaveBeenCalledWith('微博发布失败:', rejection)
  })

  it('resolve to the failure object without calling the command when a measured field is missing', async () => {
    const result = await publishToTwitter({ mediaFiles: [] } as never)
    expect(result.success).toBe(false)
    expect(result.message).toMatch(/length/)
    const noContent = await publishToTieba({ forumName: 'f', title: 't' } as never)
    expect(noContent.success).toBe(false)
    expect(ipc.calls).toEqual([])
  })
})
