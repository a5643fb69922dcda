import type { NoteReply, SitePublishOutcome } from '../../bridge/commands'
import { blocksForCore, runSitePublish, type PageContentBlock } from './sitePublish'

export interface XiaohongshuPublishParams {
  title: string
  content: string
  images: string[]
  tags?: string[]
  contentBlocks?: PageContentBlock[]
  shareLink?: string
  enableShareLink?: boolean
  resourceList?: string[]
  enableResourceList?: boolean
  edgeConfig?: unknown
}

export function publishToXiaohongshu(params: XiaohongshuPublishParams): Promise<NoteReply | SitePublishOutcome> {
  return runSitePublish<NoteReply>({
    command: 'xiaohongshu_post_note',
    texts: { start: '开始发布笔记到小红书:', result: '小红书发布结果:', failure: '小红书发布失败:' },
    summary: () => ({
      title: params.title,
      contentLength: params.content.length,
      imagesCount: params.images.length,
      tagsCount: params.tags?.length ?? 0,
      hasEdgeConfig: !!params.edgeConfig,
    }),
    args: () => ({
      title: params.title,
      content: params.content,
      images: params.images,
      contentBlocks: blocksForCore(params.contentBlocks),
      shareLink: params.shareLink,
      enableShareLink: params.enableShareLink,
      resourceList: params.resourceList,
      enableResourceList: params.enableResourceList,
      tags: params.tags ?? [],
      edgeConfig: params.edgeConfig,
    }),
  })
}
