// The routes of the application: the main layout at "/" and every feature
// page of the feature table as its child, each loaded on first visit. The
// route lives in the fragment.
import { createRouter, createWebHashHistory, type Router, type RouterHistory, type RouteRecordRaw } from 'vue-router'
import { FEATURES, HOME_FEATURE, featurePath } from '../features/featureTable'
import { showMessage } from '../kit/notices'

function featureRoutes(): RouteRecordRaw[] {
  const children: RouteRecordRaw[] = [{ path: '', redirect: featurePath(HOME_FEATURE) }]
  for (const row of FEATURES) {
    children.push({ path: row.path, name: row.name, component: row.page, meta: { label: row.nav?.label ?? '' } })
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
