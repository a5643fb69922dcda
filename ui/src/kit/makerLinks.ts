// The maker's website, QQ group and contact number: settings of the build
// (VITE_LUMDRA_WEBSITE_URL, VITE_LUMDRA_QQ_GROUP, VITE_LUMDRA_QQ_GROUP_URL,
// VITE_LUMDRA_CONTACT_QQ), with these defaults.

function setting(value: unknown, fallback: string): string {
  return typeof value === 'string' && value.trim() !== '' ? value.trim() : fallback
}

const env = import.meta.env

export const WEBSITE_URL = setting(env.VITE_LUMDRA_WEBSITE_URL, 'https://www.lumdra.app')
/** Shown as the link text. */
export const WEBSITE_TEXT = WEBSITE_URL.replace(/^https?:\/\//, '').replace(/\/+$/, '')
export const QQ_GROUP_NUMBER = setting(env.VITE_LUMDRA_QQ_GROUP, '864917350')
export const QQ_GROUP_URL = setting(env.VITE_LUMDRA_QQ_GROUP_URL, 'https://qm.qq.com/q/lumdra')
/** The contact for drive providers in the terms of use. */
export const CONTACT_QQ = setting(env.VITE_LUMDRA_CONTACT_QQ, '3274915806')
