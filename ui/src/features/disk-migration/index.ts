import { defineFeature } from '../types'

export const feature = defineFeature({
  name: 'DiskMigration',
  path: 'disk-migration',
  page: () => import('./DiskMigration.vue'),
  keepAlive: true,
  runs: ['disk-migration'],
})
