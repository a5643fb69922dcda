import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { defineComponent, h, nextTick } from 'vue'
import Button from './Button.vue'
import ConfigBar from './ConfigBar.vue'
import ConfirmDialog from './ConfirmDialog.vue'
import Modal from './Modal.vue'
import ModeTabs from './ModeTabs.vue'
import TutorialButton from './TutorialButton.vue'
import type { DialogButton } from './types'

describe('Button', () => {
  it.each([
    ['plain', {}, 1, false, null],
    ['with icon', { icon: 'fa-solid fa-plus' }, 1, false, 'fa-plus'],
    ['loading: spinner replaces the icon', { icon: 'fa-solid fa-plus', loading: true }, 0, true, 'fa-spinner'],
    ['disabled', { disabled: true }, 0, true, null],
  ])('%s', async (_name, props, clicks, nativeDisabled, glyph) => {
    const wrapper = mount(Button, { props, slots: { default: '保存' }, attrs: { title: '提示' } })
    const root = wrapper.find('button')
    expect(root.text()).toBe('保存')
    expect(root.attributes('title')).toBe('提示')
    expect(root.element.disabled).toBe(nativeDisabled)
    const icons = root.findAll('i')
    if (glyph) expect(icons.map((i) => i.classes().join(' '))).toEqual([expect.stringContaining(glyph)])
    else expect(icons).toHaveLength(0)
    // A click dispatched on a disabled element must still emit nothing.
    root.element.dispatchEvent(new MouseEvent('click', { bubbles: true }))
    expect(wrapper.emitted('click')?.length ?? 0).toBe(clicks)
  })

  it('renders no label span for an icon-only button', () => {
    const wrapper = mount(Button, { props: { icon: 'fa-solid fa-trash' } })
    expect(wrapper.find('.kit-button__label').exists()).toBe(false)
  })
})

describe('Modal', () => {
  const mounted: VueWrapper[] = []
  afterEach(() => {
    for (const wrapper of mounted.splice(0)) wrapper.unmount()
  })

  function modal(props: Record<string, unknown> = {}) {
    const wrapper = mount(Modal, {
      props: { visible: true, ...props },
      slots: { default: '<div class="content">内容</div>' },
      attrs: { class: 'my-overlay' },
      attachTo: document.body,
    })
    mounted.push(wrapper)
    return wrapper
  }
  const escape = () => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))

  it('backdrop clicks close while closable; clicks on the content never do', () => {
    const open = modal()
    const backdrop = document.querySelector<HTMLElement>('.my-overlay')!
    expect(backdrop.querySelector('[role="dialog"][aria-modal="true"] .content')).not.toBeNull()
    document.querySelector<HTMLElement>('.content')!.click()
    expect(open.emitted('close')).toBeUndefined()
    backdrop.click()
    document.querySelector<HTMLElement>('.modal__frame')!.click()
    expect(open.emitted('close')).toHaveLength(2)
    open.unmount()
    mounted.length = 0

    const fixed = modal({ closable: false })
    document.querySelector<HTMLElement>('.my-overlay')!.click()
    expect(fixed.emitted('close')).toBeUndefined()
  })

  it.each([
    { closeOnEscape: false, closable: true, closes: 0 },
    { closeOnEscape: true, closable: false, closes: 0 },
    { closeOnEscape: true, closable: true, closes: 1 },
  ])('Escape with closeOnEscape $closeOnEscape and closable $closable closes $closes time(s)', (props) => {
    const wrapper = modal(props)
    escape()
    expect(wrapper.emitted('close')?.length ?? 0).toBe(props.closes)
  })

  it('only the topmost open modal answers Escape, and a hidden one never does', async () => {
    const lower = modal({ closeOnEscape: true })
    const upper = modal({ closeOnEscape: true })
    escape()
    expect([lower.emitted('close')?.length ?? 0, upper.emitted('close')?.length ?? 0]).toEqual([0, 1])
    await upper.setProps({ visible: false })
    escape()
    expect([lower.emitted('close')?.length ?? 0, upper.emitted('close')?.length ?? 0]).toEqual([1, 1])
    await lower.setProps({ visible: false })
    escape()
    expect(lower.emitted('close')).toHaveLength(1)
  })

  it('stays where it is declared unless asked to move to the body', () => {
    const Host = (teleport: boolean) =>
      defineComponent({ setup: () => () => h('section', { class: 'host' }, [h(Modal, { visible: true, teleport }, () => h('p', { class: 'inside' }))]) })
    mounted.push(mount(Host(false), { attachTo: document.body }))
    expect(document.querySelector('.host .inside')).not.toBeNull()
    mounted.splice(0).forEach((w) => w.unmount())
    mounted.push(mount(Host(true), { attachTo: document.body }))
    expect(document.querySelector('.host .inside')).toBeNull()
    expect(document.querySelector('.modal .inside')).not.toBeNull()
  })
})

