import { defineFeature } from '../types'

export const feature = defineFeature({
  name: 'BatchShare',
  path: 'batch-share',
  page: () => import('./BatchSharePage.vue'),
  nav: { label: '批量分享', icon: 'share-alt' },
  keepAlive: true,
  runs: ['batch-share'],
})
