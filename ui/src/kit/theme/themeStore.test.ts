import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it } from 'vitest'
import { nextTick } from 'vue'
import { useThemeStore } from './themeStore'
import { THEMES } from './themes'

const dataTheme = () => document.documentElement.getAttribute('data-theme')

beforeEach(() => {
  localStorage.clear()
  document.documentElement.removeAttribute('data-theme')
  setActivePinia(createPinia())
})

describe('theme store', () => {
  it.each([
    { stored: null, theme: 'default' },
    { stored: 'dark', theme: 'dark' },
    { stored: 'purple', theme: 'purple' },
    { stored: 'sepia', theme: 'default' },
    { stored: '', theme: 'default' },
  ])('starts on $theme with $stored stored, already on the html element', ({ stored, theme }) => {
    if (stored !== null) localStorage.setItem('lumdra-theme', stored)
    const store = useThemeStore()
    expect(store.currentTheme).toBe(theme)
    expect(dataTheme()).toBe(theme)
    // An unknown stored name stays until the next setTheme.
    expect(localStorage.getItem('lumdra-theme')).toBe(stored)
  })

  it('setTheme switches the page at once and remembers the name', () => {
    const store = useThemeStore()
    store.setTheme('green')
    expect(store.currentTheme).toBe('green')
    expect(dataTheme()).toBe('green')
    expect(localStorage.getItem('lumdra-theme')).toBe('green')
  })

  it('setTheme with an unknown name changes nothing on screen but stores it', () => {
    const store = useThemeStore()
    store.setTheme('dark')
    store.setTheme('neon')
    expect(store.currentTheme).toBe('dark')
    expect(dataTheme()).toBe('dark')
    expect(localStorage.getItem('lumdra-theme')).toBe('neon')
    setActivePinia(createPinia())
    expect(useThemeStore().currentTheme).toBe('default')
  })

  it('applyTheme ignores unknown names and stores nothing', () => {
    const store = useThemeStore()
    store.applyTheme('pink')
    store.applyTheme('nope')
    expect(store.currentTheme).toBe('pink')
    expect(dataTheme()).toBe('pink')
    expect(localStorage.getItem('lumdra-theme')).toBeNull()
  })

  it('follows direct changes of currentTheme', async () => {
    const store = useThemeStore()
    store.currentTheme = 'orange'
    await nextTick()
    expect(dataTheme()).toBe('orange')
  })

  it('offers the six themes in order', () => {
    expect(useThemeStore().themes.map((t) => [t.name, t.displayName])).toEqual([
      ['default', '默认蓝色'],
      ['green', '清新绿色'],
      ['orange', '活力橙色'],
      ['purple', '优雅紫色'],
      ['pink', '温馨粉色'],
      ['dark', '深色模式'],
    ])
    expect(THEMES.find((t) => t.name === 'purple')?.swatch).toMatchObject({
      successColor: '#059669',
      warningColor: '#d97706',
      dangerColor: '#dc2626',
    })
  })
})
