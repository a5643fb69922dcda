import { notYetAvailable } from '../notYetAvailable'
import { defineFeature } from '../types'

export const feature = defineFeature({
  name: 'Groups',
  path: 'groups',
  page: notYetAvailable,
  nav: { label: '群组', icon: 'people-group', devOnly: true },
  redirectsFrom: ['group-bot', 'auto-delivery-bot', 'xunlei-group'],
})
