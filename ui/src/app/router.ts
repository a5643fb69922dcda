// The routes of the application: the main layout at "/" and every feature
// page of the feature table as its child, each loaded on first visit. The
// route lives in the fragment.
import { createRouter, createWebHashHistory, type Router, type RouterHistory, type RouteRecordRaw } from 'vue-router'
import { FEATURES, HOME_FEATURE, featurePath } from '../features/featureTable'
import { showMessage } from '../kit/notices'
import { loadDriveImplementations } from '../drives/registry'

let pageParts: Promise<void> | undefined

/**
 * What a page that runs drive code needs besides its own module: every
 * drive's implementation and the pages' processor builders, loaded once;
 * the first screen (the home page) loads neither.
 */
export function loadPageParts(): Promise<void> {
  pageParts ??= Promise.all([loadDriveImplementations(), import('./processorBuilders').then((m) => m.handInProcessorBuilders())]).then(
    () => undefined,
    (error: unknown) => {
      pageParts = undefined
      throw error
    },
  )
  return pageParts
}

function featureRoutes(): RouteRecordRaw[] {
  const children: RouteRecordRaw[] = [{ path: '', redirect: featurePath(HOME_FEATURE) }]
  for (const row of FEATURES) {
    const page = row.firstScreen ? row.page : () => Promise.all([row.page(), loadPageParts()]).then(([page]) => page)
    children.push({ path: row.path, name: row.name, component: page, meta: { label: row.nav?.label ?? '' } })
    for (const old of row.redirectsFrom ?? []) children.push({ path: old, redirect: featurePath(row) })
  }
  return children
}

export const routes: RouteRecordRaw[] = [
  {
    path: '/',
    component: () => import('./MainLayout.vue'),
    children: featureRoutes(),
  },
]

export function createAppRouter(history: RouterHistory = createWebHashHistory()): Router {
  const router = createRouter({ history, routes })
  router.onError((error) => {
    console.error('路由错误:', error)
    showMessage.error('页面加载失败，请重试')
  })
  return router
}
