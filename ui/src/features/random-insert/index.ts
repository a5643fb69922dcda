import { getConfigService } from '../../config/access'
import { defineFeature } from '../types'
import { registerInsertionProcessors } from './insertProcessor'

// Post-processing runs insertions without the page, so the processors are there from the start.
registerInsertionProcessors()

export const feature = defineFeature({
  name: 'RandomInsert',
  path: 'random-insert',
  // The page reads its stored mode and keywords once, when it is made: not before the store has loaded.
  page: async () => {
    await getConfigService().waitForInitialization()
    return import('./RandomInsertPage.vue')
  },
  nav: { label: '广告插入', icon: 'bullseye' },
  keepAlive: true,
})
