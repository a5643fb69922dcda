import { defineFeature } from '../types'

export const feature = defineFeature({
  name: 'RandomInsert',
  path: 'random-insert',
  page: () => import('./RandomInsertPage.vue'),
  nav: { label: '广告插入', icon: 'bullseye' },
  keepAlive: true,
  runs: ['random-insert'],
})
