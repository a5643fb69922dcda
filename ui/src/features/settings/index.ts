import { defineFeature } from '../types'

export const feature = defineFeature({
  name: 'Settings',
  path: 'settings',
  page: () => import('./SettingsPage.vue'),
  nav: { label: '设置', icon: 'cog' },
})
