// The Xunlei drive's browser identity, from assets/xunlei-identity.json.
import table from '../../../../assets/xunlei-identity.json'

export const XUNLEI_USER_AGENT: string = table.userAgent
