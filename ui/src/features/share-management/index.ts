import { defineFeature } from '../types'

export const feature = defineFeature({
  name: 'ShareManagement',
  path: 'share-management',
  page: () => import('./ShareManagementPage.vue'),
  nav: { label: '分享链接管理', icon: 'share-nodes' },
  runs: ['link-check'],
})