describe('ConfirmDialog', () => {
  let wrapper: VueWrapper | undefined
  const box = () => document.body.querySelector('.confirm-dialog__box') as HTMLElement | null
  const buttons = () => [...document.body.querySelectorAll<HTMLButtonElement>('.confirm-dialog__button')]

  function open(props: Record<string, unknown> = {}, slots?: Record<string, string>) {
    wrapper = mount(ConfirmDialog, { props: { visible: true, ...props }, slots, attachTo: document.body })
    return wrapper
  }

  beforeEach(() => vi.useFakeTimers())
  afterEach(() => {
    wrapper?.unmount()
    wrapper = undefined
    vi.useRealTimers()
  })

  it('exists only while visible, moved to the body', async () => {
    const dialog = open({ visible: false })
    expect(box()).toBeNull()
    await dialog.setProps({ visible: true })
    expect(document.body.contains(box())).toBe(true)
    expect(document.querySelector('[data-v-app]')!.contains(box())).toBe(false)
    await dialog.setProps({ visible: false })
    expect(box()).toBeNull()
  })

  it.each([
    ['warning', 'fa-triangle-exclamation'],
    ['danger', 'fa-circle-exclamation'],
    ['success', 'fa-circle-check'],
    ['info', 'fa-circle-info'],
    ['whatever', 'fa-circle-info'],
  ])('type %s shows %s', (type, glyph) => {
    open({ type })
    const icon = document.body.querySelector('.confirm-dialog__icon')!
    expect(icon.querySelector('i')!.className).toContain(glyph)
    expect(icon.getAttribute('data-kind')).toBe(type === 'whatever' ? 'info' : type)
  })

  it('shows the defaults and keeps line breaks of the message', () => {
    open({ message: '第一行\n第二行' })
    expect(document.body.querySelector('.confirm-dialog__title')!.textContent).toBe('Lumdra')
    expect(document.body.querySelector('.confirm-dialog__message')!.textContent).toBe('第一行\n第二行')
    expect(buttons().map((b) => b.textContent!.trim())).toEqual(['取消', '确定'])
  })

  it('a slot replaces the message', () => {
    open({ message: '不显示' }, { default: '<strong>自定义</strong>' })
    expect(document.body.querySelector('.confirm-dialog__message')).toBeNull()
    expect(document.body.querySelector('.confirm-dialog__content')!.textContent).toBe('自定义')
  })

  it('confirm blocks every button for 100 ms against a double confirm', async () => {
    const dialog = open({ confirmText: '好' })
    const [cancel, confirm] = buttons()
    confirm.click()
    confirm.click()
    await nextTick()
    expect(dialog.emitted('confirm')).toHaveLength(1)
    expect(cancel.disabled && confirm.disabled).toBe(true)
    expect(confirm.querySelector('i')!.className).toContain('fa-spinner')
    vi.advanceTimersByTime(100)
    await nextTick()
    expect(confirm.disabled).toBe(false)
    confirm.click()
    cancel.click()
    expect(dialog.emitted('confirm')).toHaveLength(2)
    expect(dialog.emitted('cancel')).toHaveLength(1)
  })

  it('the backdrop closes only when closable; clicks in the box never do', async () => {
    const closable = open()
    box()!.click()
    ;(document.body.querySelector('.confirm-dialog') as HTMLElement).click()
    expect(closable.emitted('close')).toHaveLength(1)
    closable.unmount()

    const fixed = open({ closable: false })
    ;(document.body.querySelector('.confirm-dialog') as HTMLElement).click()
    expect(fixed.emitted('close')).toBeUndefined()
  })

  it('hides the cancel button with showCancel false', () => {
    open({ showCancel: false })
    expect(buttons().map((b) => b.textContent!.trim())).toEqual(['确定'])
  })

  it('custom buttons replace the pair, await their action, and swallow failures', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const order: string[] = []
    const custom: DialogButton[] = [
      { text: '保存', type: 'success', action: async () => void order.push('action') },
      { text: '失败', action: () => Promise.reject(new Error('no')) },
      { text: '忙', loading: true, action: () => void order.push('never') },
      { text: '禁用', disabled: true },
      { text: '次要', type: 'secondary', icon: 'fa-solid fa-xmark' },
    ]
    const dialog = open({ customButtons: custom, showCancel: true })
    expect(buttons().map((b) => b.textContent!.trim())).toEqual(['保存', '失败', '忙', '禁用', '次要'])
    for (const button of buttons()) button.click()
    await vi.runAllTimersAsync()
    expect(order).toEqual(['action'])
    const clicks = dialog.emitted<[DialogButton, number]>('customButtonClick')!
    expect([...clicks].sort((a, b) => a[1] - b[1])).toEqual([
      [custom[0], 0],
      [custom[4], 4],
    ])
    expect(error).toHaveBeenCalledWith('Custom button action failed:', expect.any(Error))
    expect(buttons()[2].querySelector('i')!.className).toContain('fa-spinner')
    error.mockRestore()
  })

  it('a width sets the largest width of the box', () => {
    open({ width: '600px' })
    expect(box()!.style.getPropertyValue('--confirm-dialog-width')).toBe('600px')
  })
})

