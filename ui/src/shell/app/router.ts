// The routes of the application: the main layout at "/" and every page as
// its child, each loaded on first visit. The route lives in the fragment.
import { createRouter, createWebHashHistory, type Router, type RouterHistory, type RouteRecordRaw } from 'vue-router'
import { featurePages } from '../neighbours'
import { showMessage } from '../notices'

export const routes: RouteRecordRaw[] = [
  {
    path: '/',
    component: () => import('./MainLayout.vue'),
    children: [
      { path: '', redirect: '/dashboard' },
      { path: 'dashboard', name: 'Dashboard', component: () => import('./Dashboard.vue') },
      { path: 'rename', name: 'BatchRename', component: featurePages.BatchRename },
      { path: 'transfer', name: 'FileTransfer', component: featurePages.FileTransfer },
      { path: 'sync', name: 'AutoSync', component: featurePages.AutoSync },
      { path: 'groups', name: 'Groups', component: featurePages.Groups },
      { path: 'group-bot', redirect: '/groups' },
      { path: 'auto-delivery-bot', redirect: '/groups' },
      { path: 'xunlei-group', redirect: '/groups' },
      { path: 'clean', name: 'AdCleaner', component: featurePages.AdCleaner },
      { path: 'random-insert', name: 'RandomInsert', component: featurePages.RandomInsert },
      { path: 'batch-share', name: 'BatchShare', component: featurePages.BatchShare },
      { path: 'share-management', name: 'ShareManagement', component: featurePages.ShareManagement },
      { path: 'link-convert', name: 'LinkConvert', component: featurePages.LinkConvert },
      { path: 'disk-migration', name: 'DiskMigration', component: featurePages.DiskMigration },
      { path: 'promotion-generator', name: 'PromotionImageGenerator', component: featurePages.PromotionImageGenerator },
      { path: 'export-tree', name: 'ExportDirectoryTree', component: featurePages.ExportDirectoryTree },
      { path: 'library', name: 'Library', component: featurePages.Library },
      { path: 'settings', name: 'Settings', component: featurePages.Settings },
    ],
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
