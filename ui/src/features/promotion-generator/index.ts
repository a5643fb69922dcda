import { defineFeature } from '../types'

export const feature = defineFeature({
  name: 'PromotionImageGenerator',
  path: 'promotion-generator',
  page: () => import('./PromotionImageGenerator.vue'),
  nav: { label: 'AI自动推广', icon: 'robot' },
  keepAlive: true,
})
