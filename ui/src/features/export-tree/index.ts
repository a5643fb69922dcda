import { defineFeature } from '../types'

export const feature = defineFeature({
  name: 'ExportDirectoryTree',
  path: 'export-tree',
  page: () => import('./ExportDirectoryTree.vue'),
  nav: { label: '导出目录树', icon: 'sitemap' },
  keepAlive: true,
  runs: ['export-tree'],
})
