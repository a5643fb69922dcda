import type { SitePublishOutcome, ThreadReply } from '../../bridge/commands'
import { blocksForCore, runSitePublish, type PageContentBlock } from './sitePublish'

export interface TiebaPublishParams {
  forumName: string
  title: string
  content: string
  imagePaths?: string[]
  contentBlocks?: PageContentBlock[]
  edgeConfig?: unknown
}

export function publishToTieba(params: TiebaPublishParams): Promise<ThreadReply | SitePublishOutcome> {
  return runSitePublish<ThreadReply>({
    command: 'tieba_post_thread',
    texts: { start: '开始发布内容到贴吧:', result: '贴吧发布结果:', failure: '贴吧发布失败:' },
    summary: () => ({
      forumName: params.forumName,
      titleLength: params.title.length,
      contentLength: params.content.length,
      hasEdgeConfig: !!params.edgeConfig,
    }),
    args: () => ({
      forumName: params.forumName,
      title: params.title,
      content: params.content,
      imagePaths: params.imagePaths,
      contentBlocks: blocksForCore(params.contentBlocks),
      edgeConfig: params.edgeConfig,
    }),
  })
}
