import { defineFeature } from '../types'

export const feature = defineFeature({
  name: 'Dashboard',
  path: 'dashboard',
  page: () => import('./Dashboard.vue'),
  nav: { label: '主页', icon: 'home' },
  firstScreen: true,
})
