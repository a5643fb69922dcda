// The drive's folder listing reads: the web listing and the open platform's
// `list` and `listall` methods. Each is a page reader whose pages a run reads
// whole through the paging rule (paging/pages.ts); scripts/check-listing-reads
// takes these names and refuses a read of them that is not allow-listed.
export const BAIDU_WEB_LISTING = '/api/list'
export const BAIDU_LISTING_METHOD = 'list'
export const BAIDU_LISTALL_LISTING = 'listall'
