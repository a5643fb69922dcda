import { defineFeature } from '../types'

export const feature = defineFeature({
  name: 'LinkConvert',
  path: 'link-convert',
  page: () => import('./LinkConvertPage.vue'),
  nav: { label: '链接转换', icon: 'link' },
  keepAlive: true,
  runs: ['link-convert'],
})
