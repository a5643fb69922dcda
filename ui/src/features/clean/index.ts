import { notYetAvailable } from '../notYetAvailable'
import { defineFeature } from '../types'

export const feature = defineFeature({
  name: 'AdCleaner',
  path: 'clean',
  page: notYetAvailable,
  nav: { label: '广告清理', icon: 'broom' },
  keepAlive: true,
})
