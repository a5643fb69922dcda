import { mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, withDirectives } from 'vue'
import { inputShortcutsDirective, installInputShortcuts } from './inputShortcuts'
import { isEditingShortcut, isMacPlatform, isTextField } from './textFields'

function element(html: string): HTMLElement {
  const host = document.createElement('div')
  host.innerHTML = html
  return host.firstElementChild as HTMLElement
}

describe('text fields', () => {
  it.each([
    ['<textarea></textarea>', true],
    ['<input>', true],
    ['<input type="TEXT">', true],
    ['<input type="password">', true],
    ['<input type="search">', true],
    ['<input type="number">', true],
    ['<input type="checkbox">', false],
    ['<input type="file">', false],
    ['<div contenteditable="true"></div>', true],
    ['<div contenteditable="false"></div>', false],
    ['<div></div>', false],
    ['<button></button>', false],
  ])('%s is a text field: %s', (html, expected) => {
    expect(isTextField(element(html))).toBe(expected)
  })

  it.each([
    { keys: { key: 'c', ctrlKey: true }, mac: false, shortcut: true },
    { keys: { key: 'A', ctrlKey: true }, mac: false, shortcut: true },
    { keys: { key: 'v', ctrlKey: true, altKey: true }, mac: false, shortcut: false },
    { keys: { key: 'v', ctrlKey: true, metaKey: true }, mac: false, shortcut: false },
    { keys: { key: 'b', ctrlKey: true }, mac: false, shortcut: false },
    { keys: { key: 'z', metaKey: true }, mac: false, shortcut: false },
    { keys: { key: 'z', metaKey: true }, mac: true, shortcut: true },
    { keys: { key: 'z', ctrlKey: true }, mac: true, shortcut: false },
    { keys: { key: 'x' }, mac: false, shortcut: false },
  ])('$keys on a Mac: $mac is an editing shortcut: $shortcut', ({ keys, mac, shortcut }) => {
    const event = { ctrlKey: false, metaKey: false, altKey: false, ...keys }
    expect(isEditingShortcut(event, mac)).toBe(shortcut)
  })

  it.each([
    [{ userAgent: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', platform: '' }, true],
    [{ userAgent: 'Mozilla/5.0 (X11; Linux x86_64)', platform: 'MacIntel' }, true],
    [{ userAgent: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64)', platform: 'Win32' }, false],
  ])('%o is a Mac: %s', (nav, mac) => {
    expect(isMacPlatform(nav)).toBe(mac)
  })
})

describe('page-wide handling', () => {
  let remove: () => void

  beforeEach(() => {
    vi.useFakeTimers()
    vi.spyOn(console, 'log').mockImplementation(() => {})
    document.body.innerHTML = '<div id="page"><input id="early" class="path-input" value="abc"></div>'
    remove = installInputShortcuts(document, false)
  })
  afterEach(() => {
    remove()
    vi.useRealTimers()
    vi.restoreAllMocks()
  })

  const press = (target: Element, init: KeyboardEventInit) => {
    const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init })
    target.dispatchEvent(event)
    return event
  }

  it('keeps editing shortcuts from the page but lets the field act', () => {
    const pageKeys = vi.fn()
    document.getElementById('page')!.addEventListener('keydown', pageKeys)
    const field = document.getElementById('early')!
    const copy = press(field, { key: 'c', ctrlKey: true })
    expect(pageKeys).not.toHaveBeenCalled()
    expect(copy.defaultPrevented).toBe(false)
    expect(document.activeElement).toBe(field)

    press(field, { key: 'b', ctrlKey: true })
    press(document.getElementById('page')!, { key: 'c', ctrlKey: true })
    expect(pageKeys).toHaveBeenCalledTimes(2)
  })

  it('Ctrl+A selects the whole field on the next turn', async () => {
    const field = document.getElementById('early') as HTMLInputElement
    field.focus()
    field.setSelectionRange(1, 1)
    press(field, { key: 'a', ctrlKey: true })
    await vi.advanceTimersByTimeAsync(0)
    expect([field.selectionStart, field.selectionEnd]).toEqual([0, 3])
  })

  it('treats fields present after 100 ms and fields added later', async () => {
    const early = document.getElementById('early')!
    await vi.advanceTimersByTimeAsync(99)
    expect(early.getAttribute('tabindex')).toBeNull()
    await vi.advanceTimersByTimeAsync(1)
    expect(early.getAttribute('tabindex')).toBe('0')
    expect(early.style.userSelect).toBe('text')
    expect(early.style.pointerEvents).toBe('auto')

    const later = element('<section><textarea tabindex="3"></textarea><input type="checkbox"></section>')
    document.body.append(later)
    await vi.advanceTimersByTimeAsync(0)
    const textarea = later.querySelector('textarea')!
    expect(textarea.getAttribute('tabindex')).toBe('3')
    expect(textarea.style.userSelect).toBe('text')
    expect(later.querySelector('input')!.getAttribute('tabindex')).toBeNull()
  })
})

describe('v-input-shortcuts', () => {
  it('marks a text field and leaves other elements alone', () => {
    const wrapper = mount(
      defineComponent({
        render: () =>
          h('div', [
            withDirectives(h('input', { class: 'field' }), [[inputShortcutsDirective]]),
            withDirectives(h('span', { class: 'label' }), [[inputShortcutsDirective]]),
          ]),
      }),
    )
    const field = wrapper.find('.field').element as HTMLElement
    expect(field.dataset.inputShortcutsFixed).toBe('true')
    expect(field.getAttribute('tabindex')).toBe('0')
    expect(field.style.userSelect).toBe('text')
    expect((wrapper.find('.label').element as HTMLElement).dataset.inputShortcutsFixed).toBeUndefined()
  })
})
