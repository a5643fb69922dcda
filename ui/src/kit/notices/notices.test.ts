import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { nextTick } from 'vue'
import FloatingMessage from './FloatingMessage.vue'
import { noticeDuration } from './durations'
import { messageService, showMessage } from './messageService'

function shown(): { text: string; type: string | undefined }[] {
  return [...document.body.querySelectorAll<HTMLElement>('.floating-message')].map((el) => ({
    text: el.textContent!.trim(),
    type: el.dataset.type,
  }))
}

const noticeEl = (text: string) =>
  [...document.body.querySelectorAll<HTMLElement>('.floating-message')].find((el) => el.textContent!.trim() === text)!

describe('notice duration', () => {
  it.each([
    ['error, 30 characters', { type: 'error', text: 'x'.repeat(30) }, 7080],
    ['info, 80 characters: bonus capped', { type: 'info', text: 'x'.repeat(80) }, 7000],
    ['warning, 12 characters', { type: 'warning', text: '十二个字十二个字十二个字' }, 4500],
    ['success, 13 characters', { type: 'success', text: 'x'.repeat(13) }, 3060],
    ['no text', { type: 'error' }, 6000],
    ['caller duration unchanged', { type: 'info', text: 'x'.repeat(200), duration: 8000 }, 8000],
    ['caller duration 0', { type: 'error', text: 'x', duration: 0 }, 0],
    ['unknown type counts as info', { type: 'odd', text: '' }, 3000],
  ])('%s', (_name, options, expected) => {
    expect(noticeDuration(options)).toBe(expected)
  })

  it('counts UTF-16 units', () => {
    // Each emoji is two units: 8 emoji = 16 units = 4 beyond twelve.
    expect(noticeDuration({ type: 'info', text: '😀'.repeat(8) })).toBe(3000 + 4 * 60)
  })
})

describe('message service without a display', () => {
  it('warns, shows nothing and returns nothing', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    expect(showMessage.error('失败了')).toBeUndefined()
    expect(showMessage({ text: 'x' })).toBeUndefined()
    expect(warn).toHaveBeenCalledWith('Message component not initialized')
    expect(() => showMessage.removeMessage(3)).not.toThrow()
    expect(() => showMessage.removeAllMessages()).not.toThrow()
    warn.mockRestore()
  })

  it('does not throw when the display fails', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const broken = {
      showMessage: () => {
        throw new Error('boom')
      },
    }
    messageService.setMessageComponent(broken as never)
    expect(showMessage.info('x')).toBeUndefined()
    expect(error).toHaveBeenCalled()
    messageService.setMessageComponent(null)
    error.mockRestore()
  })
})

describe('FloatingMessage', () => {
  let wrapper: VueWrapper

  beforeEach(() => {
    vi.useFakeTimers()
    wrapper = mount(FloatingMessage, { attachTo: document.body })
  })

  afterEach(() => {
    wrapper.unmount()
    vi.useRealTimers()
  })

  it('registers itself while mounted and releases on unmount', async () => {
    expect(showMessage.info('一')).toBe(1)
    await nextTick()
    expect(shown()).toEqual([{ text: '一', type: 'info' }])
    wrapper.unmount()
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    expect(showMessage.info('二')).toBeUndefined()
    expect(warn).toHaveBeenCalledWith('Message component not initialized')
    warn.mockRestore()
    wrapper = mount(FloatingMessage, { attachTo: document.body })
  })

  it('stacks notices in sending order, each with its own countdown', async () => {
    showMessage.success('成功')
    showMessage.warning('警告')
    showMessage.error('错误')
    await nextTick()
    expect(shown().map((n) => n.type)).toEqual(['success', 'warning', 'error'])
    const tooltip = document.body.querySelector('.floating-message')!.getAttribute('title')
    expect(tooltip).toBe('点击关闭')

    vi.advanceTimersByTime(3000)
    await nextTick()
    expect(shown().map((n) => n.text)).toEqual(['警告', '错误'])
    vi.advanceTimersByTime(1500)
    await nextTick()
    expect(shown().map((n) => n.text)).toEqual(['错误'])
    vi.advanceTimersByTime(1500)
    await nextTick()
    expect(shown()).toEqual([])
  })

  it('lays the options over the kind, text and title', async () => {
    showMessage.success('其实是错误', '标题', { type: 'error' })
    showMessage.info('用选项', { duration: 0 })
    await nextTick()
    expect(shown()).toEqual([
      { text: '其实是错误', type: 'error' },
      { text: '用选项', type: 'info' },
    ])
    vi.advanceTimersByTime(60_000)
    await nextTick()
    expect(shown()).toEqual([{ text: '用选项', type: 'info' }])
  })

  it.each([
    // [duration, pointer enters after, stays hovered for, time left after leaving]
    [2000, 1600, 5000, 600],
    [2000, 700, 5000, 1300],
    [3000, 0, 100, 3000],
  ])('duration %i, hovered at %i ms for %i ms, then %i ms remain', async (duration, enterAt, hoverFor, left) => {
    showMessage.info('悬停', '', { duration })
    await nextTick()
    vi.advanceTimersByTime(enterAt)
    noticeEl('悬停').dispatchEvent(new MouseEvent('mouseenter'))
    vi.advanceTimersByTime(hoverFor)
    await nextTick()
    expect(shown()).toHaveLength(1)
    noticeEl('悬停').dispatchEvent(new MouseEvent('mouseleave'))
    vi.advanceTimersByTime(left - 1)
    await nextTick()
    expect(shown()).toHaveLength(1)
    vi.advanceTimersByTime(1)
    await nextTick()
    expect(shown()).toHaveLength(0)
  })

  it('removes a notice on click, even a paused or lasting one', async () => {
    showMessage.info('暂停中')
    showMessage.error('常驻', '', { duration: 0 })
    await nextTick()
    noticeEl('暂停中').dispatchEvent(new MouseEvent('mouseenter'))
    noticeEl('暂停中').click()
    noticeEl('常驻').click()
    await nextTick()
    expect(shown()).toEqual([])
  })

  it('removes by id and all at once; unknown ids are ignored', async () => {
    const first = showMessage.info('一')!
    showMessage.info('二')
    showMessage.info('三')
    showMessage.removeMessage(first)
    showMessage.removeMessage(first)
    showMessage.removeMessage(999)
    await nextTick()
    expect(shown().map((n) => n.text)).toEqual(['二', '三'])
    showMessage.removeAllMessages()
    await nextTick()
    expect(shown()).toEqual([])
    // No countdown is left behind to fire later.
    expect(vi.getTimerCount()).toBe(0)
  })
})
