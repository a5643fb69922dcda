// The tutorial site is a build setting (VITE_LUMDRA_TUTORIAL_URL, HTTPS);
// feature pages append their page's path to it.

export const DEFAULT_TUTORIAL_SITE = 'https://help.lumdra.app'

function configuredSite(): string {
  const value: unknown = import.meta.env.VITE_LUMDRA_TUTORIAL_URL
  return typeof value === 'string' && value.trim() !== '' ? value.trim() : DEFAULT_TUTORIAL_SITE
}

/** The tutorial site's root address, without a trailing slash. */
export const TUTORIAL_SITE = configuredSite().replace(/\/+$/, '')

/** Each feature page's tutorial path on the site. */
export const TUTORIAL_PATHS = Object.freeze({
  BatchRename: '/228.html',
  FileTransfer: '/230.html',
  AutoSync: '/233.html',
  AdCleaner: '/236.html',
  RandomInsert: '/239.html',
  BatchShare: '/274.html',
  PromotionImageGenerator: '/360.html',
  DiskMigration: '/456.html',
  LinkConvert: '/456.html',
  ShareManagement: '/',
} as const)

export type TutorialPage = keyof typeof TUTORIAL_PATHS

/** The absolute address of a page's tutorial. */
export function tutorialUrl(page: TutorialPage): string {
  return TUTORIAL_SITE + TUTORIAL_PATHS[page]
}
