import { notYetAvailable } from '../notYetAvailable'
import { defineFeature } from '../types'

export const feature = defineFeature({
  name: 'RandomInsert',
  path: 'random-insert',
  page: notYetAvailable,
  nav: { label: '广告插入', icon: 'bullseye' },
  keepAlive: true,
})
