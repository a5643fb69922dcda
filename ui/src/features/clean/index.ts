import { defineFeature } from '../types'

export const feature = defineFeature({
  name: 'AdCleaner',
  path: 'clean',
  page: () => import('./AdCleanerPage.vue'),
  nav: { label: '广告清理', icon: 'broom' },
  keepAlive: true,
  runs: ['clean'],
})
