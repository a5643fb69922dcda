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
    ['dark', 'lumdra-logo--light'],
    ['default', 'lumdra-logo--dark'],
    ['green', 'lumdra-logo--dark'],
    ['orange', 'lumdra-logo--dark'],
    ['purple', 'lumdra-logo--dark'],
    ['pink', 'lumdra-logo--dark'],
  ])('theme %s draws the wordmark as %s', async (theme, tone) => {
    localStorage.setItem('lumdra-theme', theme)
    const { wrapper } = await mountDashboard()
    const logo = wrapper.find('h1 svg')
    expect(logo.classes()).toContain(tone)
    expect(logo.attributes()).toMatchObject({ role: 'img', 'aria-label': 'Lumdra' })
    expect(logo.find('text').text()).toBe('Lumdra')
  })

  it('swaps the logo when the theme changes', async () => {
    const { wrapper } = await mountDashboard()
    useThemeStore().setTheme('dark')
    await nextTick()
    expect(wrapper.find('h1 svg').classes()).toContain('lumdra-logo--light')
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
