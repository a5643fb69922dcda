import type { SitePublishOutcome, TweetReply } from '../../bridge/commands'
import { blocksForCore, runSitePublish, type PageContentBlock } from './sitePublish'

export interface TwitterPublishParams {
  title?: string
  text: string
  mediaFiles: string[]
  contentBlocks?: PageContentBlock[]
  shareLink?: string
  enableShareLink?: boolean
  edgeConfig?: unknown
}

export function publishToTwitter(params: TwitterPublishParams): Promise<TweetReply | SitePublishOutcome> {
  return runSitePublish<TweetReply>({
    command: 'twitter_post_tweet',
    texts: { start: '开始发布推文到 Twitter:', result: 'Twitter 发布结果:', failure: 'Twitter 发布失败:' },
    summary: () => ({
      textLength: params.text.length,
      mediaFilesCount: params.mediaFiles.length,
      contentBlocks: params.contentBlocks,
      hasEdgeConfig: !!params.edgeConfig,
    }),
    args: () => ({
      title: params.title,
      text: params.text,
      mediaFiles: params.mediaFiles,
      contentBlocks: blocksForCore(params.contentBlocks),
      shareLink: params.shareLink,
      enableShareLink: params.enableShareLink,
      edgeConfig: params.edgeConfig,
    }),
  })
}
