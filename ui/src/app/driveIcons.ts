// Addresses of the drive icons the auto-sync and insertion pages show, in
// the order Quark, Baidu, Xunlei.
export const QUARK_ICON = '/icons/quark.svg'
export const BAIDU_ICON = '/icons/baidu.svg'
export const XUNLEI_ICON = '/icons/xunlei.svg'

export const DRIVE_ICONS: readonly string[] = Object.freeze([QUARK_ICON, BAIDU_ICON, XUNLEI_ICON])
