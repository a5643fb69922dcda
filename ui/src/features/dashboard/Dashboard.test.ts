import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it } from 'vitest'
import { nextTick } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'
import { useThemeStore } from '../../kit/theme'
import Dashboard from './Dashboard.vue'

async function mountDashboard() {
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [{ path: '/:any(.*)*', component: { render: () => null } }],
  })
  await router.push('/dashboard')
  const pinia = createPinia()
  setActivePinia(pinia)
  const wrapper = mount(Dashboard, { global: { plugins: [router, pinia] } })
  return { wrapper, router }
}

beforeEach(() => localStorage.clear())

describe('Dashboard', () => {
  it.each([
    ['dark', '/Lumdra-logo-white.svg'],
    ['default', '/Lumdra-logo-black.svg'],
    ['green', '/Lumdra-logo-black.svg'],
    ['orange', '/Lumdra-logo-black.svg'],
    ['purple', '/Lumdra-logo-black.svg'],
    ['pink', '/Lumdra-logo-black.svg'],
  ])('theme %s shows %s', async (theme, logo) => {
    localStorage.setItem('lumdra-theme', theme)
    const { wrapper } = await mountDashboard()
    expect(wrapper.find('h1 img').attributes()).toMatchObject({ src: logo, alt: 'Lumdra' })
  })

  it('swaps the logo when the theme changes', async () => {
    const { wrapper } = await mountDashboard()
    useThemeStore().setTheme('dark')
    await nextTick()
    expect(wrapper.find('h1 img').attributes('src')).toBe('/Lumdra-logo-white.svg')
  })

  it('offers the seven cards in order, each leading to its route', async () => {
    const { wrapper, router } = await mountDashboard()
    expect(wrapper.text()).toContain('专业的网盘批处理工具，让文件管理更高效')
    expect(wrapper.find('h3').text()).toBe('快捷操作')
    const cards = wrapper.findAll('a.dashboard-card')
    expect(cards.map((c) => [c.attributes('href'), c.find('.dashboard-card-title').text()])).toEqual([
      ['/rename', '批量重命名'],
      ['/batch-share', '批量分享'],
      ['/transfer', '文件转存'],
      ['/clean', '广告清理'],
      ['/sync', '文件夹同步'],
      ['/random-insert', '广告插入'],
      ['/promotion-generator', 'AI自动推广'],
    ])
    await cards[6].trigger('click')
    await flushPromises()
    expect(router.currentRoute.value.path).toBe('/promotion-generator')
  })
})
