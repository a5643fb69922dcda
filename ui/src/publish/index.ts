// Registers every publishing site module. Imported by the promotion runner.
import { registerPublishSite } from './registry'
import { bilibiliSite } from './sites/bilibili'
import { tiebaSite } from './sites/tieba'
import { twitterSite } from './sites/twitter'
import { weiboSite } from './sites/weibo'
import { xiaohongshuSite } from './sites/xiaohongshu'
import { wordpressSite } from './wordpress/site'

for (const site of [wordpressSite, twitterSite, xiaohongshuSite, weiboSite, tiebaSite, bilibiliSite]) registerPublishSite(site)

export * from './registry'
export * from './types'
export { loadedPublishers } from './services'
