import { notYetAvailable } from '../notYetAvailable'
import { defineFeature } from '../types'

export const feature = defineFeature({
  name: 'DiskMigration',
  path: 'disk-migration',
  page: notYetAvailable,
  keepAlive: true,
})
