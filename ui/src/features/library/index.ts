import { defineFeature } from '../types'

export const feature = defineFeature({
  name: 'Library',
  path: 'library',
  page: () => import('./panel.ts').then((module) => module.LibraryPanel),
  nav: { label: '资源分类', icon: 'layer-group', devOnly: true },
})