describe('ModeTabs', () => {
  const options = [
    { value: 'file', label: '真实文件', icon: 'fa-solid fa-folder' },
    { value: 'share', label: '分享链接' },
    { value: 'off', label: '停用', disabled: true },
  ]

  it('marks the active tab and emits only a change to an enabled option', async () => {
    const wrapper = mount(ModeTabs, { props: { modelValue: 'file', options } })
    const tabs = wrapper.findAll('button')
    expect(tabs.map((t) => t.text())).toEqual(['真实文件', '分享链接', '停用'])
    expect(tabs.map((t) => t.classes('mode-tabs__tab--active'))).toEqual([true, false, false])
    expect(tabs[2].element.disabled).toBe(true)
    await tabs[0].trigger('click')
    tabs[2].element.dispatchEvent(new MouseEvent('click'))
    await tabs[1].trigger('click')
    expect(wrapper.emitted('update:modelValue')).toEqual([['share']])
  })

  it('emits nothing when disabled', async () => {
    const wrapper = mount(ModeTabs, { props: { modelValue: 'file', options, disabled: true } })
    for (const tab of wrapper.findAll('button')) tab.element.dispatchEvent(new MouseEvent('click'))
    expect(wrapper.emitted('update:modelValue')).toBeUndefined()
  })

  it('compares values strictly', () => {
    const wrapper = mount(ModeTabs, {
      props: { modelValue: 1, options: [{ value: '1', label: 'text' }, { value: 1, label: 'number' }] },
    })
    expect(wrapper.find('.mode-tabs__tab--active').text()).toBe('number')
  })
})

describe('ConfigBar', () => {
  it.each([
    [0, '暂无配置', false],
    [5, '查看已配置', true],
  ])('count %i shows %s', (count, text, filled) => {
    const wrapper = mount(ConfigBar, { props: { count, label: '规则' } })
    expect(wrapper.find('.config-bar__label').text()).toBe('规则')
    expect(wrapper.find('.config-bar__text').text()).toBe(text)
    const bubble = wrapper.find('.config-bar__bubble')
    expect(bubble.text()).toBe(String(count))
    expect(bubble.classes('config-bar__bubble--filled')).toBe(filled)
  })

  it('clicks reach the page unless disabled; slot clicks reach the bar', async () => {
    const wrapper = mount(ConfigBar, {
      props: { count: 1 },
      slots: { 'extra-buttons': '<span class="extra">清空</span>' },
    })
    expect(wrapper.find('.config-bar__label').exists()).toBe(false)
    await wrapper.find('.extra').trigger('click')
    expect(wrapper.emitted('click')).toHaveLength(1)
    await wrapper.setProps({ disabled: true })
    expect(wrapper.find('button').element.disabled).toBe(true)
    wrapper.find('button').element.dispatchEvent(new MouseEvent('click'))
    expect(wrapper.emitted('click')).toHaveLength(1)
  })
})

describe('TutorialButton', () => {
  it('is a new-window link to the address with the defaults', () => {
    const wrapper = mount(TutorialButton, { props: { tutorialUrl: 'https://example.test/228.html' } })
    const link = wrapper.find('a')
    expect(link.attributes()).toMatchObject({
      href: 'https://example.test/228.html',
      target: '_blank',
      title: '查看使用教程',
    })
    expect(link.text()).toBe('教程')
    expect(link.find('i').classes()).toContain('fa-circle-question')
  })
})
