import type { SitePublishOutcome, WeiboReply } from '../../bridge/commands'
import { blocksForCore, runSitePublish, type PageContentBlock } from './sitePublish'

export interface WeiboPublishParams {
  title?: string
  content: string
  images: string[]
  contentBlocks?: PageContentBlock[]
  shareLink?: string
  enableShareLink?: boolean
  edgeConfig?: unknown
}

export function publishToWeibo(params: WeiboPublishParams): Promise<WeiboReply | SitePublishOutcome> {
  return runSitePublish<WeiboReply>({
    command: 'weibo_post_weibo',
    texts: { start: '开始发布内容到微博:', result: '微博发布结果:', failure: '微博发布失败:' },
    summary: () => ({
      contentLength: params.content.length,
      imagesCount: params.images.length,
      hasEdgeConfig: !!params.edgeConfig,
    }),
    args: () => ({
      title: params.title,
      content: params.content,
      images: params.images,
      contentBlocks: blocksForCore(params.contentBlocks),
      shareLink: params.shareLink,
      enableShareLink: params.enableShareLink,
      edgeConfig: params.edgeConfig,
    }),
  })
}
