import type { ArticleReply, SitePublishOutcome } from '../../bridge/commands'
import { blocksForCore, runSitePublish, type PageContentBlock } from './sitePublish'

export interface BilibiliPublishParams {
  title: string
  content: string
  tags: string[]
  imagePaths?: string[]
  contentBlocks?: PageContentBlock[]
  shareLink?: string
  enableShareLink?: boolean
  resourceList?: string[]
  enableResourceList?: boolean
  edgeConfig?: unknown
}

export function publishToBilibili(params: BilibiliPublishParams): Promise<ArticleReply | SitePublishOutcome> {
  return runSitePublish<ArticleReply>({
    command: 'bilibili_post_article',
    texts: { start: '开始发布内容到 B 站专栏:', result: 'B 站专栏发布结果:', failure: 'B 站专栏发布失败:' },
    summary: () => ({
      titleLength: params.title.length,
      contentLength: params.content.length,
      tagsCount: params.tags.length,
      hasEdgeConfig: !!params.edgeConfig,
    }),
    args: () => ({
      title: params.title,
      content: params.content,
      contentBlocks: blocksForCore(params.contentBlocks),
      shareLink: params.shareLink,
      enableShareLink: params.enableShareLink,
      resourceList: params.resourceList,
      enableResourceList: params.enableResourceList,
      tags: params.tags,
      imagePaths: params.imagePaths ?? [],
      edgeConfig: params.edgeConfig,
    }),
  })
}
