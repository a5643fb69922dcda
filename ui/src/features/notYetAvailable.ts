// The loader of a feature whose page is not built yet: the shared
// "not available yet" page.
import type { PageLoader } from './types'

export const notYetAvailable: PageLoader = () => import('./NotAvailablePage.vue')
