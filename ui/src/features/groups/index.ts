import { defineFeature } from '../types'

export const feature = defineFeature({
  name: 'Groups',
  path: 'groups',
  page: () => import('./GroupsPage.vue'),
  nav: { label: '群组', icon: 'people-group', devOnly: true },
  redirectsFrom: ['group-bot', 'auto-delivery-bot', 'xunlei-group'],
})
