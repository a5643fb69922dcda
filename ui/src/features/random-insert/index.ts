import { defineFeature } from '../types'
import { registerInsertionProcessors } from './insertProcessor'

// Post-processing runs insertions without the page, so the processors are there from the start.
registerInsertionProcessors()

export const feature = defineFeature({
  name: 'RandomInsert',
  path: 'random-insert',
  page: () => import('./RandomInsertPage.vue'),
  nav: { label: '广告插入', icon: 'bullseye' },
  keepAlive: true,
  runs: ['random-insert'],
})
