import { defineFeature } from '../types'

export const feature = defineFeature({
  name: 'AutoSync',
  path: 'sync',
  page: () => import('./AutoSyncPage.vue'),
  nav: { label: '自动同步更新', icon: 'sync' },
  keepAlive: true,
  runs: ['auto-sync'],
})
