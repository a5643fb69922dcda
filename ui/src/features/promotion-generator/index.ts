import { notYetAvailable } from '../notYetAvailable'
import { defineFeature } from '../types'

export const feature = defineFeature({
  name: 'PromotionImageGenerator',
  path: 'promotion-generator',
  page: notYetAvailable,
  nav: { label: 'AI自动推广', icon: 'robot' },
  keepAlive: true,
})
