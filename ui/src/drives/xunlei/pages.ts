// The drive's folder listing read: the core's command, which follows the
// page tokens itself and notes a listing it cut short (a token handed out
// twice, a listing past its page cap). scripts/check-listing-reads takes
// this name and refuses a read of it that is not allow-listed.
export const XUNLEI_LISTING_COMMAND = 'xunlei_drive_list'
