import { defineFeature } from '../types'

export const feature = defineFeature({
  name: 'BatchRename',
  path: 'rename',
  page: () => import('./BatchRenamePage.vue'),
  nav: { label: '批量重命名', icon: 'font' },
  keepAlive: true,
  runs: ['rename'],
})
