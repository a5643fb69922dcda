import { getConfigService } from '../../config/access'
import { defineFeature } from '../types'

export const feature = defineFeature({
  name: 'PromotionImageGenerator',
  path: 'promotion-generator',
  // The page reads its stored settings once, when it is made: not before the store has loaded.
  page: async () => {
    await getConfigService().waitForInitialization()
    return import('./PromotionImageGenerator.vue')
  },
  nav: { label: 'AI自动推广', icon: 'robot' },
  keepAlive: true,
})
