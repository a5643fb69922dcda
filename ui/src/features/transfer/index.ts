import { defineFeature } from '../types'

export const feature = defineFeature({
  name: 'FileTransfer',
  path: 'transfer',
  page: () => import('./FileTransferPage.vue'),
  nav: { label: '批量转存', icon: 'exchange-alt' },
  keepAlive: true,
  runs: ['transfer'],
})
