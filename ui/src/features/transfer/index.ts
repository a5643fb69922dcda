import { notYetAvailable } from '../notYetAvailable'
import { defineFeature } from '../types'

export const feature = defineFeature({
  name: 'FileTransfer',
  path: 'transfer',
  page: notYetAvailable,
  nav: { label: '批量转存', icon: 'exchange-alt' },
  keepAlive: true,
})
