import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { messageService } from '../../kit/notices/messageService'
import type { MessageDisplay, MessageOptions } from '../../kit/notices/types'
import LibraryPanel from './LibraryPanel.vue'
import { useLibraryStore } from '../../library/libraryStore'

let notices: MessageOptions[]

beforeEach(() => {
  localStorage.clear()
  setActivePinia(createPinia())
  notices = []
  messageService.setMessageComponent({ showMessage: (o) => (notices.push(o ?? {}), 1) } as MessageDisplay)
})

afterEach(() => {
  messageService.setMessageComponent(null)
  vi.restoreAllMocks()
})

function panel() {
  const wrapper = mount(LibraryPanel)
  const cards = () => wrapper.findAll('.library-card')
  return {
    wrapper,
    tree: () => cards()[0].findAll('.library-tree__row').map((r) => r.text()),
    sets: () => cards()[1].findAll('.library-sets__row').map((r) => r.text()),
    emptyTexts: () => wrapper.findAll('.library-empty').map((e) => e.text()),
  }
}

describe('LibraryPanel', () => {
  it('starts in scope "file" with both empty states', () => {
    const { wrapper, emptyTexts } = panel()
    expect(wrapper.find('.library-panel__title').text()).toBe('资源分类')
    expect(wrapper.find('.mode-tabs__tab--active').text()).toBe('真实文件')
    expect(wrapper.find('.library-card__chip').text()).toBe('文件')
    expect(emptyTexts()).toEqual(['还没有分类，先在上方新建一个吧', '暂无资源分类，在文件浏览器勾选后可「保存已选项」'])
  })

  it('adds top-level categories from the button and Enter, ignoring blank names', async () => {
    const { wrapper, tree } = panel()
    const input = wrapper.find('input[placeholder="新建一级分类"]')
    expect(input.attributes('maxlength')).toBe('10')
    await input.setValue('  电影 ')
    await wrapper.find('.library-add-row__button').trigger('click')
    expect((input.element as HTMLInputElement).value).toBe('')
    await input.setValue('剧集')
    await input.trigger('keyup', { key: 'Enter' })
    await input.setValue('   ')
    await wrapper.find('.library-add-row__button').trigger('click')
    expect(tree()).toEqual(['电影', '剧集'])
  })

  it('shares one typed name between the sub-category rows and adds under the row used', async () => {
    const store = useLibraryStore()
    store.addCategory('甲', 'file')
    store.addCategory('乙', 'file')
    const { wrapper, tree } = panel()
    const rows = () => wrapper.findAll('.library-add-row--child')
    await rows()[0].find('input').setValue('子项')
    expect(rows().map((r) => (r.find('input').element as HTMLInputElement).value)).toEqual(['子项', '子项'])
    await rows()[1].find('button').trigger('click')
    expect(tree()).toEqual(['甲', '乙', '子项'])
    expect(store.childCategories(store.topCategories('file')[1].id).map((c) => c.name)).toEqual(['子项'])
    expect(rows().map((r) => (r.find('input').element as HTMLInputElement).value)).toEqual(['', ''])
  })

  it('refuses to delete a category with sub-categories, then deletes in order, dropping the mark', async () => {
    const store = useLibraryStore()
    const top = store.addCategory('父', 'file')
    store.addCategory('子', 'file', top.id)
    const { wrapper, tree } = panel()
    const row = (name: string) => wrapper.findAll('.library-tree__row').find((r) => r.text() === name)!
    await row('父').trigger('click')
    expect(row('父').classes()).toContain('library-tree__row--marked')

    await row('父').find('button[title="删除"]').trigger('click')
    expect(notices).toEqual([{ type: 'warning', text: '请先删除该分类下的子分类' }])
    expect(tree()).toEqual(['父', '子'])

    await row('子').find('button[title="删除"]').trigger('click')
    await row('父').find('button[title="删除"]').trigger('click')
    expect(tree()).toEqual([])
    expect(wrapper.find('.library-tree__row--marked').exists()).toBe(false)
  })

  it('shows the sets of the current scope; the badge counts both scopes', async () => {
    const store = useLibraryStore()
    const files = Array.from({ length: 1200 }, (_, i) => ({ id: String(i), name: `f${i}` }))
    store.saveSelection('分享页勾选', files, 'file', { source: 'manual' })
    store.saveSelection('分享链接集', files.slice(0, 2), 'share', { source: 'from-category' })
    const { wrapper, sets } = panel()
    expect(wrapper.find('.library-card__badge').text()).toBe('2')
    expect(sets()).toEqual(['分享页勾选1000 项 · 手动'])

    await wrapper.findAll('.mode-tabs__tab')[1].trigger('click')
    expect(wrapper.find('.library-card__chip').text()).toBe('分享')
    expect(sets()).toEqual(['分享链接集2 项 · 分类生成'])

    await wrapper.find('.library-sets__row button[title="删除"]').trigger('click')
    expect(sets()).toEqual([])
    expect(wrapper.find('.library-card__badge').text()).toBe('1')
  })
})
